#pragma once

#include <QByteArray>
#include <QList>

// The server's favourites, as "favorites items" pages give them: a level (the
// top, or a folder) of audio items and folders. Items are addressed by their
// plain index path ("2", "2.0"): the ids the server gives carry a prefix that
// changes with every query.
struct TFavourite
{
    QByteArray Name; // decoded, in the panels' code page
    bool IsAudio = false; // can be played
    bool HasItems = false; // a folder
};

struct TFavouritesPage
{
    QByteArray Path; // the level it is of ("" the top, "2" a folder); as echoed
    qint32 From = 0; // the index of its first item in the level
    qint32 Count = -1; // the items of the level in all; -1 when the page gives none
    QList<TFavourite> Items;
};

// The favourites a level holds at most that are fetched (pages of 100).
constexpr qint32 FavouritesPageSize = 100;

// A page request: "favorites items 0 100 item_id:2".
QByteArray FavouritesRequest(const QByteArray &path, qint32 from, qint32 count);
// The page of a reply: rest is what follows "favorites items ".
TFavouritesPage ParseFavouritesPage(const QByteArray &rest);
// The index path of item index of the level at path.
QByteArray FavouritePath(const QByteArray &path, qint32 index);
