#pragma once

#include <QByteArray>
#include <QList>

// One favourite: a track, a stream or a saved list to play (Url set), or a
// folder of favourites (Folder, with Items).
struct TSimFavorite
{
    QByteArray Title;
    QByteArray Url;
    bool Folder = false;
    QList<TSimFavorite> Items;
};

// The server's favourites, a tree addressed by index paths: "2" is the third
// favourite at the top, "2.0" the first item of that folder. The pages of
// "favorites items" name their items "<prefix>.<path>" with a prefix that
// changes with every page; such ids, and plain paths, are accepted wherever a
// path is.
class TSimFavorites
{
public:
    QList<TSimFavorite> Top;

    // The favourite at path, or nullptr.
    const TSimFavorite *Find(const QByteArray &path) const;
    // Adds entry at path (its folder, and its position there; the position
    // may be the folder's end), or at the end of the top level when path is
    // empty. False for a path that names no place.
    bool Add(const QByteArray &path, const TSimFavorite &entry);
    // Removes the favourite at path (a folder with its items).
    bool Remove(const QByteArray &path);
    // The index path of the first favourite (depth first) whose url is url.
    QByteArray PathOf(const QByteArray &url) const;

    // A new page prefix: 8 hexadecimal digits, at least one a letter (so that
    // it never reads as an index).
    QByteArray NewPrefix();
    // The indexes of a path, its page prefix left out; empty when the path is
    // not one ("x", "1..2").
    static QList<int> Indexes(const QByteArray &path, bool *ok);

private:
    quint32 m_next = 0x2923ec6c;
};
