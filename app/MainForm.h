#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QStringList>
#include <QWidget>

#include "app/Options.h"
#include "bridge/Bridge.h"
#include "slimlink/Players.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TBrowseMenu;
class TCatalogue;
class TClient;
class TDisplayState;
class TPlayers;
class TRoom;
class TSlimLink;
class TTransport;

// The main window: its controls and the activity log, over the bridge that
// does the work (TBridge, which runs without a window in the service). Its
// named methods are the controls' handlers and one-line hand-overs to the
// bridge; what the bridge tells (the link up or down, the players, the panel
// count, the log) the controls show.
class TMainForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int MaxLogLines = 201;
    static constexpr quint16 DefaultSlimPort = TBridge::DefaultSlimPort;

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
    void PanelCountChanged(int count);

    // ---- music-server link ----
    void ConnectClick();
    void ConnectTimerTimer();
    void ScheduleReconnect();
    void SlimClientSocketConnected();
    void SlimClientSocketDisconnected();
    void ReadSocketTimer();
    void SendCommand(const QByteArray &line);
    void Login();
    void Delay(double seconds, const std::function<bool()> &until = {});

    // ---- reply routing, players ----
    void HandleResponse(const QByteArray &line);
    void SqueezeboxesChange();
    void SelectPlayer();

    // ---- panel events that come from no panel: the default room ----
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
    void MenuSelect(qint32 k);
    void MenuBack();
    void ShowTopMenu();

    // ---- the bridge's homes, for the window's own use and for tests ----
    TBridge &Bridge() { return *m_bridge; }
    const QByteArray &PlayerId() const { return m_bridge->PlayerId(); }
    const TOptions &Options() const { return m_bridge->Options(); }
    const TBridgeSettings &Settings() const { return m_bridge->Settings(); }
    const TSlimLink &Link() const { return m_bridge->Link(); }
    TClient &Panel() { return m_bridge->Panel(); }
    const TCatalogue &Catalogue() const { return m_bridge->Catalogue(); }
    const TPlayers &Players() const { return m_bridge->Players(); }
    // The default room's display, browse menu and buttons.
    const TDisplayState &Display() const { return m_bridge->Display(); }
    const TBrowseMenu &Browse() const { return m_bridge->Browse(); }
    const TTransport &Transport() const { return m_bridge->Transport(); }
    // The room kept for a player, other than the default one; null when no
    // panel was moved to that player.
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
    void WireBridge();
    void ShowLog(const QString &time, const QByteArray &message);
    void ShowLink(bool up);
    void ShowPlayerNames();
    void ShowDefaultPlayer(const QByteArray &playerId);

    std::unique_ptr<TBridge> m_bridge;
    // Log lines waiting for the window: it takes them a few times a second,
    // so that a burst of lines costs one layout instead of one each.
    QStringList m_pendingLog;
    QTimer *m_logTimer;
    bool m_shown = false;
};
