#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "panel/DisplayState.h"
#include "wire/Ports.h"

class QTcpServer;
class TDiscoveryResponder;
class TPanelConnection;

// The handlers of the panel service's events; an empty one is skipped.
struct TClientEvents
{
    std::function<void()> OnPlay, OnStop, OnNext, OnPrev, OnFFPress, OnFFRelease, OnFRPress,
            OnFRRelease, OnMenu, OnClientReady;
    std::function<void(qint32)> OnRepeat, OnShuffle, OnVolume, OnListSelect;
    std::function<void(const QByteArray &peer)> OnPanelDisconnected, OnPanelConnected;
    // An error with no caller to take it: the discovery responder could not be
    // opened again after its restart (it then stays closed until StartService).
    // Without a handler it goes to the warning log.
    std::function<void(const QString &message)> OnError;
};

// The panel service: the TCP server panels connect to (port 20030), the UDP
// discovery responder, the greeting of each panel and the intake of its
// commands, which raises one event per command. What the panels show is kept
// in a display state; its Set operations send to the panels that show it.
class TClient : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = Wire::PanelPort;
    // Number of StopService turns at most.
    static constexpr int MaxStopTurns = 5;

    // The wait that keeps the window's events running (the window's Delay);
    // StopService waits with it, and the wait ends early once until() is true.
    using TDelay = std::function<void(double seconds, const std::function<bool()> &until)>;

    // port: TCP and UDP port (tests use a free one). Nothing listens until StartService.
    explicit TClient(quint16 port = DefaultPort, QObject *parent = nullptr);
    // Tells every panel "Disconnected", closes both servers; no event handler runs
    // once destruction has begun.
    ~TClient() override;

    void SetEvents(TClientEvents events);
    // Default: a plain event-processing wait.
    void SetDelay(TDelay delay);
    // Length of one StopService turn in seconds (100).
    void SetStopTurnSeconds(double seconds);
    // The name discovery replies carry.
    void SetServerName(const QByteArray &name);
    // Sent in every greeting's InitDisplay line.
    void SetDisplayFlags(qint32 flags);

    // What a panel shows unless it is moved to another display: the main one.
    TDisplayState &Display() { return *m_display; }
    const TDisplayState &Display() const { return *m_display; }

    // A display of its own (a room's): its Set operations reach only the
    // panels moved to it. The service owns it.
    TDisplayState *AddDisplay();
    // Moves the display's panels to the main display, each with its whole
    // state, and drops the display.
    void RemoveDisplay(TDisplayState *display);
    // Chooses the display a panel is greeted with, by its address; null or
    // no chooser: the main display.
    void SetDisplayChooser(std::function<TDisplayState *(const QByteArray &peer)> choose);
    // The panels that show display now.
    int PanelsOn(const TDisplayState *display) const;
    // Asks for every greeted panel which display it should show (by its address
    // and the display it shows now); one that changes is sent its new
    // display's whole state.
    void Reassign(
            const std::function<TDisplayState *(const QByteArray &peer, TDisplayState *current)>
                    &choose);

    // While an event's handler runs: the display and the address of the panel
    // it came from (the main display and an empty address when it came from
    // no panel, as with HandlePanelCommand).
    TDisplayState &EventDisplay();
    QByteArray EventPeer() const;
    // Moves the panel whose event is being handled to display: it is sent that
    // display's whole state. Other panels are not touched.
    void MoveEventPanel(TDisplayState *display);

    qint32 ClientCount() const { return m_clientCount; }
    qint32 SelectedIndex() const { return m_selectedIndex; }
    const QByteArray &LastConnectIP() const { return m_lastConnectIP; }
    const QByteArray &LastDisconnectIP() const { return m_lastDisconnectIP; }
    const QByteArray &ServerName() const { return m_serverName; }
    qint32 DisplayFlags() const { return m_displayFlags; }

    // Sends one line (CR LF added) to every connected panel; never waits. A panel
    // that has stopped reading (over 8 MiB unsent) is ended like a broken connection.
    void Broadcast(const QByteArray &line);

    // Dispatches one panel command line: the local effect, then the event.
    // An invalid number throws TParseError (the caller ends that connection).
    void HandlePanelCommand(const QByteArray &line);

    // Opens the discovery responder, then the TCP server. Throws std::runtime_error
    // with the system's message when a socket cannot be opened. Panels told
    // "Disconnected" that are still connected are held: what they were shown
    // is not the player's state any more, so they are sent nothing until
    // ReleaseHeld gives them the whole state again.
    void StartService();
    // The state of display is fresh (null: of every display): its held panels
    // get it whole, and everything after it.
    void ReleaseHeld(const TDisplayState *display = nullptr);
    // Panels waiting for ReleaseHeld.
    int HeldCount() const;
    // "Disconnected" to every panel, responder closed, up to five turns while panels
    // stay connected, then every connection closed with its disconnect handled.
    // Events run during the turns; if StartService opens the service again meanwhile,
    // this stop ends there and leaves it open.
    void StopService();
    bool IsListening() const;
    quint16 Port() const;

private:
    void Send(TPanelConnection *conn, const QByteArray &bytes);
    void SendLine(TPanelConnection *conn, const QByteArray &line);
    void SendLines(TPanelConnection *conn, const QList<QByteArray> &lines);
    void BroadcastTo(const TDisplayState *display, const QByteArray &line);
    void SendArt(TPanelConnection *conn, const QByteArray &stream);
    void Dispatch(TDisplayState &display, const QByteArray &line);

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

    // The panel whose events run while it lives, the earlier one again after.
    class TEventSource
    {
    public:
        TEventSource(TClient &client, TPanelConnection *conn);
        ~TEventSource();

    private:
        TClient &m_client;
        QPointer<TPanelConnection> m_previous;
    };

    // Runs the event's handler, if any; none runs once destruction has begun.
    template <typename... Args>
    void Raise(const std::function<void(Args...)> &event, std::type_identity_t<Args>... args);

    QTcpServer *TcpServer = nullptr;
    TDiscoveryResponder *UdpServer = nullptr;
    std::unique_ptr<TDisplayState> m_display;
    std::vector<std::unique_ptr<TDisplayState>> m_displays; // the rooms' displays
    std::function<TDisplayState *(const QByteArray &peer)> m_chooseDisplay;
    QPointer<TPanelConnection> m_eventConn; // whose event runs now
    TClientEvents m_events;
    TDelay m_delay;
    QList<TPanelConnection *> m_connections; // accepted, disconnect not yet handled
    QByteArray m_artStream; // picture bytes of the Art message; nothing fills it
    QByteArray m_serverName;
    QByteArray m_lastConnectIP;
    QByteArray m_lastDisconnectIP;
    double m_stopTurnSeconds = 100.0;
    qint32 m_displayFlags = 0;
    qint32 m_clientCount = 0;
    qint32 m_selectedIndex = 0;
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
    const auto handler = event; // the handler may replace the events while it runs
    handler(args...);
}
