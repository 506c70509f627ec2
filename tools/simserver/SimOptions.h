#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include "wire/Ports.h"

// The size of the generated library. Every count is at least its minimum once
// parsed; the generator keeps the few fixed entries the recordings show (the
// artist with two albums, the playlists of 0, 100, 150 and 3 tracks).
struct TLibraryShape
{
    int Artists = 230;
    int AlbumsPerArtist = 1;
    int SongsPerAlbum = 10;
    int Songs = 0; // when above 0: this many songs in all, spread over the albums
    int Genres = 8;
    int Playlists = 4;
    double TrackSeconds = 0; // when above 0: every track lasts this long
    // When above 0: one more genre (TSimLibrary::BigGenre) with this many
    // songs, of one more artist (TSimLibrary::BigGenreArtist).
    int BigGenreSongs = 0;
    // Durations as in the library the recordings were made with: the first
    // artist's tracks last 20 s, every other track 2 s (TrackSeconds wins).
    bool RecordedDurations = false;
};

// How the simulated players and the server keep time. Exact timing is fixed:
// every reply at once, "playlist newsong" NewsongDelayMs after "playlist open",
// the next track opened PrebufferSeconds before the end. Realistic timing is
// the real server's, varying from one time to the next as its random source
// (seeded with Seed) draws: replies after 1-50 ms (about 280 ms for a page of
// 100 tracks), "playlist newsong" 80-460 ms after "playlist open", the next
// track opened PrebufferSeconds (+-0.15 s) before the end, and a seek that
// leaves less than the player's buffer moves on to the next track early. Every
// wall-clock delay is divided by Speed.
struct TPlayerTiming
{
    static constexpr double RealPrebufferSeconds = 9.5; // the recorded player's buffer

    double Speed = 1.0; // track seconds per wall-clock second
    double PrebufferSeconds = 10; // the next track opens when this much is left
    int NewsongDelayMs = 150; // from "playlist open" to "playlist newsong" (exact timing)
    bool Exact = true; // tests that build the server themselves get fixed timing
    // A live stream tells a new title this often (track seconds); 0: never.
    double StreamTitleSeconds = 30;
    quint32 Seed = 1;

    // The real server's timing with the given seed.
    static TPlayerTiming Realistic(quint32 seed);
};

struct TSimOptions
{
    static constexpr quint16 DefaultPort = Wire::ServerCliPort;
    static constexpr quint16 DefaultHttpPort = 9000; // the real server's web port

    QHostAddress ListenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 Port = DefaultPort;
    bool Quiet = false;
    QByteArray User; // login required when User or Password is set
    QByteArray Password;
    int Players = 1;
    // The players' names, in order; players without one here get
    // DefaultPlayerName. The first player is "TestPlayer", as recorded.
    QList<QByteArray> PlayerNames;
    bool Autoplay = false; // the first player starts playing the 100-track playlist
    TPlayerTiming Timing;
    TLibraryShape Library;
    // UDP server discovery: -1 off (the default for servers built in a
    // program's own process), 0 a free port, else that port. The program
    // answers on 3483 unless told otherwise.
    int DiscoveryPort = -1;
    QByteArray ServerName; // in discovery replies; empty: the host's name
    // The web port with the cover pictures: -1 off (the default for servers
    // built in a program's own process), 0 a free port, else that port. The
    // program listens on 9000, as the real server does, unless told otherwise.
    int HttpPort = -1;
    int CoverDelayMs = 0; // every picture waits this long before it goes out
    bool OversizedCovers = false; // every picture is padded to over 1 MB
    // The favourites at start: "default" (a live station, an album and a
    // folder of three tracks), "big-folder" (a folder of 500 tracks),
    // "odd-name" (a name with "| " and a line break), "missing-file" (a track
    // whose file is gone), "broken-stream" (a station that cannot be opened);
    // empty: none.
    QList<QByteArray> Favorites = { QByteArrayLiteral("default") };

    static QByteArray DefaultPlayerName(int index);
};

// Reads the program's arguments (args[0] is the program). On a bad value returns
// false and says why in *error; "--help" and "--version" also return false, with
// the usage text or "morvane-simserver <version>" in *error and *helpShown set.
// The program's timing is realistic unless --exact-timing is given, its seed
// random unless --seed is (*seedGiven tells which).
bool ParseSimOptions(const QStringList &args, TSimOptions *options, QString *error, bool *helpShown,
        bool *seedGiven = nullptr);
