#pragma once

#include <QByteArray>
#include <QList>

#include "slimlink/MusicList.h"

// The six kinds of catalogue list the bridge fetches in pages, and the pure
// pieces of the fetch: page arithmetic and the page parser.
struct TLibraryKind
{
    enum Kind { Artists, Albums, Genres, Playlists, PlaylistTracks, Songs };
    Kind Which;
    QByteArray Request; // the words that open its page requests
    QList<QByteArray> Fields; // the tags of an item's fields, in the server's order
    int NameField; // which field is the display name
    bool SongFields; // songs also keep artist, album and duration
    QByteArray Title; // list heading once complete
    QByteArray Retrieving; // heading while artists, albums or genres are fetched
    int KeyField = -1; // which field is the first letter as the server sorts, if any
    QByteArray Tags; // what the page requests ask for beyond the default ("tags:s")
};

extern const TLibraryKind ArtistsKind;
extern const TLibraryKind AlbumsKind;
extern const TLibraryKind GenresKind;
extern const TLibraryKind PlaylistsKind;
extern const TLibraryKind PlaylistTracksKind;
extern const TLibraryKind SongsKind;

// The server is asked for this many items at a time.
constexpr qint32 PageSize = 100;

// Pages of 100: P full pages of a total T and the size R of the last, partial
// page (T itself when there is no full page).
struct TPageMath
{
    qint32 P;
    qint32 R;
};
TPageMath PageMath(qint32 total);

// A page request from item `from` for `count` items. The playlists' first page
// carries no filter; their further pages do.
QByteArray PageRequest(const TLibraryKind &kind, qint32 from, qint32 count,
        const QByteArray &filterTag, bool firstPage);

// The items of one page reply: rest is the reply after its routing words. The
// request echo in front of the items is dropped; names are decoded, ids kept
// as the server wrote them. A pass that takes no field ends the page.
QList<TTrack> ParsePage(const TLibraryKind &kind, const QByteArray &rest);

// The number after the last "count%3A" in a count reply.
qint32 ReadCount(const QByteArray &rest);
