/*
 * Turns the command line into a TSimOptions. ParseSimOptions declares the options, parses them,
 * then checks and stores the values in a local result that reaches the caller only when everything
 * has passed, so a failure leaves the caller's options as they were. Most numbers go through two
 * tables that pair an option with its target and range. The order of the steps matters: the size
 * preset and the timing profile fill whole groups of fields, and the single options then overwrite
 * parts of them.
 */
#include "SimOptions.h"

#include <algorithm>
#include <iterator>

#include <QCommandLineParser>
#include <QRandomGenerator>

#ifndef MORVANE_VERSION
// Has to be a string literal, as the version text joins it to the literal before it at compile
// time.
#  define MORVANE_VERSION "unknown"
#endif

using namespace Qt::StringLiterals;

namespace {

// One row of the whole-number table: the option's name without dashes, where its value goes, and
// the range, both ends included.
struct TIntOption
{
    const char *Name;
    int *Target;
    int Minimum;
    int Maximum;
};

// The same for options that take decimals.
struct TRealOption
{
    const char *Name;
    double *Target;
    double Minimum;
    double Maximum;
};

// Sets only the fields a preset differs in; "medium" matches no branch and keeps the defaults of
// TLibraryShape. By artists, albums and songs, small comes to 20 x 1 x 5 = 100 songs, large to
// 3000 x 3 x 12 = 108000, and huge to 10000 x 2 x 10 = 200000 with a big genre of 20000.
void ApplySize(const QString &size, TLibraryShape *shape)
{
    if (size == QStringLiteral("small")) {
        shape->Artists = 20;
        shape->AlbumsPerArtist = 1;
        shape->SongsPerAlbum = 5;
    } else if (size == QStringLiteral("large")) {
        shape->Artists = 3000;
        shape->AlbumsPerArtist = 3;
        shape->SongsPerAlbum = 12;
    } else if (size == QStringLiteral("huge")) {
        shape->Artists = 10000;
        shape->AlbumsPerArtist = 2;
        shape->SongsPerAlbum = 10;
        shape->BigGenreSongs = 20000;
    }
}

// "Living Room" and the rest name the players a house would have; the first
// player keeps the name the recordings show for it.
const char *const DefaultNames[] = { "TestPlayer", "Kitchen", "Bedroom", "Study", "Garage", "Hall",
    "Office", "Patio" };

} // namespace

// Starts from the default timing and changes just the exactness, the seed and the prebuffer
// length; speed and the other fields keep their defaults.
TPlayerTiming TPlayerTiming::Realistic(quint32 seed)
{
    TPlayerTiming timing;
    timing.Exact = false;
    timing.Seed = seed;
    timing.PrebufferSeconds = RealPrebufferSeconds;
    return timing;
}

// The index counts from 0, the names shown from 1: index 7 is "Patio", the last built-in name, and
// index 8 gives "Player 9".
QByteArray TSimOptions::DefaultPlayerName(int index)
{
    if (index >= 0 && index < int(std::size(DefaultNames)))
        return QByteArray(DefaultNames[index]);
    return "Player "_ba + QByteArray::number(index + 1);
}

// The first element of args is taken as the program's name and skipped, as QCommandLineParser
// does. A false return means the caller should not go on: *error then holds either the fault or,
// with *helpShown set, the help or version text. seedGiven may be null; the other pointers may
// not.
bool ParseSimOptions(const QStringList &args, TSimOptions *options, QString *error, bool *helpShown,
        bool *seedGiven)
{
    *helpShown = false;
    // Cleared before the first return, so the caller reads a defined value on failure too.
    if (seedGiven)
        *seedGiven = false;
    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Simulated music server: the command-line interface on TCP, a generated "
                           "library and players that play."));
    // Help and version are plain options here because parse(), unlike process(), neither prints
    // nor exits; the texts go back to the caller instead.
    const QCommandLineOption help(QStringList{ QStringLiteral("h"), QStringLiteral("help") },
            QStringLiteral("Show this help."));
    parser.addOption(help);
    const QCommandLineOption version(
            QStringLiteral("version"), QStringLiteral("Show the version."));
    parser.addOption(version);
    // The third argument names the value in the help text, and its presence is what makes the
    // parser expect a value after the option.
    const auto value = [&parser](const char *name, const char *description, const char *arg) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name),
                QString::fromLatin1(description), QString::fromLatin1(arg)));
    };
    // No value name, so the option is a switch that is only tested with isSet().
    const auto flag = [&parser](const char *name, const char *description) {
        parser.addOption(
                QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description)));
    };
    value("listen", "Address to listen on (default 127.0.0.1).", "addr");
    value("port", "TCP port (default 9090; 0 picks a free one).", "n");
    value("user", "Require \"login <user> <password>\" first.", "user");
    value("password", "The password for --user.", "password");
    value("players",
            "Number of players (default 1): TestPlayer (02:00:00:00:00:01), Kitchen, Bedroom, "
            "Study, Garage, Hall, Office, Patio, then Player 9 and on.",
            "n");
    value("names",
            "The players' names, comma-separated (\"A,B,C\"); more names than "
            "--players add players.",
            "names");
    value("speed", "Track seconds per wall-clock second (default 1).", "x");
    value("track-seconds", "Make every track this long, in seconds.", "x");
    value("prebuffer",
            "Open the next track this many seconds before the end (default 9.5, the real "
            "player's buffer; 10 with --exact-timing).",
            "x");
    value("newsong-delay",
            "With --exact-timing: milliseconds from \"playlist open\" to \"playlist newsong\" "
            "(default 150).",
            "ms");
    value("seed",
            "Seed of the realistic timing's random source, to repeat a run (default: a random "
            "one, printed at start).",
            "n");
    flag("exact-timing",
            "Fixed timing: every reply at once, newsong --newsong-delay after open, no early "
            "change after a seek near the end. Without it, the timing varies as the real "
            "server's does.");
    value("discovery-port",
            "UDP port of the server discovery (default 3483, skipped with a note when it "
            "cannot be bound; 0 picks a free one; \"off\" for none).",
            "n");
    value("server-name", "The server's name in discovery replies (default: the host name).",
            "name");
    value("http-port",
            "TCP port of the web port with the cover pictures (default 9000, skipped with a note "
            "when it cannot be bound; 0 picks a free one; \"off\" for none). The discovery's "
            "JSON names it.",
            "n");
    value("cover-delay",
            "Each cover picture goes out this many seconds after it was asked for (default 0).",
            "x");
    flag("oversized-covers", "Pad every cover picture to over 1 MB (a valid PNG still).");
    value("size",
            "Library size: small (20 artists), medium (230, the default), large (3000 artists "
            "of 3 albums) or huge (10000 artists of 2 albums, and --big-genre 20000).",
            "size");
    value("artists", "Number of artists.", "n");
    value("albums-per-artist", "Albums of each artist.", "n");
    value("songs-per-album", "Songs on each album.", "n");
    value("songs", "Songs in all, spread over the albums (overrides --songs-per-album).", "n");
    value("genres", "Number of genres.", "n");
    value("playlists", "Number of saved playlists.", "n");
    value("big-genre",
            "Add the genre \"Big Genre: Everything\" with this many songs (of the artist "
            "\"Archive Ensemble\", 100 songs an album).",
            "n");
    flag("autoplay", "Start the first player on the 100-track playlist.");
    value("favorites",
            "The favourites at start, comma-separated: none, default (the station \"Morvane FM\", "
            "the album \"Side B | Encore\" and the folder \"Evening\" of three tracks), "
            "big-folder (\"Five Hundred\", a folder of 500 tracks), odd-name (a name with "
            "\"| \" and a line break), missing-file (\"Gone Track\", whose file is gone: "
            "queued, never opened), broken-stream (\"Broken Radio\": tried, then "
            "\"playlist cant_open\"). Default: default.",
            "list");
    value("stream-title-seconds",
            "A live stream (an http URL without a file name extension, such as "
            "http://radio.example/morvane-fm) announces a new title this often (default 30; 0: "
            "never). A host under .invalid cannot be found: \"playlist cant_open\" after 2 "
            "track seconds.",
            "x");
    flag("recorded-durations",
            "Track durations as in the recordings: the first artist's 20 s, all others 2 s.");
    flag("quiet", "Do not log the lines received and sent.");

    // Catches unknown options and missing values. This comes before help, so a misspelt option
    // next to --help still reports the error.
    if (!parser.parse(args)) {
        *error = parser.errorText();
        return false;
    }
    // Tested before any value is checked, so --help works beside a bad value such as "--port x".
    if (parser.isSet(help)) {
        *helpShown = true;
        *error = parser.helpText() + QStringLiteral(R"(
Control commands, one a line on standard input (the answer goes to standard output):
  off N      player N (the last part of its id: 1 for 02:00:00:00:00:01) disconnects
             ("client disconnect"); it stays listed, stopped
  on N       player N connects again ("client reconnect", or "client new" once forgotten)
  forget N   player N disconnects if it is connected, then is forgotten ("client forget")
  add NAME   a new player connects for the first time ("client new")
  players    lists the players: number, id, name, connected or not
  power N 0|1     switches player N off or on, as another controller would
  sleep N SECONDS player N stops and switches off after SECONDS (decimals work; 0 cancels)
  sync N M        player M joins the sync group of player N ("N sync M")
  unsync N        player N leaves its sync group ("N sync -")
  favorite add URL TITLE   adds a favourite at the end ("favorites changed")
  favorite delete PATH     removes the favourite at PATH ("2", "2.0")
)");
        return false;
    }
    // With both --help and --version given, help has already returned.
    if (parser.isSet(version)) {
        *helpShown = true;
        *error = QStringLiteral("morvane-simserver " MORVANE_VERSION);
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: ") + parser.positionalArguments().first();
        return false;
    }

    // Starts from the defaults of TSimOptions; an option that is not given leaves its field alone
    // unless a step below sets it.
    TSimOptions result;
    if (parser.isSet(QStringLiteral("size"))) {
        const QString size = parser.value(QStringLiteral("size"));
        // The names are checked here because ApplySize ignores one it does not know.
        if (size != QStringLiteral("small") && size != QStringLiteral("medium")
                && size != QStringLiteral("large") && size != QStringLiteral("huge")) {
            *error = QStringLiteral("--size must be small, medium, large or huge");
            return false;
        }
        // Goes before the number table so that single options refine the preset, wherever they
        // stand on the command line: "--artists 50 --size small" gives 50 artists with 1 album of
        // 5 songs each.
        ApplySize(size, &result.Library);
    }
    if (parser.isSet(QStringLiteral("listen"))) {
        // Takes a literal IPv4 or IPv6 address; host names are not looked up.
        if (!result.ListenAddress.setAddress(parser.value(QStringLiteral("listen")))) {
            *error = QStringLiteral("--listen: not an IP address");
            return false;
        }
    }
    // The table writes through int pointers and result.Port is a quint16, so the port takes a
    // detour through this variable.
    int port = result.Port;
    result.DiscoveryPort = Wire::ServerDiscoveryPort;
    const bool exact = parser.isSet(QStringLiteral("exact-timing"));
    // Replaces the whole Timing, so it must come before the tables store --speed, --prebuffer and
    // --newsong-delay in it; afterwards it would wipe them out. The random seed holds until --seed
    // replaces it.
    if (!exact)
        result.Timing = TPlayerTiming::Realistic(QRandomGenerator::global()->generate());
    // value() gives an empty string for an option that is not set, so this is false then. Only
    // lower-case "off" counts; "OFF" is treated as a number and refused.
    const bool discoveryOff = parser.value(QStringLiteral("discovery-port")) == u"off"_s;
    const bool httpOff = parser.value(QStringLiteral("http-port")) == u"off"_s;
    result.HttpPort = TSimOptions::DefaultHttpPort;
    // The targets point into the local result and port, so values land there directly and the
    // table must not outlive this call.
    const TIntOption intOptions[] = {
        { "port", &port, 0, 65535 },
        { "players", &result.Players, 0, 99 },
        { "newsong-delay", &result.Timing.NewsongDelayMs, 0, 60000 },
        { "discovery-port", &result.DiscoveryPort, 0, 65535 },
        { "http-port", &result.HttpPort, 0, 65535 },
        { "artists", &result.Library.Artists, 0, 1000000 },
        { "albums-per-artist", &result.Library.AlbumsPerArtist, 1, 1000 },
        { "songs-per-album", &result.Library.SongsPerAlbum, 1, 1000 },
        { "songs", &result.Library.Songs, 0, 10000000 },
        { "genres", &result.Library.Genres, 1, 10000 },
        { "playlists", &result.Library.Playlists, 0, 10000 },
        { "big-genre", &result.Library.BigGenreSongs, 0, 1000000 },
    };
    for (const TIntOption &option : intOptions) {
        const QString name = QString::fromLatin1(option.Name);
        // "off" would fail the number check below. The pointer comparison picks out the one row
        // each switch belongs to.
        if (!parser.isSet(name) || (option.Target == &result.DiscoveryPort && discoveryOff)
                || (option.Target == &result.HttpPort && httpOff))
            continue;
        bool ok = false;
        const int number = parser.value(name).toInt(&ok);
        // The ok flag is needed besides the range: text that is not a number, or too large for an
        // int, converts to 0, which many of the ranges allow.
        if (!ok || number < option.Minimum || number > option.Maximum) {
            *error = QStringLiteral("--%1 must be a whole number from %2 to %3")
                             .arg(name)
                             .arg(option.Minimum)
                             .arg(option.Maximum);
            return false;
        }
        *option.Target = number;
    }
    // Cannot lose digits, since the table has limited port to 0 to 65535.
    result.Port = quint16(port);
    // Speed and track length must be above 0, while 0 is accepted for the prebuffer and the title
    // interval.
    const TRealOption realOptions[] = {
        { "speed", &result.Timing.Speed, 0.001, 10000 },
        { "track-seconds", &result.Library.TrackSeconds, 0.05, 100000 },
        { "prebuffer", &result.Timing.PrebufferSeconds, 0, 100000 },
        { "stream-title-seconds", &result.Timing.StreamTitleSeconds, 0, 100000 },
    };
    for (const TRealOption &option : realOptions) {
        const QString name = QString::fromLatin1(option.Name);
        if (!parser.isSet(name))
            continue;
        bool ok = false;
        const double number = parser.value(name).toDouble(&ok);
        if (!ok || number < option.Minimum || number > option.Maximum) {
            *error = QStringLiteral("--%1 must be a number from %2 to %3")
                             .arg(name)
                             .arg(option.Minimum)
                             .arg(option.Maximum);
            return false;
        }
        *option.Target = number;
    }
    // -1 lies outside the range the table accepts, so "off" stays distinct from 0, which asks for
    // a free port. It is set after the table, replacing the default port.
    if (discoveryOff)
        result.DiscoveryPort = -1;
    if (httpOff)
        result.HttpPort = -1;
    double coverDelay = 0;
    if (parser.isSet(QStringLiteral("cover-delay"))) {
        bool ok = false;
        coverDelay = parser.value(QStringLiteral("cover-delay")).toDouble(&ok);
        if (!ok || coverDelay < 0 || coverDelay > 600) {
            *error = QStringLiteral("--cover-delay must be a number from 0 to 600");
            return false;
        }
    }
    // Whole milliseconds, the rest cut off: 1.5 gives 1500. The limit of 600 seconds gives 600000,
    // well within an int.
    result.CoverDelayMs = int(coverDelay * 1000);
    result.OversizedCovers = parser.isSet(QStringLiteral("oversized-covers"));
    if (parser.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        // toUInt() fails on anything beyond 32 bits, so 4294967296 is refused rather than wrapped
        // to 0.
        const quint32 seed = parser.value(QStringLiteral("seed")).toUInt(&ok);
        if (!ok) {
            *error = QStringLiteral("--seed must be a whole number from 0 to 4294967295");
            return false;
        }
        // Stored with --exact-timing as well. seedGiven lets the caller tell a chosen seed from a
        // random one.
        result.Timing.Seed = seed;
        if (seedGiven)
            *seedGiven = true;
    }
    if (parser.isSet(QStringLiteral("names"))) {
        for (const QString &name : parser.value(QStringLiteral("names")).split(u',')) {
            // Blanks around a name are dropped, so "A, B" gives "A" and "B". An empty piece, as in
            // "A,,B" or after a trailing comma, is an error.
            if (name.trimmed().isEmpty()) {
                *error = QStringLiteral("--names: a name is empty");
                return false;
            }
            result.PlayerNames.append(name.trimmed().toUtf8());
        }
        // Names can raise the number of players but not lower it: --players 2 with three names
        // gives 3, --players 5 with three names stays 5.
        result.Players = std::max(result.Players, int(result.PlayerNames.size()));
    }
    if (parser.isSet(QStringLiteral("favorites"))) {
        static const QStringList known = { u"none"_s, u"default"_s, u"big-folder"_s, u"odd-name"_s,
            u"missing-file"_s, u"broken-stream"_s };
        // The option replaces the default favourites instead of adding to them.
        result.Favorites.clear();
        for (const QString &set : parser.value(QStringLiteral("favorites")).split(u',')) {
            // The message spells out "none" itself, so mid(1) lists the known sets from the second
            // on.
            if (!known.contains(set.trimmed())) {
                *error = u"--favorites: unknown set \""_s + set.trimmed() + u"\" (none, "_s
                        + known.mid(1).join(u", "_s) + u')';
                return false;
            }
            // "none" adds nothing, so alone it leaves the list empty, and "none,odd-name" gives
            // just odd-name. The other sets keep the order they were given in.
            if (set.trimmed() != u"none"_s)
                result.Favorites.append(set.trimmed().toUtf8());
        }
    }
    // Texts are taken without a check; an option that is not given yields an empty string, here
    // and for the user and password.
    result.ServerName = parser.value(QStringLiteral("server-name")).toUtf8();
    result.Library.RecordedDurations = parser.isSet(QStringLiteral("recorded-durations"));
    result.User = parser.value(QStringLiteral("user")).toUtf8();
    result.Password = parser.value(QStringLiteral("password")).toUtf8();
    result.Autoplay = parser.isSet(QStringLiteral("autoplay"));
    result.Quiet = parser.isSet(QStringLiteral("quiet"));
    *options = result;
    return true;
}
