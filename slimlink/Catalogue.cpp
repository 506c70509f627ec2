#include "slimlink/Catalogue.h"

#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

namespace {

// Page replies in a row that add no item before a fetch is given up: the
// server holds fewer items than it reported.
constexpr int MaxStalledPages = 3;

// Whether the words a page reply echoes, before its first item, hold the
// filter ("genre_id:5", echoed "genre_id%3A5").
bool EchoesFilter(const QByteArray &rest, const QByteArray &filterTag)
{
    const QByteArray echoed = QByteArray(filterTag).replace(":", "%3A");
    for (const QByteArray &word : rest.split(' ')) {
        if (word == echoed)
            return true;
        if (word.startsWith("id%3A") || word.startsWith("count%3A"))
            return false;
    }
    return false;
}

} // namespace

TFetchStep TFetch::TotalStep(const TLibraryKind &kind, const QByteArray &value)
{
    TFetchStep step;
    const qint32 total = ReadInt(value);
    m_total = total;
    if (total == m_list.Count()) {
        // The list held is reused as long as the count matches.
        step.Reused = true;
        return step;
    }
    step.Retrieving = true;
    m_list.Clear();
    m_stalledPages = 0;
    const TPageMath page = PageMath(total);
    step.Requests.append(PageRequest(kind, 0, page.P >= 1 ? PageSize : total, {}, true));
    return step;
}

TFetchStep TFetch::CountStep(
        const TLibraryKind &kind, const QByteArray &rest, const QByteArray &filterTag)
{
    TFetchStep step;
    const qint32 count = ReadCount(rest);
    m_total = count;
    if (kind.Which == TLibraryKind::Songs)
        step.Log.append("Song count: "_ba + QByteArray::number(count));
    m_list.Clear();
    m_stalledPages = 0;
    const TPageMath page = PageMath(count);
    switch (kind.Which) {
    case TLibraryKind::Playlists:
        // With nothing to fetch the panels keep their list and title.
        if (page.P >= 1)
            step.Requests.append(PageRequest(kind, 0, PageSize, filterTag, true));
        else if (page.R > 0)
            step.Requests.append(PageRequest(kind, 0, page.R, filterTag, true));
        break;
    case TLibraryKind::PlaylistTracks:
    case TLibraryKind::Songs:
        if (count <= 0)
            step.Empty = true;
        else
            step.Requests.append(
                    PageRequest(kind, 0, page.P >= 1 ? PageSize : page.R, filterTag, true));
        break;
    default:
        break;
    }
    return step;
}

TFetchStep TFetch::PageStep(
        const TLibraryKind &kind, const QByteArray &rest, const QByteArray &filterTag)
{
    TFetchStep step;
    TMusicListType &list = m_list;
    const int before = list.Count();
    // A page starts where the list held ends, and a page of songs is of the
    // entry they are fetched for. Any other was asked for by a fetch that has
    // since started again, or by one of another entry: it would put its items
    // in a second time, out of order, or put another entry's songs in this list.
    qint32 from = 0;
    QByteArray words = rest;
    if (TryReadInt(NextToken(words), &from) && from != before)
        return step;
    if (!filterTag.isEmpty()
            && (kind.Which == TLibraryKind::PlaylistTracks || kind.Which == TLibraryKind::Songs)
            && !EchoesFilter(rest, filterTag))
        return step;
    for (TTrack &track : ParsePage(kind, rest))
        list.Add(std::move(track));

    const qint32 total = m_total;
    const qint32 held = list.Count();
    const bool complete =
            kind.Which == TLibraryKind::PlaylistTracks ? held == total : held >= total;
    if (complete) {
        m_stalledPages = 0;
        step.Complete = true;
        return step;
    }
    if (held > before) {
        m_stalledPages = 0;
    } else if (++m_stalledPages >= MaxStalledPages) {
        // The server keeps answering without the items it reported: show what
        // there is rather than ask for ever.
        m_stalledPages = 0;
        step.Log.append("Gave up fetching "_ba + kind.Title.toLower() + ": the server sent "_ba
                + QByteArray::number(held) + " of "_ba + QByteArray::number(total) + " items"_ba);
        step.Complete = true;
        return step;
    }
    const TPageMath page = PageMath(total);
    step.Requests.append(PageRequest(
            kind, held, held == qint64(page.P) * PageSize ? page.R : PageSize, filterTag, false));
    return step;
}

int TCatalogue::Index(const TLibraryKind &kind)
{
    switch (kind.Which) {
    case TLibraryKind::Artists:
        return 0;
    case TLibraryKind::Albums:
        return 1;
    case TLibraryKind::Genres:
        return 2;
    case TLibraryKind::Playlists:
    case TLibraryKind::PlaylistTracks:
    case TLibraryKind::Songs:
        break;
    }
    return 3;
}

TFetch &TCatalogue::FetchOf(const TLibraryKind &kind)
{
    return m_fetches[Index(kind)];
}

const TMusicListType &TCatalogue::List(const TLibraryKind &kind) const
{
    return m_fetches[Index(kind)].List();
}

qint32 TCatalogue::Total(const TLibraryKind &kind) const
{
    return m_fetches[Index(kind)].Total();
}

void TCatalogue::ClearBrowseLists()
{
    for (TFetch &fetch : m_fetches)
        fetch.Clear();
}

TFetchStep TCatalogue::TotalReply(const TLibraryKind &kind, const QByteArray &value)
{
    return FetchOf(kind).TotalStep(kind, value);
}

TFetchStep TCatalogue::CountReply(
        const TLibraryKind &kind, const QByteArray &rest, const QByteArray &filterTag)
{
    return FetchOf(kind).CountStep(kind, rest, filterTag);
}

TFetchStep TCatalogue::PageReply(
        const TLibraryKind &kind, const QByteArray &rest, const QByteArray &filterTag)
{
    return FetchOf(kind).PageStep(kind, rest, filterTag);
}
