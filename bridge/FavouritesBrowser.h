#pragma once

#include <QByteArray>
#include <QList>

#include "slimlink/Favourites.h"

// One panel's walk through the favourites: the level it has open (the top or
// a folder, by its index path), fetched 100 items a page, and the way back up.
// A reply for a level no longer open is dropped.
class TFavouritesBrowser
{
public:
    // What a reply means: the requests to send, and whether the level is
    // complete (all its items are in, or the server stopped giving more).
    struct TStep
    {
        bool Complete = false;
        QList<QByteArray> Requests;
    };

    // Opens the level at path ("" the top; name: the folder's, when known):
    // the request of its first page.
    QByteArray Open(const QByteArray &path, const QByteArray &name = {});
    // A page reply; rest: what follows "favorites items ".
    TStep Reply(const QByteArray &rest);

    const QByteArray &Path() const { return m_path; }
    bool AtTop() const { return m_path.isEmpty(); }
    // The name of the folder open; empty at the top, or when not known.
    const QByteArray &Name() const { return m_name; }
    // The level above the one open.
    QByteArray Parent() const;
    const QList<TFavourite> &Items() const { return m_items; }
    // The index path of item k of the open level; empty for no such item.
    QByteArray ItemPath(qint32 k) const;

private:
    QByteArray m_path;
    QByteArray m_name;
    QList<TFavourite> m_items;
    qint32 m_total = -1;
    int m_stalled = 0; // replies in a row that added no item
};
