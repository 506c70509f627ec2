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

// The library catalogue: the five lists with their totals, and the page loop
// that fills them, 100 items a time. Each reply is one step: given the reply,
// the step says what to ask next or that the list is complete. A fetch whose
// page replies add no item three times in a row is given up.
class TCatalogue
{
public:
    const TMusicListType &List(const TLibraryKind &kind) const;
    qint32 Total(const TLibraryKind &kind) const;

    // "info total artists N" and the like.
    TFetchStep TotalReply(const TLibraryKind &kind, const QByteArray &value);
    // A count reply ("playlists 0 0 ... count:N", "songs 0 0 ..."): rest after
    // the routing words. filterTag: the filter of the open list.
    TFetchStep CountReply(const TLibraryKind &kind, const QByteArray &rest,
                          const QByteArray &filterTag);
    // A page reply: rest after the routing words.
    TFetchStep PageReply(const TLibraryKind &kind, const QByteArray &rest,
                         const QByteArray &filterTag);

    // When the link is taken down by hand: artists, albums, genres and
    // playlists go; the songs stay.
    void ClearBrowseLists();

private:
    static int Index(const TLibraryKind &kind);
    TMusicListType &ListOf(const TLibraryKind &kind);
    qint32 &TotalOf(const TLibraryKind &kind);

    // Artists, albums, genres, playlists; a playlist's tracks and the songs
    // share the last list and total.
    TMusicListType m_lists[5];
    qint32 m_totals[5] = {};
    int m_stalledPages[6] = {}; // per kind: page replies in a row that added no item
};
