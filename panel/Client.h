#pragma once

#include <functional>
#include <type_traits>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class TDiscoveryResponder;
class TPanelConnection;

// The panel service: the one copy of what every connected panel shows, the TCP
// server panels connect to (port 20030) and the UDP discovery responder.
// Every Set operation stores its value and at once sends the matching display
// line to every connected panel, even when the value did not change.
// Texts are Windows-1252 bytes, one byte per character.
//
// (Public interface fixed; private members are the implementer's.)
class TClient : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 20030;

    // port: TCP and UDP port (tests use a free one). Nothing listens until StartService.
    explicit TClient(quint16 port = DefaultPort, QObject *parent = nullptr);
    // Tells every panel "Disconnected", closes both servers; no event handler runs
    // once destruction has begun.
    ~TClient() override;

    // --- display state (read directly by the window) ---
    QList<QByteArray> Items; // the list on the panels' screens
    qint32 ButtonState = 4095;
    QByteArray ListTitle;
    QByteArray Title;
    QByteArray Artist;
    QByteArray Album;
    qint32 Volume = 0;
    qint32 RepeatMode = 0;
    qint32 ShuffleMode = 0;
    qint32 Duration = 0; // ms
    qint32 Elapsed = 0; // ms
    qint32 PlayState = 0; // 0 stopped, 1 playing, 2 paused

    // --- events: at most one handler each; an empty one is skipped ---
    std::function<void()> OnPlay, OnStop, OnNext, OnPrev, OnFFPress, OnFFRelease, OnFRPress,
            OnFRRelease;
    std::function<void(qint32)> OnRepeat, OnShuffle, OnVolume, OnListSelect;
    qint32 SelectedIndex = 0;
    std::function<void()> OnMenu, OnClientReady;
    std::function<void(const QByteArray &peer)> OnPanelDisconnected, OnPanelConnected;

    QByteArray LastDisconnectIP;
    QByteArray LastConnectIP;
    QByteArray ServerName;
    qint32 DisplayFlags = 0;
    qint32 ClientCount = 0;
    qint32 HighlightLine = 0;

    // The wait that keeps the window's events running (the window's Delay);
    // StopService waits with it, and the wait ends early once until() is true.
    // Default: a plain event-processing wait.
    std::function<void(double seconds, const std::function<bool()> &until)> Delay;
    // Length of one StopService turn in seconds (100); tests shorten it.
    double StopTurnSeconds = 100.0;

    // --- Set operations ---
    void SetTitle(const QByteArray &text);
    void SetArtist(const QByteArray &text);
    void SetAlbum(const QByteArray &text);
    void SetListTitle(const QByteArray &text);
    void SendTrackText();
    void SetButtonState(qint32 mask);
    void SetRepeat(qint32 mode);
    void SetShuffle(qint32 mode);
    void SendMode();
    void SetPlayState(qint32 state);
    void SetElapsed(qint32 ms);
    void SetDuration(qint32 ms);
    void SendTrackInfo();
    void SetVolume(qint32 level);
    void SetList(const QList<QByteArray> &items);
    void SetHighlightLine(qint32 line);
    // Position of the first entry of Items equal to text without regard to letter
    // case, or -1.
    qint32 IndexOfItem(const QByteArray &text) const;

    // Sends one line (CR LF added) to every connected panel; never waits. A panel
    // that has stopped reading (over 1 MiB unsent) is ended like a broken connection.
    void Broadcast(const QByteArray &line);

    // Dispatches one panel command line: the local effect, then the event.
    // An invalid number throws TParseError (the caller ends that connection).
    void HandlePanelCommand(const QByteArray &line);

    // Opens the discovery responder, then the TCP server. Throws std::runtime_error
    // with the system's message when a socket cannot be opened.
    void StartService();
    // "Disconnected" to every panel, responder closed, up to five turns while panels
    // stay connected, then every connection closed with its disconnect handled.
    // Events run during the turns; if StartService opens the service again meanwhile,
    // this stop ends there and leaves it open.
    void StopService();
    bool IsListening() const;
    quint16 Port() const;

    // An error with no caller to take it: the discovery responder could not be
    // opened again after its restart (it then stays closed until StartService).
    // The window shows it; without a handler it goes to the warning log.
    std::function<void(const QString &message)> OnError;

    // Number of StopService turns at most.
    static constexpr int MaxStopTurns = 5;

private:
    // Outgoing lines. Every line leaves with CR LF; a CR or LF inside a field is
    // written as a blank, so that no text can start a display line of its own.
    static QByteArray Framed(const QByteArray &line);
    void SendLine(TPanelConnection *conn, const QByteArray &line);
    void Send(TPanelConnection *conn, const QByteArray &bytes);
    void ReplayList(TPanelConnection *conn);
    // The list, the button state, the status, the track text and the track info.
    void SendWholeState(TPanelConnection *conn);
    void SendStatus(TPanelConnection *conn);
    void SendArt(TPanelConnection *conn, const QByteArray &stream);

    // Panel connections. Each one's events are handled on the event loop one at
    // a time, in order: the greeting, each line, then the disconnect.
    void PanelAccept();
    void QueueServe(TPanelConnection *conn);
    void PanelStep(TPanelConnection *conn);
    void PanelConnect(TPanelConnection *conn);
    void PanelExecute(TPanelConnection *conn, const QByteArray &line);
    void PanelDisconnect(TPanelConnection *conn);
    void EndConnection(TPanelConnection *conn);
    void CloseServer(bool handleEvents);
    void WaitTurn(double seconds, quint64 starts);
    void ReportError(const QString &message);

    // Runs the event's handler, if any; none runs once destruction has begun.
    template <typename... Args>
    void Raise(const std::function<void(Args...)> &event, std::type_identity_t<Args>... args);

    QTcpServer *TcpServer = nullptr;
    TDiscoveryResponder *UdpServer = nullptr;
    QList<TPanelConnection *> m_connections; // accepted, disconnect not yet handled
    QByteArray m_artStream; // picture bytes of the Art message; nothing fills it
    quint16 m_port;
    quint64 m_starts = 0; // StartService calls that opened the responder
    bool m_destroying = false;
    bool m_down = false; // told "Disconnected"; not yet started again
};

template <typename... Args>
void TClient::Raise(const std::function<void(Args...)> &event, std::type_identity_t<Args>... args)
{
    if (m_destroying || !event)
        return;
    const auto handler = event; // the handler may replace the slot while it runs
    handler(args...);
}
