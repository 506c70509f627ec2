#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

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
};

// How the simulated players keep time.
struct TPlayerTiming
{
    double Speed = 1.0; // track seconds per wall-clock second
    double PrebufferSeconds = 10; // the next track opens when this much is left
    int NewsongDelayMs = 150; // from "playlist open" to "playlist newsong"
};

struct TSimOptions
{
    static constexpr quint16 DefaultPort = 9090;

    QHostAddress ListenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 Port = DefaultPort;
    bool Quiet = false;
    QByteArray User; // login required when User or Password is set
    QByteArray Password;
    int Players = 1;
    bool Autoplay = false; // the first player starts playing the 100-track playlist
    TPlayerTiming Timing;
    TLibraryShape Library;
};

// Reads the program's arguments (args[0] is the program). On a bad value returns
// false and says why in *error; "--help" also returns false with the usage text
// in *error and *helpShown set.
bool ParseSimOptions(
        const QStringList &args, TSimOptions *options, QString *error, bool *helpShown);
