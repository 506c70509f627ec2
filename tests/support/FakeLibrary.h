#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>

// A generated music library that answers the catalogue requests the way the
// real server does: the request echoed with its ":" escaped, the items with
// their fields in the server's order, "count%3A" and the total last.
// Names hold accents, blanks, "/", "&", "%" and non-Latin letters.
class FakeLibrary
{
public:
    int Artists = 250;
    int Albums = 40;
    int Genres = 8;
    QMap<int, int> Playlists{ { 1, 3 }, { 2, 150 }, { 3, 0 } }; // playlist id -> tracks
    int SongsPerFilter = 25; // songs of an artist, album or genre
    // The server holds fewer items than it reports when set (-1: as many).
    int HeldArtists = -1;
    // Sizes of the successive artists page replies, capped by what was asked;
    // empty: as asked.
    QList<int> ArtistPageSizes;

    // The reply to one request line; false for a line that is no catalogue request.
    bool Answer(const QByteArray &line, QByteArray &reply);

    static QByteArray Escape(const QByteArray &utf8);
    static QByteArray ArtistName(int i); // UTF-8
    static QByteArray SongTitle(int i); // UTF-8

private:
    QByteArray Page(const QByteArray &echo, const QByteArray &kind, int from, int count, int total,
            int held);
    QByteArray SongItem(int song, bool playlistIndex, int index, bool trackNum);
};
