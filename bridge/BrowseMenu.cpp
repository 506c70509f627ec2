#include "bridge/BrowseMenu.h"

#include "panel/DisplayState.h"
#include "slimlink/Catalogue.h"
#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

namespace {

// The first level of each kind: the list its selections index, the filter of
// its song query and the load command of its song level, and the menu states
// of its list and of its songs.
struct TBrowseLevel
{
    const TLibraryKind &Kind;
    const char *Filter;
    const char *CountQuery;
    const char *Load;
    const char *Title;
    TMenuState List;
    TMenuState Songs;
};

const TBrowseLevel Levels[4] = {
    { PlaylistsKind, "playlist_id:", "playlists tracks 0 0 ",
            " playlistcontrol cmd:load playlist_id:", "Playlists", TMenuState::Playlists,
            TMenuState::PlaylistTracks },
    { ArtistsKind, "artist_id:", "songs 0 0 ", " playlistcontrol cmd:load artist_id:", "Artists",
            TMenuState::Artists, TMenuState::ArtistSongs },
    { AlbumsKind, "album_id:", "songs 0 0 ", " playlistcontrol cmd:load album_id:", "Albums",
            TMenuState::Albums, TMenuState::AlbumSongs },
    { GenresKind, "genre_id:", "songs 0 0 ", " playlistcontrol cmd:load genre_id:", "Genres",
            TMenuState::Genres, TMenuState::GenreSongs },
};

// The queries of the four top-menu entries.
const char *const TopQueries[4] = { "playlists 0 0", "info total artists ?", "info total albums ?",
    "info total genres ?" };

// The level a state of the catalogue belongs to; null for the top menu and
// the players.
const TBrowseLevel *LevelOf(TMenuState state)
{
    for (const TBrowseLevel &level : Levels) {
        if (level.List == state || level.Songs == state)
            return &level;
    }
    return nullptr;
}

} // namespace

TBrowseMenu::TBrowseMenu(TDisplayState &display, const TCatalogue &catalogue, TSinks sinks)
    : m_display(display)
    , m_catalogue(catalogue)
    , m_sinks(std::move(sinks))
{
}

void TBrowseMenu::TakeStateFrom(const TBrowseMenu &other)
{
    if (&other == this)
        return;
    m_menuState = other.m_menuState;
    m_filterTag = other.m_filterTag;
    m_browsePath = other.m_browsePath;
    m_playingPath = other.m_playingPath;
    m_topMenu = other.m_topMenu;
    m_itemNames = other.m_itemNames;
    m_songs = other.m_songs;
}

void TBrowseMenu::Select(qint32 k)
{
    if (m_menuState == TMenuState::Top) {
        if (k >= 0 && k <= 3) {
            m_sinks.Send(QByteArray(TopQueries[k]));
            m_menuState = Levels[k].List;
        }
        m_browsePath[0] = k;
        UpdateHighlight(1);
        if (k == 4 && m_topMenu.size() > 4)
            ShowPlayers();
        return;
    }
    if (m_menuState == TMenuState::Players) {
        // The panel moves to the chosen player's room; this menu stays.
        if (k >= 0 && k < PlayerNames().size() && m_sinks.ChoosePlayer)
            m_sinks.ChoosePlayer(k);
        return;
    }

    const TBrowseLevel &level = *LevelOf(m_menuState);
    const TMusicListType &list = m_catalogue.List(level.Kind);
    if (m_menuState == level.List) {
        // A first-level entry: ask for its tracks or songs.
        if (!list.Contains(k))
            return;
        m_filterTag = QByteArray(level.Filter) + list.Item(k).Id;
        m_sinks.Send(QByteArray(level.CountQuery) + m_filterTag);
        m_browsePath[1] = k;
        m_menuState = level.Songs;
        return;
    }

    // A song: load the whole first-level selection and start at k.
    if (!list.Contains(m_browsePath[1]))
        return;
    const QByteArray player = m_sinks.PlayerId();
    if (level.Kind.Which == TLibraryKind::Playlists) {
        // A playlist queues in its own order, the order of its tracks' list.
        m_browsePath[2] = k;
        m_playingPath = m_browsePath;
        m_sinks.Send(player + level.Load + list.Item(m_browsePath[1]).Id);
        m_sinks.Send(player + " playlist index "_ba + QByteArray::number(k));
    } else {
        // The songs of an artist, album or genre: the queue is made of the
        // very songs listed, in their order, so that the song picked is the
        // one that plays (the server's own order for a filter need not be the
        // list's).
        if (!m_songs.List().Contains(k))
            return;
        m_browsePath[2] = k;
        m_playingPath = m_browsePath;
        for (const QByteArray &line : SongLoadLines(player, m_songs.List(), k))
            m_sinks.Send(line);
    }
    m_display.SetButtonState(TDisplayState::AllButtons);
}

QList<QByteArray> TBrowseMenu::SongLoadLines(
        const QByteArray &player, const TMusicListType &songs, qint32 start)
{
    QList<QByteArray> ids;
    ids.reserve(songs.Count());
    for (int i = 0; i < songs.Count(); ++i)
        ids.append(songs.Item(i).Id);
    QList<QByteArray> lines;
    if (ids.size() <= MaxIdsPerLoad) {
        lines.append(player + " playlistcontrol cmd:load track_id:"_ba + ids.join(',')
                + " play_index:"_ba + QByteArray::number(start));
        return lines;
    }
    // A long list goes in parts (the server looks each part's ids up at
    // once), added to an empty queue, which then starts at the song picked.
    lines.append(player + " playlist clear"_ba);
    for (qsizetype from = 0; from < ids.size(); from += MaxIdsPerLoad)
        lines.append(player + " playlistcontrol cmd:add track_id:"_ba
                + ids.mid(from, MaxIdsPerLoad).join(','));
    lines.append(player + " playlist index "_ba + QByteArray::number(start));
    return lines;
}

void TBrowseMenu::Back()
{
    const TBrowseLevel *songs = LevelOf(m_menuState);
    if (!songs || m_menuState == songs->List) {
        // From a list, the players or the top menu itself: the top menu.
        m_menuState = TMenuState::Top;
        ShowTopMenu();
        m_display.SetListTitle("Squeezebox"_ba);
        UpdateHighlight(0);
        return;
    }
    const TBrowseLevel &level = *songs;
    m_menuState = level.List;
    ShowItemList(m_catalogue.List(level.Kind));
    m_display.SetListTitle(QByteArray(level.Title));
    m_display.SetHighlightLine(m_browsePath[1]);
}

QList<QByteArray> TBrowseMenu::PlayerNames() const
{
    return m_sinks.PlayerNames ? m_sinks.PlayerNames() : QList<QByteArray>{};
}

QList<QByteArray> TBrowseMenu::TopMenuEntries() const
{
    QList<QByteArray> entries{ "Playlist"_ba, "Artist"_ba, "Album"_ba, "Genre"_ba };
    // With more than one player a panel can choose whose room it is in.
    if (PlayerNames().size() > 1)
        entries.append("Players"_ba);
    return entries;
}

void TBrowseMenu::ShowPlayers()
{
    const QList<QByteArray> names = PlayerNames();
    m_menuState = TMenuState::Players;
    m_display.SetList(names);
    m_display.SetListTitle("Players"_ba);
    // The room's own player.
    const QByteArray own = m_sinks.PlayerId ? m_sinks.PlayerId() : QByteArray();
    qint32 index = -1;
    if (m_sinks.PlayerIndex)
        index = m_sinks.PlayerIndex(own);
    m_display.SetHighlightLine(index);
}

void TBrowseMenu::PlayersChanged()
{
    if (m_menuState == TMenuState::Players)
        ShowPlayers();
    else if (m_menuState == TMenuState::Top && TopMenuEntries() != m_topMenu)
        ShowTopMenu();
}

void TBrowseMenu::ShowTopMenu()
{
    m_topMenu = TopMenuEntries();
    m_display.SetList(m_topMenu);
    m_display.SetListTitle("SqueezeBox"_ba);
    m_menuState = TMenuState::Top;
}

void TBrowseMenu::TookTopMenu()
{
    m_topMenu = TopMenuEntries();
    m_menuState = TMenuState::Top;
}

void TBrowseMenu::ShowItemList(const TMusicListType &list)
{
    m_itemNames.clear();
    m_itemNames.reserve(list.Count());
    for (int i = 0; i < list.Count(); ++i)
        m_itemNames.append(list.Item(i).Name);
    m_display.SetList(m_itemNames);
}

void TBrowseMenu::UpdateHighlight(int level)
{
    for (int i = 0; i < level; ++i) {
        if (m_playingPath[i] != m_browsePath[i])
            return;
    }
    m_display.SetHighlightLine(m_playingPath[level]);
}

const TMusicListType &TBrowseMenu::ListOf(const TLibraryKind &kind) const
{
    if (kind.Which == TLibraryKind::PlaylistTracks || kind.Which == TLibraryKind::Songs)
        return m_songs.List();
    return m_catalogue.List(kind);
}

TFetchStep TBrowseMenu::SongReply(const TLibraryKind &kind, const QByteArray &rest, bool count)
{
    return count ? m_songs.CountStep(kind, rest, m_filterTag)
                 : m_songs.PageStep(kind, rest, m_filterTag);
}

bool TBrowseMenu::Browsing(const TLibraryKind &kind) const
{
    // The menu state in which the panel shows a list of this kind.
    const TBrowseLevel *level = LevelOf(m_menuState);
    if (!level)
        return false;
    switch (kind.Which) {
    case TLibraryKind::Playlists:
    case TLibraryKind::Artists:
    case TLibraryKind::Albums:
    case TLibraryKind::Genres:
        return m_menuState == level->List && level->Kind.Which == kind.Which;
    case TLibraryKind::PlaylistTracks:
        return m_menuState == TMenuState::PlaylistTracks;
    case TLibraryKind::Songs:
        return m_menuState == level->Songs && m_menuState != TMenuState::PlaylistTracks;
    }
    return false;
}

void TBrowseMenu::Fetched(const TLibraryKind &kind, const TFetchStep &step)
{
    // Fetched in the background too (at player selection): a list that
    // completes while the panels show something else is kept for when they
    // ask for it; showing it would make their next tap mean something other
    // than what they see.
    if (!Browsing(kind))
        return;
    const TMusicListType &list = ListOf(kind);
    if (step.Reused) {
        ShowItemList(list);
        m_display.SetListTitle(kind.Title);
    }
    if (step.Retrieving)
        m_display.SetListTitle(kind.Retrieving);
    if (step.Empty) {
        m_display.SetListTitle("Songs"_ba);
        ShowItemList(list);
        if (kind.Which == TLibraryKind::Songs)
            m_display.SetButtonState(TDisplayState::AllButtons);
    }
    if (step.Complete)
        CompleteList(kind);
}

void TBrowseMenu::CompleteList(const TLibraryKind &kind)
{
    m_display.SetListTitle(kind.Title);
    ShowItemList(ListOf(kind));
    switch (kind.Which) {
    case TLibraryKind::Playlists:
        UpdateHighlight(1);
        break;
    case TLibraryKind::PlaylistTracks:
        UpdateHighlight(2);
        break;
    case TLibraryKind::Songs:
        m_display.SetButtonState(TDisplayState::AllButtons);
        break;
    default:
        break;
    }
}

void TBrowseMenu::PlayingIndex(const QByteArray &value)
{
    if (value.isEmpty() || value.startsWith('%'))
        return;
    if (m_browsePath[0] != m_playingPath[0] || m_browsePath[1] != m_playingPath[1])
        return;
    m_playingPath[2] = ReadInt(value);
    // The highlight belongs to a song list: not while the panel shows another
    // level of the menu.
    const TBrowseLevel *level = LevelOf(m_menuState);
    if (!level || m_menuState != level->Songs)
        return;
    if (m_display.ShuffleMode() == 1)
        m_display.SetHighlightLine(m_display.IndexOfItem(m_display.Title()));
    else
        UpdateHighlight(2);
}
