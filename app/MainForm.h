#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QHostAddress>
#include <QLocale>
#include <QStringList>
#include <QWidget>

#include "app/Options.h"
#include "app/Settings.h"
#include "bridge/PlayerListing.h"
#include "slimlink/SlimLink.h"
#include "wire/Ports.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TBindings;
class TBrowseMenu;
class TCatalogue;
class TClient;
class TDisplayState;
class TRoom;
class TServerFinder;
struct TFindResult;
class TRooms;
class TTransport;
struct TFetchStep;
struct TLibraryKind;

// The main window: the hub of the bridge. Its named methods are what the
// window's controls, the link and the panel service call; each hands the work
// to the home of the state it concerns:
//   TSlimLink    the connection to the music server (slimlink/)
//   TCatalogue   the library lists and their page loop (slimlink/)
//   TPlayerListing the server's players, which one the default room follows,
//                and the players that come and go (bridge/)
//   TClient      the panel service and what the panels show (panel/)
//   TRooms       one room per player that panels were moved to, and the
//                default room the others are in: each with its display, its
//                now-playing mirror, browse menu and buttons (bridge/)
// A panel event is handled by the room of the panel it came from.
class TMainForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int MaxLogLines = 201;
    static constexpr quint16 DefaultSlimPort = Wire::ServerCliPort;

    // args: the command-line arguments after the program name.
    explicit TMainForm(const QStringList &args, const TBridgeSettings &settings = {},
            QWidget *parent = nullptr);
    ~TMainForm() override;

    // ---- start-up, window and activity log ----
    void FormShow(); // runs once, when the window is first shown
    void FormDestroy();
    void AddLog(const QByteArray &message);
    // Puts the log lines waiting for the window into it now.
    void FlushLog();
    void PanelCountChanged(const QByteArray &peer);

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

    // ---- reply routing, players, now playing ----
    void HandleResponse(const QByteArray &line);
    void SqueezeboxesChange();
    void SelectPlayer();

    // ---- panel events: transport ----
    void PlayPause();
    void StopPlayback();
    void NextTrack();
    void PrevTrack();
    void FastForwardPress();
    void FastForwardRelease();
    void RewindPress();
    void RewindRelease();
    void RepeatChanged(qint32 mode);
    void ShuffleChanged(qint32 mode);
    void VolumeChanged(qint32 level);

    // ---- panel events: browse menu ----
    void MenuSelect(qint32 k);
    void MenuBack();
    void ShowTopMenu();

    // ---- the homes, for the window's own use and for tests ----
    const QByteArray &PlayerId() const { return m_playerId; }
    const TOptions &Options() const { return m_options; }
    const TBridgeSettings &Settings() const { return m_settings; }
    const TSlimLink &Link() const { return *m_link; }
    TClient &Panel() { return *m_panel; }
    const TCatalogue &Catalogue() const { return *m_catalogue; }
    const TPlayers &Players() const { return m_listing->Players(); }
    // The default room's display, browse menu and buttons.
    const TDisplayState &Display() const;
    const TBrowseMenu &Browse() const;
    const TTransport &Transport() const;
    // The room a player's panels are in, other than the default one; null
    // when no panel was moved to that player.
    const TRoom *RoomOf(const QByteArray &playerId) const;

    // ---- controls ----
    QLabel *const Label4;
    QLineEdit *const UserName;
    QLabel *const Label5;
    QLineEdit *const Password;
    QLabel *const Label2;
    QLineEdit *const IPAddress;
    QPushButton *const Connect;
    QLabel *const Label3;
    QLabel *const NoOfClients;
    QLabel *const Label1;
    QComboBox *const Squeezeboxes;
    QPlainTextEdit *const Log;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void LayOutControls();
    void ApplyOptions();
    void WireHomes();
    void PanelArrived(const QByteArray &peer);
    void PanelLeft(const QByteArray &peer);
    // The room of the panel whose event is being handled.
    TRoom &EventRoom();
    void ApplyFetch(const TLibraryKind &kind, const TFetchStep &step);
    void ApplySongFetch(TRoom &room, const TLibraryKind &kind, const TFetchStep &step);
    void HandleInfo(QByteArray &rest, QByteArray &token);
    void HandlePlaylists(QByteArray &rest, QByteArray &token);
    void HandleSongs(QByteArray &rest);
    // The players that the server lists, that come and go.
    void WirePlayers();
    void SelectListed(const QByteArray &id);
    void PlayersChanged();
    void ShowPlayerNames();
    void ChoosePlayer(qint32 index);
    // The room a panel belongs to by its binding; null: the default room.
    TDisplayState *DisplayFor(const QByteArray &peer);
    void ServerSearchDone(const TFindResult &result);

    TBridgeSettings m_settings;
    TOptions m_options;
    QStringList m_args;
    QLocale m_locale;
    QString m_timeFormat;
    // Log lines waiting for the window: it takes them a few times a second,
    // so that a burst of lines costs one layout instead of one each.
    QStringList m_pendingLog;
    QTimer *m_logTimer;
    // After the link came back: panels still waiting for their room's state
    // are given what there is.
    QTimer *m_releaseTimer;
    bool m_shown = false;
    QByteArray m_playerId;

    std::unique_ptr<TPlayerListing> m_listing;
    std::unique_ptr<TSlimLink> m_link;
    std::unique_ptr<TCatalogue> m_catalogue;
    std::unique_ptr<TClient> m_panel;
    std::unique_ptr<TRooms> m_rooms;
    std::unique_ptr<TBindings> m_bindings;
    std::unique_ptr<TServerFinder> m_finder;
    bool m_addressFound = false; // the address box holds what the search found
    quint16 m_foundPort = DefaultSlimPort; // and this is its command-line port
};
