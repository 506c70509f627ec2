#pragma once

#include <QByteArray>
#include <QList>

#include "slimlink/MusicList.h"
#include "slimlink/Pages.h"

// What one reply means for a fetch, for the caller to carry out in this order:
// the log lines, what the panels are shown, the requests.
struct TFetchStep
{
    QList<QByteArray> Log; // lines for the activity log
    bool Retrieving = false; // a fetch of artists, albums or genres has started
    bool Reused = false; // the list held already has the reported total
    bool Empty = false; // a song list with nothing in it
    bool Complete = false; // the list is complete, or given up as far as it got
    QList<QByteArray> Requests; // the next page to ask for, if any
};

// One list fetched 100 items a time: the items so far, the total the server
// reported, and the page replies in a row that added no item (three give up).
struct TFetch
{
    TMusicListType List;
    qint32 Total = 0;
    int StalledPages = 0;
};

// The page loop, one reply a step: given the reply, what to ask next or that
// the list is complete. rest: the reply after its routing words; filterTag:
// the filter of the open list.
TFetchStep TotalStep(TFetch &fetch, const TLibraryKind &kind, const QByteArray &value);
TFetchStep CountStep(TFetch &fetch, const TLibraryKind &kind, const QByteArray &rest,
                     const QByteArray &filterTag);
TFetchStep PageStep(TFetch &fetch, const TLibraryKind &kind, const QByteArray &rest,
                    const QByteArray &filterTag);

// The library lists every room shares: artists, albums, genres and playlists.
// (The songs of an opened entry belong to the room that opened it.)
class TCatalogue
{
public:
    const TMusicListType &List(const TLibraryKind &kind) const;
    qint32 Total(const TLibraryKind &kind) const;

    // "info total artists N" and the like.
    TFetchStep TotalReply(const TLibraryKind &kind, const QByteArray &value);
    // The playlists' count and page replies.
    TFetchStep CountReply(const TLibraryKind &kind, const QByteArray &rest,
                          const QByteArray &filterTag);
    TFetchStep PageReply(const TLibraryKind &kind, const QByteArray &rest,
                         const QByteArray &filterTag);

    // When the link is taken down by hand: every list goes, the totals stay.
    void ClearBrowseLists();

private:
    static int Index(const TLibraryKind &kind);
    TFetch &FetchOf(const TLibraryKind &kind);

    TFetch m_fetches[4]; // artists, albums, genres, playlists
};
