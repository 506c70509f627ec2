#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include "bridge/BridgeSettings.h"

class TActivityLog;
class TPlayerStatuses;
struct TRoomAction;
class TBindings;
class TBrowseMenu;
class TCatalogue;
class TClient;
class TCoverFeed;
class TDisplayGroup;
class TDisplayState;
class TPanelConnection;
class TPlayerListing;
class TPlayers;
class TRoom;
class TRooms;
class TServerFinder;
class TSlimLink;
class TTransport;
struct TFetchStep;
struct TFindResult;
struct TLibraryKind;

// The bridge without a window: the link to the music server and the routing
// of its lines, the catalogue, the players, the panel service, the rooms and
// the bindings. The window (or the service, without one) starts it, types
// into it what a person typed in the window's boxes, and shows what its
// signals tell. Every panel event is handled in the room of the panel it came
// from, with that panel's own browse menu.
class TBridge : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultSlimPort = Wire::ServerCliPort;
    // A favourite asked to play that has not started by then is said not to.
    static constexpr int FavouriteStartMs = 6000;

    TBridge(const TOptions &options, const TBridgeSettings &settings, QObject *parent = nullptr);
    // "Morvane stopping"; the link is dropped without the disconnected
    // handling, then the panels are told "Disconnected".
    ~TBridge() override;

    // Makes the panel service, the rooms and the bindings, and applies the
    // options: an address given (or the service's connect at start) arms the
    // first attempt. Runs once.
    void Start();
    bool Started() const { return m_started; }

    // What is in the window's boxes; byPerson: typed by a person (not the
    // address the search found).
    void SetTypedAddress(const QByteArray &address, bool byPerson);
    void SetTypedLogin(const QByteArray &user, const QByteArray &password);

    // ---- the activity log ----
    void AddLog(const QByteArray &message);

    // ---- music-server link ----
    void ConnectClick();
    void ConnectTimerTimer();
    void ScheduleReconnect();
    void SlimClientSocketConnected();
    void SlimServerAnswered();
    void SlimClientSocketDisconnected();
    void ReadSocketTimer();
    void SendCommand(const QByteArray &line);
    void Login();
    void Delay(double seconds, const std::function<bool()> &until = {});

    // ---- reply routing, players ----
    void HandleResponse(const QByteArray &line);
    // The default room follows this player (the window's player box).
    void ChooseDefaultPlayer(const QByteArray &playerId);
    void SelectPlayer();

    // ---- panel events: a null panel is none (the default room, its own menu) ----
    void PlayPause(TPanelConnection *panel = nullptr);
    void StopPlayback(TPanelConnection *panel = nullptr);
    void NextTrack(TPanelConnection *panel = nullptr);
    void PrevTrack(TPanelConnection *panel = nullptr);
    void FastForwardPress(TPanelConnection *panel = nullptr);
    void FastForwardRelease(TPanelConnection *panel = nullptr);
    void RewindPress(TPanelConnection *panel = nullptr);
    void RewindRelease(TPanelConnection *panel = nullptr);
    void RepeatChanged(TPanelConnection *panel, qint32 mode);
    void ShuffleChanged(TPanelConnection *panel, qint32 mode);
    void VolumeChanged(TPanelConnection *panel, qint32 level);
    void MenuSelect(TPanelConnection *panel, qint32 k);
    void MenuBack(TPanelConnection *panel = nullptr);
    // Every panel of the default room at the top menu.
    void ShowTopMenu();

    // ---- the homes ----
    const QByteArray &PlayerId() const { return m_playerId; }
    const TOptions &Options() const { return m_options; }
    const TBridgeSettings &Settings() const { return m_settings; }
    const TSlimLink &Link() const { return *m_link; }
    TClient &Panel() { return *m_panel; }
    const TCatalogue &Catalogue() const { return *m_catalogue; }
    const TPlayers &Players() const;
    TRooms &Rooms() { return *m_rooms; }
    const TRooms &Rooms() const { return *m_rooms; }
    // The default room's display and browse menu as its newest panel has
    // them; the room's own when it has no panel.
    const TDisplayState &Display() const;
    const TBrowseMenu &Browse() const;
    const TTransport &Transport() const;

signals:
    // A line of the activity log (it went to standard output already).
    void Logged(const QString &time, const QByteArray &message);
    // The link is up (counted so) or down: the connect button's caption.
    void LinkChanged(bool up);
    // The server found on the network, and its address once it is given up.
    void AddressFound(const QByteArray &address);
    void AddressForgotten();
    // The server's players: one listed, one forgotten, a name changed.
    void PlayerListed(const QByteArray &playerId);
    void PlayerForgotten(const QByteArray &playerId);
    void PlayersChanged();
    // The listing chose the player the default room follows.
    void DefaultPlayerChosen(const QByteArray &playerId);
    void PanelCountChanged(int count);
    // An error of the panel service that no caller could take.
    void ServiceError(const QString &message);

private:
    void WireLink();
    void WirePanels();
    void WirePlayers();
    void ServerSearchDone(const TFindResult &result);
    void PanelArrived(TPanelConnection *panel);
    void PanelLeft(TPanelConnection *panel);
    void ApplyFetch(const TLibraryKind &kind, const TFetchStep &step);
    void ApplySongFetch(TBrowseMenu *menu, const TLibraryKind &kind, const TFetchStep &step);
    void HandleInfo(QByteArray &rest, QByteArray &token);
    void HandlePlaylists(QByteArray &rest, QByteArray &token);
    void HandleSongs(QByteArray &rest);
    void SelectListed(const QByteArray &id);
    void NotePlayersChanged();
    void ChoosePlayer(TPanelConnection *panel, qint32 index);
    void PlayerOff(const QByteArray &id, const QByteArray &name);
    void PlayerBack(const QByteArray &id);
    void PlayerForgottenByServer(const QByteArray &id);
    // ---- power, sleep, groups, favourites ----
    void PowerChanged(const QByteArray &id, bool on);
    void GroupsChanged();
    // A menu on show that follows the players, the favourites or a room's
    // state shows it again when it changed.
    void RefreshMenus();
    QList<QByteArray> PlayerNamesWithGroups() const;
    QList<TRoomAction> RoomActions(TRoom &room) const;
    void RoomOpened(TRoom &room);
    void HandleFavourites(QByteArray &rest);
    void AskFavourites();
    void WatchFavourite(TRoom &room, const QByteArray &name);
    // Lines of a group's master that the other players of the group follow.
    void PassToFollowers(const QByteArray &master, const QByteArray &rest);
    // The room a panel is greeted in by its binding; null: the default room.
    TDisplayGroup *RoomFor(const QByteArray &peer);
    TRoom &RoomOf(TPanelConnection *panel);

    TBridgeSettings m_settings;
    TOptions m_options;
    QByteArray m_playerId;
    QByteArray m_typedAddress;
    QByteArray m_typedUser;
    QByteArray m_typedPassword;
    bool m_addressFound = false; // the typed address is what the search found
    quint16 m_foundPort = DefaultSlimPort; // and this is its command-line port
    quint16 m_foundWebPort = 0; // and its web port
    bool m_started = false;

    std::unique_ptr<TActivityLog> m_log;
    std::unique_ptr<TPlayerListing> m_listing;
    std::unique_ptr<TSlimLink> m_link;
    std::unique_ptr<TCatalogue> m_catalogue;
    std::unique_ptr<TServerFinder> m_finder;
    std::unique_ptr<TClient> m_panel;
    std::unique_ptr<TRooms> m_rooms;
    std::unique_ptr<TBindings> m_bindings;
    std::unique_ptr<TPlayerStatuses> m_statuses;
    qint32 m_favourites = 0; // the server's favourites at the top level
    // A favourite asked to play, by player: counted so that a watch whose
    // favourite started (or was replaced) says nothing.
    std::map<QByteArray, quint64> m_favouriteWatch;
    std::unique_ptr<TCoverFeed> m_covers; // with --art only
    // After the link came back: panels still waiting for their room's state
    // are given what there is.
    QTimer m_releaseTimer;
};
