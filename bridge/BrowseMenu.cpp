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

// The menu states of the letters of the lists that have them.
constexpr std::pair<TMenuState, TMenuState> LetterStates[] = {
    { TMenuState::Artists, TMenuState::ArtistLetters },
    { TMenuState::Albums, TMenuState::AlbumLetters },
    { TMenuState::Genres, TMenuState::GenreLetters },
};

// The list state of a letters state, or the state itself.
TMenuState ListOfLetters(TMenuState state)
{
    for (const auto &[list, letters] : LetterStates) {
        if (letters == state)
            return list;
    }
    return state;
}

TMenuState LettersOfList(TMenuState state)
{
    for (const auto &[list, letters] : LetterStates) {
        if (list == state)
            return letters;
    }
    return state;
}

bool IsLetters(TMenuState state)
{
    return ListOfLetters(state) != state;
}

// The level a state of the catalogue belongs to (its letters too); null for
// the top menu, the players, the favourites and the room.
const TBrowseLevel *LevelOf(TMenuState state)
{
    state = ListOfLetters(state);
    for (const TBrowseLevel &level : Levels) {
        if (level.List == state || level.Songs == state)
            return &level;
    }
    return nullptr;
}

// The top menu's entries after the catalogue's four.
const QByteArray FavouritesEntry = "Favourites"_ba;
const QByteArray PlayersEntry = "Players"_ba;
const QByteArray RoomEntry = "This room"_ba;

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
    m_letters = other.m_letters;
    m_letter = other.m_letter;
    m_favourites = other.m_favourites;
    m_roomActions = other.m_roomActions;
}

// ---- selections ----

void TBrowseMenu::Select(qint32 k)
{
    switch (m_menuState) {
    case TMenuState::Top:
        SelectAtTop(k);
        return;
    case TMenuState::Players:
        // The panel moves to the chosen player's room; this menu stays.
        if (k >= 0 && k < PlayerNames().size() && m_sinks.ChoosePlayer)
            m_sinks.ChoosePlayer(k);
        return;
    case TMenuState::Favourites:
        SelectFavourite(k);
        return;
    case TMenuState::ThisRoom:
        SelectRoomAction(k);
        return;
    case TMenuState::ArtistLetters:
    case TMenuState::AlbumLetters:
    case TMenuState::GenreLetters:
        if (k >= 0 && k < m_letters.size())
            ShowLetter(k);
        return;
    default:
        break;
    }
    const TBrowseLevel &level = *LevelOf(m_menuState);
    if (m_menuState == level.List)
        SelectInList(k);
    else
        SelectSong(k);
}

void TBrowseMenu::SelectAtTop(qint32 k)
{
    if (k >= 0 && k <= 3) {
        m_sinks.Send(QByteArray(TopQueries[k]));
        m_menuState = Levels[k].List;
        m_letter = -1;
    }
    m_browsePath[0] = k;
    UpdateHighlight(1);
    if (k < 4 || k >= m_topMenu.size())
        return;
    const QByteArray &entry = m_topMenu.at(k);
    if (entry == PlayersEntry)
        ShowPlayers();
    else if (entry == FavouritesEntry)
        OpenFavourites({});
    else if (entry == RoomEntry)
        ShowRoom();
}

void TBrowseMenu::SelectInList(qint32 k)
{
    // A first-level entry: ask for its tracks or songs.
    const TBrowseLevel &level = *LevelOf(m_menuState);
    const TMusicListType &list = m_catalogue.List(level.Kind);
    const qint32 index = CatalogueIndex(k);
    if (!list.Contains(index))
        return;
    m_filterTag = QByteArray(level.Filter) + list.Item(index).Id;
    m_sinks.Send(QByteArray(level.CountQuery) + m_filterTag);
    m_browsePath[1] = index;
    m_menuState = level.Songs;
}

void TBrowseMenu::SelectSong(qint32 k)
{
    // A song: load the whole first-level selection and start at k.
    const TBrowseLevel &level = *LevelOf(m_menuState);
    const TMusicListType &list = m_catalogue.List(level.Kind);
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
    switch (m_menuState) {
    case TMenuState::Favourites:
        // Up one level; from the top level, the top menu.
        if (!m_favourites.AtTop()) {
            OpenFavourites(m_favourites.Parent());
            return;
        }
        break;
    case TMenuState::Artists:
    case TMenuState::Albums:
    case TMenuState::Genres:
        // From a letter's entries, its letters, with that letter highlighted.
        if (m_letter >= 0) {
            const int letter = m_letter;
            m_letter = -1;
            ShowCatalogueList(LevelOf(m_menuState)->Kind, false);
            m_display.SetHighlightLine(letter);
            return;
        }
        break;
    default:
        break;
    }
    const TBrowseLevel *songs = LevelOf(m_menuState);
    if (!songs || m_menuState == songs->List || IsLetters(m_menuState)) {
        // From a list, the letters, the players, the favourites, the room or
        // the top menu itself: the top menu.
        m_menuState = TMenuState::Top;
        m_letter = -1;
        ShowTopMenu();
        m_display.SetListTitle("Squeezebox"_ba);
        UpdateHighlight(0);
        return;
    }
    // From the songs, the list they came from: the letter's entries when it
    // was opened by its letter.
    const TBrowseLevel &level = *songs;
    m_menuState = level.List;
    ShowListAgain(level.Kind, QByteArray(level.Title));
}

void TBrowseMenu::ShowListAgain(const TLibraryKind &kind, const QByteArray &title)
{
    const TMusicListType &list = m_catalogue.List(kind);
    if (m_letter >= 0 && m_letter < m_letters.size()) {
        QList<QByteArray> names;
        for (const int index : std::as_const(m_letters.at(m_letter).Indices))
            names.append(list.Contains(index) ? list.Item(index).Name : QByteArray());
        m_itemNames = names;
        m_display.SetList(m_itemNames);
    } else {
        ShowItemList(list);
    }
    m_display.SetListTitle(title);
    m_display.SetHighlightLine(ShownLine(m_browsePath[1]));
}

qint32 TBrowseMenu::CatalogueIndex(qint32 k) const
{
    if (m_letter < 0 || m_letter >= m_letters.size())
        return k;
    const QList<int> &indices = m_letters.at(m_letter).Indices;
    return k >= 0 && k < indices.size() ? indices.at(k) : -1;
}

qint32 TBrowseMenu::ShownLine(qint32 i) const
{
    if (m_letter < 0 || m_letter >= m_letters.size())
        return i;
    return qint32(m_letters.at(m_letter).Indices.indexOf(i));
}

// ---- the top menu, the players, the room ----

QList<QByteArray> TBrowseMenu::PlayerNames() const
{
    return m_sinks.PlayerNames ? m_sinks.PlayerNames() : QList<QByteArray>{};
}

QList<QByteArray> TBrowseMenu::TopMenuEntries() const
{
    // The catalogue's four first, in their order: panels and people know
    // them by position. After them, each entry only while it leads somewhere.
    QList<QByteArray> entries{ "Playlist"_ba, "Artist"_ba, "Album"_ba, "Genre"_ba };
    if (m_sinks.HasFavourites && m_sinks.HasFavourites())
        entries.append(FavouritesEntry);
    // With more than one player a panel can choose whose room it is in.
    if (PlayerNames().size() > 1)
        entries.append(PlayersEntry);
    if (m_sinks.RoomActions)
        entries.append(RoomEntry);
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

void TBrowseMenu::ShowRoom()
{
    m_menuState = TMenuState::ThisRoom;
    m_roomActions = m_sinks.RoomActions ? m_sinks.RoomActions() : QList<TRoomAction>{};
    QList<QByteArray> texts;
    for (const TRoomAction &action : std::as_const(m_roomActions))
        texts.append(action.Text);
    m_display.SetList(texts);
    m_display.SetListTitle(RoomEntry);
}

void TBrowseMenu::SelectRoomAction(qint32 k)
{
    if (k < 0 || k >= m_roomActions.size()) {
        m_display.SetButtonState(TDisplayState::AllButtons);
        return;
    }
    const TRoomAction action = m_roomActions.at(k);
    if (action.Line.isEmpty()) {
        // Asked about again; the list follows the answers.
        if (m_sinks.RoomOpened)
            m_sinks.RoomOpened();
        ShowRoom();
        return;
    }
    m_sinks.Send(action.Line);
    // The entries follow what the server tells of it.
    m_display.SetButtonState(TDisplayState::AllButtons);
}

void TBrowseMenu::PlayersChanged()
{
    if (m_menuState == TMenuState::Players)
        ShowPlayers();
    else if (m_menuState == TMenuState::Top && TopMenuEntries() != m_topMenu)
        ShowTopMenu();
    else if (m_menuState == TMenuState::ThisRoom) {
        QList<TRoomAction> actions =
                m_sinks.RoomActions ? m_sinks.RoomActions() : QList<TRoomAction>{};
        bool same = actions.size() == m_roomActions.size();
        for (qsizetype i = 0; same && i < actions.size(); ++i)
            same = actions.at(i).Text == m_roomActions.at(i).Text;
        if (!same)
            ShowRoom();
    }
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

// ---- the favourites ----

void TBrowseMenu::OpenFavourites(const QByteArray &path, const QByteArray &name)
{
    m_menuState = TMenuState::Favourites;
    m_sinks.Send(m_favourites.Open(path, name));
}

void TBrowseMenu::ShowFavourites()
{
    QList<QByteArray> names;
    for (const TFavourite &item : m_favourites.Items())
        names.append(item.Name);
    m_itemNames = names;
    m_display.SetList(m_itemNames);
    m_display.SetListTitle(FavouritesEntry);
}

bool TBrowseMenu::FavouritesReply(const QByteArray &rest)
{
    const TFavouritesBrowser::TStep step = m_favourites.Reply(rest);
    for (const QByteArray &request : step.Requests)
        m_sinks.Send(request);
    if (!step.Complete || m_menuState != TMenuState::Favourites)
        return false;
    if (m_favourites.Items().isEmpty()) {
        // Nothing to show is no list to be left on: the level above.
        Back();
        return true;
    }
    ShowFavourites();
    return false;
}

void TBrowseMenu::FavouritesChanged()
{
    // The level on show is asked for again, and shown as it is now; a folder
    // that has gone shows empty (Menu goes up).
    if (m_menuState == TMenuState::Favourites)
        OpenFavourites(m_favourites.Path(), m_favourites.Name());
}

void TBrowseMenu::SelectFavourite(qint32 k)
{
    const QByteArray path = m_favourites.ItemPath(k);
    if (path.isEmpty()) {
        m_display.SetButtonState(TDisplayState::AllButtons);
        return;
    }
    const TFavourite item = m_favourites.Items().at(k);
    if (item.HasItems) {
        // A folder opens as a list of its own.
        OpenFavourites(path, item.Name);
        return;
    }
    if (item.IsAudio) {
        // By the plain index path: the ids' prefix changes with every query.
        m_sinks.Send(m_sinks.PlayerId() + " favorites playlist play item_id:"_ba + path);
        if (m_sinks.FavouritePlayed)
            m_sinks.FavouritePlayed(item.Name);
    }
    m_display.SetButtonState(TDisplayState::AllButtons);
}

// ---- lists ----

void TBrowseMenu::ShowItemList(const TMusicListType &list)
{
    m_itemNames.clear();
    m_itemNames.reserve(list.Count());
    for (int i = 0; i < list.Count(); ++i)
        m_itemNames.append(list.Item(i).Name);
    m_display.SetList(m_itemNames);
}

void TBrowseMenu::ShowCatalogueList(const TLibraryKind &kind, bool titleFirst)
{
    // A long list of artists, albums or genres opens as its letters.
    if (titleFirst)
        m_display.SetListTitle(kind.Title);
    const TMusicListType &list = m_catalogue.List(kind);
    const TBrowseLevel *level = LevelOf(m_menuState);
    const bool lettered = level && LettersOfList(level->List) != level->List;
    m_letter = -1;
    if (lettered && list.Count() > LettersAbove) {
        m_letters = LettersOf(list);
        m_menuState = LettersOfList(level->List);
        QList<QByteArray> entries;
        for (const TLetter &letter : std::as_const(m_letters))
            entries.append(LetterEntry(letter));
        m_itemNames = entries;
        m_display.SetList(m_itemNames);
    } else {
        m_letters.clear();
        if (level)
            m_menuState = level->List;
        ShowItemList(list);
    }
    if (!titleFirst)
        m_display.SetListTitle(kind.Title);
}

void TBrowseMenu::ShowLetter(int letter)
{
    const TBrowseLevel &level = *LevelOf(m_menuState);
    m_menuState = level.List;
    m_letter = letter;
    const TMusicListType &list = m_catalogue.List(level.Kind);
    QList<QByteArray> names;
    for (const int index : std::as_const(m_letters.at(letter).Indices))
        names.append(list.Contains(index) ? list.Item(index).Name : QByteArray());
    m_itemNames = names;
    m_display.SetList(m_itemNames);
    m_display.SetListTitle(QByteArray(level.Title));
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
        return (m_menuState == level->List || IsLetters(m_menuState))
                && level->Kind.Which == kind.Which;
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
    if (step.Reused)
        ShowCatalogueList(kind, false);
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
    switch (kind.Which) {
    case TLibraryKind::Artists:
    case TLibraryKind::Albums:
    case TLibraryKind::Genres:
        ShowCatalogueList(kind, true);
        return;
    default:
        break;
    }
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
