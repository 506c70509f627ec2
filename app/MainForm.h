#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QLocale>
#include <QStringList>
#include <QWidget>

#include "app/Options.h"
#include "slimlink/SlimLink.h"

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
class TNowPlaying;
class TTransport;
struct TFetchStep;
struct TLibraryKind;

// What the program, the service and the tests set before the window is shown.
struct TBridgeSettings
{
    quint16 PanelPort = 20030; // the panels' TCP and UDP port
    double StopTurnSeconds = 100.0; // one turn of the panel service's wait for panels to leave
    bool ShowWindowLog = true; // false: the activity log goes to standard output only
    // The login password when "/Password" is not given (from --password-file
    // or MORVANE_PASSWORD); the Password box comes after it.
    QByteArray Password;
    double SelectionPauseSeconds = 2.0; // the wait after a player's queries
    int StopCheckMs = 1000; // after "playlist stop": how long a track change may take
    int SeekIntervalMs = 500; // one fast-forward or rewind step this often
    TLinkSettings Link;
};

// The main window: the hub of the bridge. Its named methods are what the
// window's controls, the link and the panel service call; each hands the work
// to the home of the state it concerns:
//   TSlimLink    the connection to the music server (slimlink/)
//   TCatalogue   the library lists and their page loop (slimlink/)
//   TNowPlaying  the current player's state on the panels (slimlink/)
//   TClient      the panel service and what the panels show (panel/)
//   TBrowseMenu  the browse menu and its highlight (bridge/)
//   TTransport   the transport buttons (bridge/)
class TMainForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int MaxLogLines = 201;
    static constexpr quint16 DefaultSlimPort = 9090;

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
    const TDisplayState &Display() const;
    const TCatalogue &Catalogue() const { return *m_catalogue; }
    const TBrowseMenu &Browse() const { return *m_browse; }
    const TTransport &Transport() const { return *m_transport; }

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
    void ApplyFetch(const TLibraryKind &kind, const TFetchStep &step);
    void HandleInfo(QByteArray &rest, QByteArray &token);
    void HandlePlaylists(QByteArray &rest, QByteArray &token);
    void HandleSongs(QByteArray &rest);
    void ToPlayer(const QByteArray &suffix);

    TBridgeSettings m_settings;
    TOptions m_options;
    QStringList m_args;
    QLocale m_locale;
    QString m_timeFormat;
    // Log lines waiting for the window: it takes them a few times a second,
    // so that a burst of lines costs one layout instead of one each.
    QStringList m_pendingLog;
    QTimer *m_logTimer;
    bool m_shown = false;
    QByteArray m_playerId;

    std::unique_ptr<TSlimLink> m_link;
    std::unique_ptr<TCatalogue> m_catalogue;
    std::unique_ptr<TClient> m_panel;
    std::unique_ptr<TNowPlaying> m_nowPlaying;
    std::unique_ptr<TBrowseMenu> m_browse;
    std::unique_ptr<TTransport> m_transport;
};
