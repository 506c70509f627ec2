#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>

#include "bridge/Room.h"

class TClient;
class TNowPlaying;
class TPanelConnection;
struct TLibraryKind;

// The rooms and what they are made of: the default room, which panels start in
// and which follows the player chosen in the window; a room for each player a
// panel was moved or bound to; one mirror per player that a room shows, shared
// by all the rooms that show it; and a browse menu per panel. It also tells
// which menu a reply about songs belongs to: the server answers each request
// once, in order, with the request's words in front.
class TRooms : public QObject
{
    Q_OBJECT
public:
    struct TSinks : TRoomSinks
    {
        // A panel chose the player at this index in its Players menu.
        std::function<void(TPanelConnection *panel, qint32 index)> ChoosePlayer;
        // The server has favourites.
        std::function<bool()> HasFavourites;
        // A favourite was asked to play in room.
        std::function<void(TRoom &room, const QByteArray &name)> FavouritePlayed;
        // The entries of a room's "This room" list, and that list opened.
        std::function<QList<TRoomAction>(TRoom &room)> RoomActions;
        std::function<void(TRoom &room)> RoomOpened;
    };

    TRooms(TClient &panel, const TCatalogue &catalogue, const TSinks &sinks,
            const TRoomSettings &settings);
    ~TRooms() override;

    TRoom &Default() { return *m_rooms.front(); }
    const TRoom &Default() const { return *m_rooms.front(); }
    // The default room follows this player from now on; its mirror starts
    // afresh (it is asked about the player next).
    void SetDefaultPlayer(const QByteArray &playerId);
    // The room kept for a player (not the default room), or null.
    TRoom *Find(const QByteArray &playerId) const;
    // The room for a player, opened when there is none. A player that no
    // room showed yet is asked for everything its panels show.
    TRoom &Open(const QByteArray &playerId);
    // Closes a player's room; its panels go back to the default room.
    void Close(const QByteArray &playerId);
    // Every room, the default one first.
    QList<TRoom *> All() const;

    // The mirror of a player a room shows, or null.
    TNowPlaying *Mirror(const QByteArray &playerId) const;
    QList<TNowPlaying *> Mirrors() const;
    // The rooms that show a player.
    QList<TRoom *> RoomsOf(const TNowPlaying *player) const;

    // A panel greeted: its menu starts as its room's stands. A panel gone.
    void PanelArrived(TPanelConnection *panel);
    void PanelLeft(TPanelConnection *panel);
    // The room of a panel, and its menu; for no panel, the default room and
    // its own menu.
    TRoom &RoomOf(const TPanelConnection *panel);
    TBrowseMenu &MenuOf(const TPanelConnection *panel);
    // The panels in a room, in the order they came.
    QList<TPanelConnection *> PanelsIn(const TRoom &room) const;
    // Moves a panel to room: it is sent the room's whole state, and its menu
    // stands where the room's does.
    void MovePanel(TPanelConnection *panel, TRoom &room);
    // Every panel of the room at the top menu, and the panels that join it later.
    void ShowTopMenu(TRoom &room);
    // Every menu: each panel's and each room's own.
    QList<TBrowseMenu *> Menus() const;

    // The default room's menu as its newest panel has it; the room's own when
    // it has no panel.
    TBrowseMenu &DefaultMenu();
    // The menu whose request a reply about songs answers: rest is the reply
    // after its routing words. The default menu when none asked; null when
    // the panel that asked has gone or moved.
    TBrowseMenu *ForSongReply(const TLibraryKind &kind, const QByteArray &rest);
    // The menu that asked for a page of favourites (rest: what follows
    // "favorites items "); null when none did, or it has gone.
    TBrowseMenu *ForFavouritesReply(const QByteArray &rest);

signals:
    // What a player plays is newly known: another track is heard, or a whole
    // round of queries about the player was answered (a player followed
    // anew, back on, or the link back).
    void PlayerTrackKnown(TNowPlaying *player);
    // A line for the activity log from a player's mirror.
    void Logged(const QByteArray &message);

private:
    struct TSession
    {
        TPanelConnection *Panel;
        TRoom *Room;
        std::unique_ptr<TBrowseMenu> Browse;
    };

    TRoom *Add(TDisplayGroup &display);
    TRoom *RoomOfDisplay(const TDisplayGroup *display) const;
    TBrowseMenu::TSinks MenuSinks(TPanelConnection *panel, TRoom *room);
    TNowPlaying &MirrorFor(const QByteArray &playerId, bool *created);
    void DropUnusedMirrors();
    void NoteRequest(const TBrowseMenu *menu, const QByteArray &line);
    void ForgetRequests(const TBrowseMenu *menu);
    void PlayingIndex(const TNowPlaying *player, const QByteArray &value);
    void Fresh(const TNowPlaying *player);
    TSession *SessionOf(const TPanelConnection *panel) const;

    // What a menu asked for, by the words that open the request.
    enum class TAsk { Songs, Tracks, Favourites };
    struct TRequest
    {
        QList<QByteArray> Words; // after "songs", "playlists tracks" or "favorites items"
        TAsk Ask;
        const TBrowseMenu *Menu;
    };
    TBrowseMenu *TakeRequest(TAsk ask, const QByteArray &rest, bool *asked);

    TClient &m_panel;
    const TCatalogue &m_catalogue;
    TSinks m_sinks;
    TRoomSettings m_settings;
    std::map<QByteArray, std::unique_ptr<TNowPlaying>> m_mirrors; // by player id
    std::vector<std::unique_ptr<TRoom>> m_rooms; // the default room first
    std::vector<std::unique_ptr<TSession>> m_sessions; // in the order the panels came
    QList<TRequest> m_requests; // song requests not yet answered, oldest first
};
