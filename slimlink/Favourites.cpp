/*
 * Builds the requests for one level of the favourites and turns each reply into a page of items. A
 * path made by FavouritePath goes into FavouritesRequest, and ParseFavouritesPage reads the level
 * back from the reply.
 */
#include "slimlink/Favourites.h"

#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

QByteArray FavouritesRequest(const QByteArray &path, qint32 from, qint32 count)
{
    QByteArray line =
            "favorites items "_ba + QByteArray::number(from) + ' ' + QByteArray::number(count);
    if (!path.isEmpty())
        line += " item_id:"_ba + path;
    return line;
}

QByteArray FavouritePath(const QByteArray &path, qint32 index)
{
    const QByteArray own = QByteArray::number(index);
    return path.isEmpty() ? own : path + '.' + own;
}

TFavouritesPage ParseFavouritesPage(const QByteArray &rest)
{
    TFavouritesPage page;
    const QList<QByteArray> words = rest.split(' ');
    qint32 from = 0;
    if (!words.isEmpty() && TryReadInt(words.at(0), &from))
        page.From = qMax(0, from);
    TFavourite *item = nullptr;
    for (const QByteArray &word : words) {
        // The first %3A ends the tag, so a value may hold more of them; words without one, like
        // the range numbers, are passed over.
        const qsizetype colon = word.indexOf("%3A");
        if (colon <= 0)
            continue;
        const QByteArray tag = word.left(colon);
        const QByteArray value = word.mid(colon + 3);
        if (tag == "id") {
            // Each item starts with its id.
            page.Items.append(TFavourite{});
            // Taken anew after each append, which may move the items and leave an older pointer
            // dangling.
            item = &page.Items.last();
        } else if (tag == "item_id" && !item) {
            page.Path = UnescapeValue(value);
        } else if (tag == "count") {
            qint32 count = 0;
            if (TryReadInt(value, &count) && count >= 0)
                page.Count = count;
            // The count belongs to the page: a name or flag after it must not land on the last
            // item.
            item = nullptr;
        } else if (!item) {
            continue;
        } else if (tag == "name") {
            item->Name = UnescapeValue(value);
        } else if (tag == "isaudio") {
            item->IsAudio = value == "1";
        } else if (tag == "hasitems") {
            item->HasItems = value == "1";
        }
    }
    return page;
}
