// The library catalogue: totals and counts, pages of 100 items, and the lists
// shown on the panels once complete.

#include "app/MainForm.h"
#include "panel/Client.h"
#include "slimlink/Catalogue.h"
#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

namespace {

// Page replies in a row that add no item before a fetch is given up: the
// server holds fewer items than it reported.
constexpr int MaxStalledPages = 3;

} // namespace

TMusicListType &TMainForm::ListOf(const TLibraryKind &kind)
{
    switch (kind.Which) {
    case TLibraryKind::Artists:
        return *Artists;
    case TLibraryKind::Albums:
        return *Albums;
    case TLibraryKind::Genres:
        return *Genres;
    case TLibraryKind::Playlists:
        return *Playlists;
    case TLibraryKind::PlaylistTracks:
    case TLibraryKind::Songs:
        break;
    }
    return *Songs;
}

qint32 &TMainForm::TotalOf(const TLibraryKind &kind)
{
    switch (kind.Which) {
    case TLibraryKind::Artists:
        return ArtistCount;
    case TLibraryKind::Albums:
        return AlbumCount;
    case TLibraryKind::Genres:
        return GenreCount;
    case TLibraryKind::Playlists:
        return PlaylistCount;
    case TLibraryKind::PlaylistTracks:
    case TLibraryKind::Songs:
        break;
    }
    return SongCount;
}

bool TMainForm::Browsing(const TLibraryKind &kind) const
{
    // The menu state in which the panels show a list of this kind.
    switch (kind.Which) {
    case TLibraryKind::Playlists:
        return MenuState == 1;
    case TLibraryKind::Artists:
        return MenuState == 3;
    case TLibraryKind::Albums:
        return MenuState == 5;
    case TLibraryKind::Genres:
        return MenuState == 7;
    case TLibraryKind::PlaylistTracks:
        return MenuState == 2;
    case TLibraryKind::Songs:
        return MenuState == 4 || MenuState == 6 || MenuState == 8;
    }
    return false;
}

void TMainForm::HandleInfo(QByteArray &rest, QByteArray &token)
{
    token = NextToken(rest);
    if (token != "total")
        return;
    token = NextToken(rest);
    if (token == "artists")
        HandleCatalogueTotal(ArtistsKind, rest);
    else if (token == "albums")
        HandleCatalogueTotal(AlbumsKind, rest);
    else if (token == "genres")
        HandleCatalogueTotal(GenresKind, rest);
}

void TMainForm::HandleCatalogueTotal(const TLibraryKind &kind, const QByteArray &value)
{
    const qint32 total = ReadInt(value);
    TotalOf(kind) = total;
    TMusicListType &list = ListOf(kind);
    if (total == list.Count()) {
        // The list held is reused as long as the count matches.
        if (Browsing(kind)) {
            ShowItemList(list);
            Panel->SetListTitle(kind.Title);
        }
        return;
    }
    // Fetched in the background too (at player selection): the panels hear of
    // it only while they browse this kind of list.
    if (Browsing(kind))
        Panel->SetListTitle(kind.Retrieving);
    list.Clear();
    m_stalledPages[kind.Which] = 0;
    const TPageMath page = PageMath(total);
    SendPageRequest(kind, 0, page.P >= 1 ? 100 : total, true);
}

void TMainForm::HandlePlaylists(QByteArray &rest, QByteArray &token)
{
    if (rest.startsWith("0 0")) {
        HandleCount(PlaylistsKind, rest);
        return;
    }
    token = NextToken(rest);
    if (token == "tracks") {
        if (rest.startsWith("0 0"))
            HandleCount(PlaylistTracksKind, rest);
        else
            HandlePage(PlaylistTracksKind, rest);
        return;
    }
    HandlePage(PlaylistsKind, rest);
}

void TMainForm::HandleSongs(QByteArray &rest)
{
    if (rest.startsWith("0 0 "))
        HandleCount(SongsKind, rest);
    else
        HandlePage(SongsKind, rest);
}

void TMainForm::HandleCount(const TLibraryKind &kind, const QByteArray &rest)
{
    const qint32 count = ReadCount(rest);
    TotalOf(kind) = count;
    if (kind.Which == TLibraryKind::Songs)
        AddLog("Song count: "_ba + QByteArray::number(count));
    TMusicListType &list = ListOf(kind);
    list.Clear();
    m_stalledPages[kind.Which] = 0;
    const TPageMath page = PageMath(count);
    switch (kind.Which) {
    case TLibraryKind::Playlists:
        // With nothing to fetch the panels keep their list and title.
        if (page.P >= 1)
            SendCommand(PageRequest(kind, 0, 100, FilterTag, true));
        else if (page.R > 0)
            SendCommand(PageRequest(kind, 0, page.R, FilterTag, true));
        return;
    case TLibraryKind::PlaylistTracks:
    case TLibraryKind::Songs:
        if (count <= 0) {
            if (!Browsing(kind))
                return;
            Panel->SetListTitle("Songs"_ba);
            ShowItemList(list);
            if (kind.Which == TLibraryKind::Songs)
                Panel->SetButtonState(4095);
            return;
        }
        SendPageRequest(kind, 0, page.P >= 1 ? 100 : page.R, true);
        return;
    default:
        return;
    }
}

void TMainForm::SendPageRequest(const TLibraryKind &kind, qint32 from, qint32 count, bool first)
{
    SendCommand(PageRequest(kind, from, count, FilterTag, first));
}

void TMainForm::HandlePage(const TLibraryKind &kind, const QByteArray &rest)
{
    TMusicListType &list = ListOf(kind);
    const int before = list.Count();
    for (TTrack &track : ParsePage(kind, rest))
        list.Add(std::move(track));

    const qint32 total = TotalOf(kind);
    const qint32 held = list.Count();
    const bool complete = kind.Which == TLibraryKind::PlaylistTracks ? held == total : held >= total;
    if (complete) {
        m_stalledPages[kind.Which] = 0;
        CompleteList(kind);
        return;
    }
    if (held > before) {
        m_stalledPages[kind.Which] = 0;
    } else if (++m_stalledPages[kind.Which] >= MaxStalledPages) {
        // The server keeps answering without the items it reported: show what
        // there is rather than ask for ever.
        m_stalledPages[kind.Which] = 0;
        AddLog("Gave up fetching "_ba + kind.Title.toLower() + ": the server sent "_ba
               + QByteArray::number(held) + " of "_ba + QByteArray::number(total)
               + " items"_ba);
        CompleteList(kind);
        return;
    }
    const TPageMath page = PageMath(total);
    SendPageRequest(kind, held, held == qint64(page.P) * 100 ? page.R : 100, false);
}

void TMainForm::CompleteList(const TLibraryKind &kind)
{
    // A list that completes while the panels show something else is kept for
    // when they ask for it: showing it would make their next tap mean
    // something other than what they see.
    if (!Browsing(kind))
        return;
    TMusicListType &list = ListOf(kind);
    Panel->SetListTitle(kind.Title);
    ShowItemList(list);
    switch (kind.Which) {
    case TLibraryKind::Playlists:
        UpdateHighlight(1);
        break;
    case TLibraryKind::PlaylistTracks:
        UpdateHighlight(2);
        break;
    case TLibraryKind::Songs:
        Panel->SetButtonState(4095);
        break;
    default:
        break;
    }
}
