#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QLocale>
#include <QStringList>
#include <QWidget>

#include "app/Options.h"
#include "slimlink/LineBuffer.h"
#include "slimlink/MusicList.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTcpSocket;
class QTimer;
class TClient;
struct TLibraryKind;

// The browse path and the path of what was last loaded for playing: menu entry,
// list entry, item. Process-wide; all -1 once the window is first shown.
extern qint32 PlayingPath[3];
extern qint32 BrowsePath[3];

// The main window: owner and hub of the bridge. It owns the music-server link,
// the panel service, the catalogue lists and all bridge state. Its members that
// belong to a subsystem are defined in that subsystem's folder:
//   app/       start-up, window, options, activity log
//   slimlink/  link and polling, reply routing and now-playing, library fetch
//   bridge/    transport buttons and the browse menu
class TMainForm : public QWidget
{
    Q_OBJECT
public:
    // args: the command-line arguments after the program name.
    explicit TMainForm(const QStringList &args, QWidget *parent = nullptr);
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
    // until: when given, the wait also ends as soon as it is true.
    void Delay(double seconds, const std::function<bool()> &until = {});

    // ---- reply routing, players, now playing ----
    void HandleResponse(const QByteArray &line);
    void SqueezeboxesChange();
    void SelectPlayer();

    // ---- transport control ----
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

    // ---- browse menu ----
    void MenuSelect(qint32 k);
    void MenuBack();
    void ShowTopMenu();
    void ShowItemList(const TMusicListType &list);
    void UpdateHighlight(int level);

    // ---- bridge state ----
    QByteArray PlayerId;
    QByteArray OptUserName;
    QByteArray OptPassword;
    QByteArray OptServerIP;
    QByteArray OptServerPort;
    bool Paused = false;
    int MenuState = 0;
    qint32 ArtistCount = 0;
    qint32 AlbumCount = 0;
    qint32 PlaylistCount = 0;
    qint32 GenreCount = 0;
    qint32 SongCount = 0;
    bool Connected = false;
    QByteArray FilterTag;
    std::unique_ptr<TClient> Panel;
    std::unique_ptr<QList<QByteArray>> TopMenu;
    std::unique_ptr<QList<QByteArray>> ItemNames;
    std::unique_ptr<TMusicListType> Artists;
    std::unique_ptr<TMusicListType> Albums;
    std::unique_ptr<TMusicListType> Genres;
    std::unique_ptr<TMusicListType> Playlists;
    std::unique_ptr<TMusicListType> Songs;

    // ---- controls ----
    QLabel *Label4 = nullptr;
    QLineEdit *UserName = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *Password = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *IPAddress = nullptr;
    QPushButton *Connect = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *NoOfClients = nullptr;
    QLabel *Label1 = nullptr;
    QComboBox *Squeezeboxes = nullptr;
    QPlainTextEdit *Log = nullptr;

    // ---- link members ----
    QTcpSocket *SlimClientSocket = nullptr;
    QTimer *ConnectTimer = nullptr;
    QTimer *ReadSocket = nullptr;
    // Steps through the track while fast-forward or rewind is held.
    QTimer *SeekTimer = nullptr;

    // ---- settings that tests and service mode change before FormShow ----
    quint16 PanelPort; // the panels' TCP and UDP port, 20030
    double StopTurnSeconds = 100.0; // one turn of the panel service's stop wait
    bool ShowWindowLog = true; // false: the activity log goes to standard output only
    int ReconnectMs = 30000; // the pace of automatic connection attempts
    int ConnectTimeoutMs = 10000; // an attempt that has not connected by then has failed
    int AnswerWaitMs = 10000; // "player count ?" unanswered this long is reported
    int IdleProbeMs = 30000; // a server silent this long is asked "version ?" ...
    int IdleLossMs = 15000; // ... and counted as lost when this much more passes in silence
    int StopCheckMs = 1000; // after "playlist stop": how long a track change may take

    static constexpr int MaxLogLines = 201;
    static constexpr int SeekStepSeconds = 5; // one step while FF or FR is held ...
    static constexpr int SeekIntervalMs = 500; // ... this often, ...
    static constexpr int SeekEndMarginMs = 12000; // ... never closer to a track's end
    static constexpr quint16 DefaultSlimPort = 9090;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateControls();
    void ApplyOptions();
    // The one path by which received lines are taken and handled: the poll,
    // the socket's ready signal and the waits of Delay all come here.
    void TakeLines();
    void QueueTakeLines();
    void ReadAvailable();
    void ReportDroppedLine();
    void ConnectFailed();
    void AttemptTimedOut();
    void SlimClientSocketError();
    void IdleTimerTimer();
    void AnswerTimerTimer();
    void StopWatching();
    void NoteFirstAnswer(const QByteArray &line);
    void ExplainClose();
    QByteArray LoginUser() const;
    void PanelArrived(const QByteArray &peer);
    void PanelLeft(const QByteArray &peer);
    void HandlePlayerLine(QByteArray &rest, QByteArray &token);
    void HandlePlaylistLine(QByteArray &rest, QByteArray &token);
    void AskElapsed();
    void AskAboutTrack();
    void NewSong(const QByteArray &key);
    void StopCheckTimerTimer();
    void SeekTimerTimer();
    void StopSeeking();
    // library catalogue
    void HandleInfo(QByteArray &rest, QByteArray &token);
    void HandleCatalogueTotal(const TLibraryKind &kind, const QByteArray &value);
    void HandlePlaylists(QByteArray &rest, QByteArray &token);
    void HandleSongs(QByteArray &rest);
    void HandleCount(const TLibraryKind &kind, const QByteArray &rest);
    void HandlePage(const TLibraryKind &kind, const QByteArray &rest);
    TMusicListType &ListOf(const TLibraryKind &kind);
    qint32 &TotalOf(const TLibraryKind &kind);
    void SendPageRequest(const TLibraryKind &kind, qint32 from, qint32 count, bool first);
    void CompleteList(const TLibraryKind &kind);
    bool Browsing(const TLibraryKind &kind) const;
    void LoadAndStart(const TMusicListType &list, const QByteArray &loadText, qint32 k);

    TOptions m_options;
    QStringList m_args;
    QLocale m_locale;
    QString m_timeFormat;
    // Log lines waiting for the window: it takes them a few times a second,
    // so that a burst of lines costs one layout instead of one each.
    QStringList m_pendingLog;
    QTimer *m_logTimer = nullptr;
    TLineBuffer m_rx;
    bool m_shown = false;
    bool m_connecting = false; // an attempt is under way
    bool m_peerClosed = false; // the server closed the connection; handled after its lines
    bool m_quitting = false; // the application is quitting: waits end at once
    bool m_loginSent = false; // a login went out on this connection
    bool m_countEchoed = false; // "player count" came back without a value
    bool m_awaitingCount = false; // connected, "player count ?" not yet answered
    bool m_takeQueued = false; // a call of TakeLines is waiting on the event loop
    bool m_probeSent = false; // the silent server was asked "version ?"
    QByteArray m_serverName; // "host port N" of the current or last attempt, for the log
    QTimer *m_attemptTimer = nullptr; // the connection attempt's time limit
    QTimer *m_answerTimer = nullptr; // the wait for the first answer
    QTimer *m_idleTimer = nullptr; // silence on the link
    QTimer *m_stopCheckTimer = nullptr; // a "playlist stop" not followed by a new song
    QByteArray m_lastNewsong; // title and index of the last "playlist newsong"
    int m_stalledPages[6] = {}; // per kind: page replies in a row that added no item
    qint64 m_droppedBytes = 0; // of an over-long line being dropped
    int m_seekStep = 0; // seconds per step while FF (+) or FR (-) is held
    // The player's position as last reported, to the millisecond, and the
    // time since; unknown from a seek or a track change until it is reported.
    bool m_positionKnown = false;
    qint64 m_positionMs = 0;
    QElapsedTimer m_positionAge;
};
