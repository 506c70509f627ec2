#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "panel/DisplayGroup.h"
#include "wire/Ports.h"

class QTcpServer;
class QTcpSocket;
class TDiscoveryResponder;
class TPanelConnection;

// The panel service: the TCP server panels connect to (port 20030), the UDP
// discovery responder, the greeting of each panel and the intake of its
// commands, which raises one signal per command with the panel it came from.
//
// Every panel has a display of its own (TPanelConnection::Display), which
// follows the room it is in: the display group of that room. The main room is
// the one every panel starts in unless the room chooser puts it elsewhere.
class TClient : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = Wire::PanelPort;
    // Number of StopService turns at most.
    static constexpr int MaxStopTurns = 5;

    // The wait that keeps the window's events running (the window's Delay);
    // StopService waits with it, and the wait ends early once until() is true.
    // (A callback: the service waits in whatever way its owner waits.)
    using TDelay = std::function<void(double seconds, const std::function<bool()> &until)>;
    // The room a panel is greeted in, by its address; null: the main room. (A
    // callback: it answers a question, which a signal cannot.)
    using TRoomChooser = std::function<TDisplayGroup *(const QByteArray &peer)>;

    // port: TCP and UDP port (tests use a free one). Nothing listens until StartService.
    explicit TClient(quint16 port = DefaultPort, QObject *parent = nullptr);
    // Tells every panel "Disconnected", closes both servers; no signal is
    // raised once destruction has begun.
    ~TClient() override;

    // Default: a plain event-processing wait.
    void SetDelay(TDelay delay);
    // Length of one StopService turn in seconds (100).
    void SetStopTurnSeconds(double seconds);
    // The name discovery replies carry.
    void SetServerName(const QByteArray &name);
    // Sent in every greeting's InitDisplay line.
    void SetDisplayFlags(qint32 flags);
    // Cover art is on (--art): the whole state a panel is sent again (after a
    // move, or when the link is back) ends with its room's picture in an Art
    // message, as its greeting does. Off (the default): only the greeting
    // carries Art, empty unless a room has a picture.
    void SetArtEnabled(bool on) { m_artEnabled = on; }
    bool ArtEnabled() const { return m_artEnabled; }

    // The main room: its operations reach every panel in it.
    TDisplayGroup &Display() { return *m_main; }
    const TDisplayGroup &Display() const { return *m_main; }

    // A room of its own; the service owns it.
    TDisplayGroup *AddDisplay();
    // Moves the room's panels to the main room, each with its whole state, and
    // drops the room.
    void RemoveDisplay(TDisplayGroup *room);
    void SetRoomChooser(TRoomChooser choose);
    // The greeted panels, in the order they came.
    QList<TPanelConnection *> Panels() const;
    // The greeted panels in room now.
    int PanelsOn(const TDisplayGroup *room) const;
    // Moves a panel to room: its display takes the room's, and the panel is
    // sent its whole state. Other panels are not touched.
    void MovePanel(TPanelConnection *panel, TDisplayGroup *room);

    qint32 ClientCount() const { return m_clientCount; }
    qint32 SelectedIndex() const { return m_selectedIndex; }
    const QByteArray &LastConnectIP() const { return m_lastConnectIP; }
    const QByteArray &LastDisconnectIP() const { return m_lastDisconnectIP; }
    const QByteArray &ServerName() const { return m_serverName; }
    qint32 DisplayFlags() const { return m_displayFlags; }

    // Sends one line (CR LF added) to every connected panel; never waits. A panel
    // that has stopped reading (over 8 MiB unsent) is ended like a broken connection.
    void Broadcast(const QByteArray &line);

    // Dispatches one panel command line as if from a panel in the main room
    // that is no connection: the local effect, then the signal (its panel null).
    // An invalid number throws TParseError (the caller ends that connection).
    void HandlePanelCommand(const QByteArray &line);

    // Opens the discovery responder, then the TCP server. Throws std::runtime_error
    // with the system's message when a socket cannot be opened. Panels told
    // "Disconnected" that are still connected are held: what they were shown
    // is not the player's state any more, so they are sent nothing until
    // ReleaseHeld gives them the whole state again.
    void StartService();
    // The state of room is fresh (null: of every room): its held panels get it
    // whole, and everything after it.
    void ReleaseHeld(const TDisplayGroup *room = nullptr);
    // Panels waiting for ReleaseHeld.
    int HeldCount() const;
    // "Disconnected" to every panel, responder closed, up to five turns while panels
    // stay connected, then every connection closed with its disconnect handled.
    // Events run during the turns; if StartService opens the service again meanwhile,
    // this stop ends there and leaves it open.
    void StopService();
    bool IsListening() const;
    quint16 Port() const;

signals:
    // One per panel command, with the panel it came from (null for
    // HandlePanelCommand). Raised after the command's local effect.
    void OnPlay(TPanelConnection *panel);
    void OnStop(TPanelConnection *panel);
    void OnNext(TPanelConnection *panel);
    void OnPrev(TPanelConnection *panel);
    void OnFFPress(TPanelConnection *panel);
    void OnFFRelease(TPanelConnection *panel);
    void OnFRPress(TPanelConnection *panel);
    void OnFRRelease(TPanelConnection *panel);
    void OnMenu(TPanelConnection *panel);
    void OnClientReady(TPanelConnection *panel);
    void OnRepeat(TPanelConnection *panel, qint32 mode);
    void OnShuffle(TPanelConnection *panel, qint32 mode);
    void OnVolume(TPanelConnection *panel, qint32 level);
    void OnListSelect(TPanelConnection *panel, qint32 k);
    // A panel was greeted / has gone (still valid while the signal runs).
    void OnPanelConnected(TPanelConnection *panel);
    void OnPanelDisconnected(TPanelConnection *panel);
    // An error with no caller to take it: the discovery responder could not be
    // opened again after its restart (it then stays closed until StartService).
    // Unless something takes it, it goes to the warning log.
    void OnError(const QString &message);

private:
    void Send(TPanelConnection *conn, const QByteArray &bytes);
    void SendLine(TPanelConnection *conn, const QByteArray &line);
    void SendLines(TPanelConnection *conn, const QList<QByteArray> &lines);
    void SendArt(TPanelConnection *conn, const QByteArray &picture);
    // The panel's whole state again: its display's lines, then its picture
    // when cover art is on.
    void SendWholeState(TPanelConnection *conn);
    void Dispatch(TPanelConnection *conn, const QByteArray &line);
    void Join(TPanelConnection *conn, TDisplayGroup *room);
    TPanelConnection *Adopt(QTcpSocket *socket);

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

    QTcpServer *TcpServer = nullptr;
    TDiscoveryResponder *UdpServer = nullptr;
    std::unique_ptr<TDisplayGroup> m_main;
    std::vector<std::unique_ptr<TDisplayGroup>> m_rooms; // the rooms of their own
    TRoomChooser m_chooseRoom;
    TDelay m_delay;
    QList<TPanelConnection *> m_connections; // accepted, disconnect not yet handled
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
    bool m_artEnabled = false;
    bool m_down = false; // told "Disconnected"; not yet started again
};
