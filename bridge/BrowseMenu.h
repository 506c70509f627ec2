#pragma once

#include <array>
#include <functional>

#include <QByteArray>
#include <QList>

#include "slimlink/Catalogue.h"

class TDisplayState;

// Where a panel's browse menu stands: what its list shows, and so what a
// selection means.
enum class TMenuState {
    Top, // Playlist, Artist, Album, Genre (and Players)
    Playlists,
    PlaylistTracks,
    Artists,
    ArtistSongs,
    Albums,
    AlbumSongs,
    Genres,
    GenreSongs,
    Players, // the server's players: a choice moves the panel to that room
};

// The browse menu of one panel (or of a room, for events that come from no
// panel): the top menu, the four catalogue lists, their songs, and the
// highlight of what is playing. Selections are read by the menu state; what
// the panel shows follows from it. It owns the list on screen, the menu state,
// the filter, both paths and the highlight; it writes them to its display.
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
    // plain object that the tests drive without a bridge.)
    struct TSinks
    {
        std::function<void(const QByteArray &line)> Send; // a command to the server
        std::function<QByteArray()> PlayerId; // the player loads go to
        // The server's players by name, in index order; with more than one the
        // top menu offers them.
        std::function<QList<QByteArray>()> PlayerNames;
        // The index of a player in that list, or -1.
        std::function<qint32(const QByteArray &playerId)> PlayerIndex;
        // The panel chose the player at this index.
        std::function<void(qint32 index)> ChoosePlayer;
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
    // Sends a request about the menu's lists (a page of its songs).
    void Request(const QByteArray &line) { m_sinks.Send(line); }
    // The players came or went: a players' list or a top menu on show follows.
    void PlayersChanged();

    TMenuState MenuState() const { return m_menuState; }
    TDisplayState &Display() const { return m_display; }
    const QByteArray &FilterTag() const { return m_filterTag; }
    const TPath &BrowsePath() const { return m_browsePath; }
    const TPath &PlayingPath() const { return m_playingPath; }
    const TMusicListType &Songs() const { return m_songs.List(); }
    qint32 SongCount() const { return m_songs.Total(); }

private:
    void CompleteList(const TLibraryKind &kind);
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
};
