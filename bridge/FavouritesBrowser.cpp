/*
 * Pages in one level of the favourites, one request at a time: Open gives the first request, and
 * each accepted Reply gives either the next one or completion.
 */
#include "bridge/FavouritesBrowser.h"

namespace {

// Replies in a row that add no item before a level is taken as complete.
constexpr int MaxStalledPages = 3;

} // namespace

QByteArray TFavouritesBrowser::Open(const QByteArray &path, const QByteArray &name)
{
    m_path = path;
    m_name = name;
    m_items.clear();
    m_total = -1;
    m_stalled = 0;
    return FavouritesRequest(path, 0, FavouritesPageSize);
}

QByteArray TFavouritesBrowser::Parent() const
{
    // "3.0.2" gives "3.0"; "3" gives the empty path, which is the top.
    const qsizetype dot = m_path.lastIndexOf('.');
    return dot < 0 ? QByteArray() : m_path.left(dot);
}

QByteArray TFavouritesBrowser::ItemPath(qint32 k) const
{
    if (k < 0 || k >= m_items.size())
        return {};
    return FavouritePath(m_path, k);
}

TFavouritesBrowser::TStep TFavouritesBrowser::Reply(const QByteArray &rest)
{
    TStep step;
    const TFavouritesPage page = ParseFavouritesPage(rest);
    if (page.Path != m_path || page.From != m_items.size())
        return step; // of another level, or a page already in
    if (page.Count >= 0)
        m_total = page.Count;
    m_items += page.Items;
    // An empty page leaves the offset where it was, so the same page is asked for again; the third
    // in a row ends the level.
    m_stalled = page.Items.isEmpty() ? m_stalled + 1 : 0;
    if (m_total < 0 || m_items.size() >= m_total || m_stalled >= MaxStalledPages) {
        step.Complete = true;
        return step;
    }
    // With 100 a page and 250 in all, the third request starts at 200 and asks for 50.
    step.Requests.append(FavouritesRequest(m_path, qint32(m_items.size()),
            qMin(FavouritesPageSize, m_total - qint32(m_items.size()))));
    return step;
}
