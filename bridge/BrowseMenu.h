#pragma once

#include <array>
#include <functional>

#include <QByteArray>
#include <QList>

#include "bridge/FavouritesBrowser.h"
#include "bridge/Letters.h"
#include "slimlink/Catalogue.h"

class TDisplayState;

// Where a panel's browse menu stands: what its list shows, and so what a
// selection means.
enum class TMenuState {
    Top, // Playlist, Artist, Album, Genre, then Favourites, Players, This room
    Playlists,
    PlaylistTracks,
    Artists,
    ArtistSongs,
    Albums,
    AlbumSongs,
    Genres,
    GenreSongs,
    Players, // the server's players: a choice moves the panel to that room
    ArtistLetters, // a long list opens as its letters
    AlbumLetters,
    GenreLetters,
    Favourites, // a level of the favourites
    ThisRoom, // power, sleep and groups of the room's player
};

// One entry of the "This room" list: its text, with the state in it, and the
// line it sends (empty: the list is asked about again).
struct TRoomAction
{
    QByteArray Text;
    QByteArray Line;
};

// The browse menu of one panel (or of a room, for events that come from no
// panel): the top menu, the four catalogue lists (long ones by their letters),
// their songs, the favourites, the players and the room's own controls, and
// the highlight of what is playing. Selections are read by the menu state;
// what the panel shows follows from it. It owns the list on screen, the menu
// state, the filter, both paths and the highlight; it writes them to its
// display.
class TBrowseMenu
{
public:
    // A browse path: menu entry, list entry, item.
    using TPath = std::array<qint32, 3>;
    // Track ids in one load line at most: the server looks them up in one
    // database query, whose number of parameters some builds limit to 999.
    static constexpr qsizetype MaxIdsPerLoad = 500;

    // The lines that queue exactly these songs, in their order, on player
    // and start at the song of index start.
    static QList<QByteArray> SongLoadLines(
            const QByteArray &player, const TMusicListType &songs, qint32 start);

    // How the menu reaches the rest of the bridge. (Callbacks: the menu is a
    // plain object that the tests drive without a bridge.) Those left empty
    // leave their entries out.
    struct TSinks
    {
        std::function<void(const QByteArray &line)> Send; // a command to the server
        std::function<QByteArray()> PlayerId; // the player loads go to
        // The server's players as the Players list shows them, in index order;
        // with more than one the top menu offers them.
        std::function<QList<QByteArray>()> PlayerNames;
        // The index of a player in that list, or -1.
        std::function<qint32(const QByteArray &playerId)> PlayerIndex;
        // The panel chose the player at this index.
        std::function<void(qint32 index)> ChoosePlayer;
        // The server has favourites: the top menu offers them.
        std::function<bool()> HasFavourites;
        // A favourite was asked to play (its name), for the watch on its start.
        std::function<void(const QByteArray &name)> FavouritePlayed;
        // The entries of "This room", and its list was opened (the bridge asks
        // what it needs to keep them right).
        std::function<QList<TRoomAction>()> RoomActions;
        std::function<void()> RoomOpened;
    };

    TBrowseMenu(TDisplayState &display, const TCatalogue &catalogue, TSinks sinks);
    void SetSinks(TSinks sinks) { m_sinks = std::move(sinks); }
    // Stands where another menu stands (its state, paths, filter and lists),
    // for a display that shows what the other one's shows. Nothing is sent.
    void TakeStateFrom(const TBrowseMenu &other);

    // The panel selected line k / pressed Menu.
    void Select(qint32 k);
    void Back();

    void ShowTopMenu();
    // The top menu as its display already shows it (set by its room): the
    // state follows, nothing is sent.
    void TookTopMenu();
    // The entries of the top menu now.
    QList<QByteArray> TopMenuEntries() const;
    void ShowItemList(const TMusicListType &list);
    // Highlights the playing entry of the given level (0, 1 or 2) when the
    // levels above it are the ones being browsed.
    void UpdateHighlight(int level);

    // The panels show a list of this kind now.
    bool Browsing(const TLibraryKind &kind) const;
    // What a catalogue reply means for the panels: a list fetched behind the
    // menu is kept, not shown.
    void Fetched(const TLibraryKind &kind, const TFetchStep &step);
    // The player's "playlist index" notification: its value (may be empty, or
    // an escaped "?"). A value that does not read throws TParseError.
    void PlayingIndex(const QByteArray &value);
    // A reply about the songs of the opened entry (count: a count reply, else
    // a page): the step of this menu's own song list.
    TFetchStep SongReply(const TLibraryKind &kind, const QByteArray &rest, bool count);
    // A page of the favourites this menu asked for; rest: what follows
    // "favorites items ". A level on show that turns out empty (a folder
    // removed meanwhile, or no favourites left) is left for the one above
    // (the top menu above the top level): then true.
    bool FavouritesReply(const QByteArray &rest);
    // The server's favourites changed: a level on show is asked for again.
    void FavouritesChanged();
    // Sends a request about the menu's lists (a page of its songs).
    void Request(const QByteArray &line) { m_sinks.Send(line); }
    // What the top menu, the players' list or the room's list show may have
    // changed (players came or went, favourites, the room's state): the one
    // on show follows.
    void PlayersChanged();

    TMenuState MenuState() const { return m_menuState; }
    TDisplayState &Display() const { return m_display; }
    const QByteArray &FilterTag() const { return m_filterTag; }
    const TPath &BrowsePath() const { return m_browsePath; }
    const TPath &PlayingPath() const { return m_playingPath; }
    const TMusicListType &Songs() const { return m_songs.List(); }
    qint32 SongCount() const { return m_songs.Total(); }
    const TFavouritesBrowser &Favourites() const { return m_favourites; }
    // The letters shown, or of the entries shown (empty for a short list).
    const QList<TLetter> &Letters() const { return m_letters; }

private:
    void SelectAtTop(qint32 k);
    void SelectInList(qint32 k);
    void SelectSong(qint32 k);
    void SelectFavourite(qint32 k);
    void SelectRoomAction(qint32 k);
    void CompleteList(const TLibraryKind &kind);
    void ShowCatalogueList(const TLibraryKind &kind, bool titleFirst);
    void ShowLetter(int letter);
    void ShowListAgain(const TLibraryKind &kind, const QByteArray &title);
    void OpenFavourites(const QByteArray &path, const QByteArray &name = {});
    void ShowFavourites();
    void ShowRoom();
    // The catalogue index of line k of the list shown; -1 for none.
    qint32 CatalogueIndex(qint32 k) const;
    // The line of the list shown of catalogue index i; -1 when not shown.
    qint32 ShownLine(qint32 i) const;
    const TMusicListType &ListOf(const TLibraryKind &kind) const;
    QList<QByteArray> PlayerNames() const;
    void ShowPlayers();

    TDisplayState &m_display;
    const TCatalogue &m_catalogue;
    TSinks m_sinks;
    TMenuState m_menuState = TMenuState::Top;
    QByteArray m_filterTag;
    TPath m_browsePath{ -1, -1, -1 };
    TPath m_playingPath{ -1, -1, -1 };
    QList<QByteArray> m_topMenu;
    QList<QByteArray> m_itemNames;
    TFetch m_songs; // of the opened playlist, artist, album or genre
    QList<TLetter> m_letters; // of the long list open
    int m_letter = -1; // the letter whose entries are shown; -1: all, or the letters
    TFavouritesBrowser m_favourites;
    QList<TRoomAction> m_roomActions; // of "This room" as shown
};
