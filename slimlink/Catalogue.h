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
// Each reply is one step: given the reply, what to ask next or that the list
// is complete. rest: the reply after its routing words; filterTag: the filter
// of the open list.
class TFetch
{
public:
    const TMusicListType &List() const { return m_list; }
    qint32 Total() const { return m_total; }
    void Clear() { m_list.Clear(); }

    // "info total artists N" and the like.
    TFetchStep TotalStep(const TLibraryKind &kind, const QByteArray &value);
    // A count reply ("playlists 0 0 ... count:N", "songs 0 0 ...").
    TFetchStep CountStep(
            const TLibraryKind &kind, const QByteArray &rest, const QByteArray &filterTag);
    // A page reply.
    TFetchStep PageStep(
            const TLibraryKind &kind, const QByteArray &rest, const QByteArray &filterTag);

private:
    TMusicListType m_list;
    qint32 m_total = 0;
    int m_stalledPages = 0;
};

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
    TFetchStep CountReply(
            const TLibraryKind &kind, const QByteArray &rest, const QByteArray &filterTag);
    TFetchStep PageReply(
            const TLibraryKind &kind, const QByteArray &rest, const QByteArray &filterTag);

    // When the link is taken down by hand: every list goes, the totals stay.
    void ClearBrowseLists();

private:
    static int Index(const TLibraryKind &kind);
    TFetch &FetchOf(const TLibraryKind &kind);

    TFetch m_fetches[4]; // artists, albums, genres, playlists
};
