#include "SimOptions.h"

#include <QCommandLineParser>

namespace {

struct TIntOption
{
    const char *Name;
    int *Target;
    int Minimum;
    int Maximum;
};

struct TRealOption
{
    const char *Name;
    double *Target;
    double Minimum;
    double Maximum;
};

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
    }
}

} // namespace

bool ParseSimOptions(const QStringList &args, TSimOptions *options, QString *error, bool *helpShown)
{
    *helpShown = false;
    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Simulated music server: the command-line interface on TCP, a generated "
                           "library and players that play."));
    const QCommandLineOption help(QStringList{ QStringLiteral("h"), QStringLiteral("help") },
            QStringLiteral("Show this help."));
    parser.addOption(help);
    const auto value = [&parser](const char *name, const char *description, const char *arg) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name),
                QString::fromLatin1(description), QString::fromLatin1(arg)));
    };
    const auto flag = [&parser](const char *name, const char *description) {
        parser.addOption(
                QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description)));
    };
    value("listen", "Address to listen on (default 127.0.0.1).", "addr");
    value("port", "TCP port (default 9090; 0 picks a free one).", "n");
    value("user", "Require \"login <user> <password>\" first.", "user");
    value("password", "The password for --user.", "password");
    value("players", "Number of players (default 1).", "n");
    value("speed", "Track seconds per wall-clock second (default 1).", "x");
    value("track-seconds", "Make every track this long, in seconds.", "x");
    value("prebuffer", "Open the next track this many seconds before the end (default 10).", "x");
    value("newsong-delay",
            "Milliseconds from \"playlist open\" to \"playlist newsong\" "
            "(default 150).",
            "ms");
    value("size", "Library size: small, medium (default) or large.", "size");
    value("artists", "Number of artists.", "n");
    value("albums-per-artist", "Albums of each artist.", "n");
    value("songs-per-album", "Songs on each album.", "n");
    value("songs", "Songs in all, spread over the albums (overrides --songs-per-album).", "n");
    value("genres", "Number of genres.", "n");
    value("playlists", "Number of saved playlists.", "n");
    flag("autoplay", "Start the first player on the 100-track playlist.");
    flag("quiet", "Do not log the lines received and sent.");

    if (!parser.parse(args)) {
        *error = parser.errorText();
        return false;
    }
    if (parser.isSet(help)) {
        *helpShown = true;
        *error = parser.helpText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: ") + parser.positionalArguments().first();
        return false;
    }

    TSimOptions result;
    if (parser.isSet(QStringLiteral("size"))) {
        const QString size = parser.value(QStringLiteral("size"));
        if (size != QStringLiteral("small") && size != QStringLiteral("medium")
                && size != QStringLiteral("large")) {
            *error = QStringLiteral("--size must be small, medium or large");
            return false;
        }
        ApplySize(size, &result.Library);
    }
    if (parser.isSet(QStringLiteral("listen"))) {
        if (!result.ListenAddress.setAddress(parser.value(QStringLiteral("listen")))) {
            *error = QStringLiteral("--listen: not an IP address");
            return false;
        }
    }
    int port = result.Port;
    const TIntOption intOptions[] = {
        { "port", &port, 0, 65535 },
        { "players", &result.Players, 0, 99 },
        { "newsong-delay", &result.Timing.NewsongDelayMs, 0, 60000 },
        { "artists", &result.Library.Artists, 0, 1000000 },
        { "albums-per-artist", &result.Library.AlbumsPerArtist, 1, 1000 },
        { "songs-per-album", &result.Library.SongsPerAlbum, 1, 1000 },
        { "songs", &result.Library.Songs, 0, 10000000 },
        { "genres", &result.Library.Genres, 1, 10000 },
        { "playlists", &result.Library.Playlists, 0, 10000 },
    };
    for (const TIntOption &option : intOptions) {
        const QString name = QString::fromLatin1(option.Name);
        if (!parser.isSet(name))
            continue;
        bool ok = false;
        const int number = parser.value(name).toInt(&ok);
        if (!ok || number < option.Minimum || number > option.Maximum) {
            *error = QStringLiteral("--%1 must be a whole number from %2 to %3")
                             .arg(name)
                             .arg(option.Minimum)
                             .arg(option.Maximum);
            return false;
        }
        *option.Target = number;
    }
    result.Port = quint16(port);
    const TRealOption realOptions[] = {
        { "speed", &result.Timing.Speed, 0.001, 10000 },
        { "track-seconds", &result.Library.TrackSeconds, 0.05, 100000 },
        { "prebuffer", &result.Timing.PrebufferSeconds, 0, 100000 },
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
    result.User = parser.value(QStringLiteral("user")).toUtf8();
    result.Password = parser.value(QStringLiteral("password")).toUtf8();
    result.Autoplay = parser.isSet(QStringLiteral("autoplay"));
    result.Quiet = parser.isSet(QStringLiteral("quiet"));
    *options = result;
    return true;
}
