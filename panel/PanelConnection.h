#pragma once

#include <QByteArray>
#include <QObject>

#include "panel/DisplayState.h"
#include "wire/LineBuffer.h"

class QTcpSocket;
class TDisplayGroup;

// One accepted panel connection: its socket, the panel's address and the bytes
// received but not yet handled. Lines are taken out one at a time, in order; the
// owner decides when. The connection itself never runs a handler: it only tells
// its owner, through Activity, that bytes or the end have arrived.
class TPanelConnection : public QObject
{
    Q_OBJECT
public:
    // A longer line (bytes before its line feed) ends the connection.
    static constexpr qsizetype MaxLineLength = 16384;
    // Unsent bytes beyond this mean the panel has stopped reading.
    static constexpr qint64 MaxUnsentBytes = 8 * 1024 * 1024;

    using TTake = TLineBuffer::TTake; // Line, NoLine, TooLong
    enum class TWrite { Sent, Dropped, Overflow };

    // Takes ownership of the socket.
    explicit TPanelConnection(QTcpSocket *socket, QObject *parent = nullptr);

    // The panel's address as dotted IPv4 text (IPv6 text for a real IPv6 peer).
    const QByteArray &PeerAddress() const { return m_peer; }
    // The socket can still be written to.
    bool IsOpen() const;
    // No more bytes will arrive: closed by the panel, the network or by us.
    bool IsClosed() const { return m_closed; }

    // Takes the next complete line out of the received bytes, without its line
    // feed and a carriage return directly before it.
    TTake TakeLine(QByteArray *line);
    // Queues bytes for sending; never waits. Overflow: the panel is not reading.
    TWrite Write(const QByteArray &bytes);
    // Closes the socket; what was received so far stays to be taken.
    void Close();
    // Drops what was received and whatever still comes.
    void Discard();

    // Kept by the owner: the connect event was handled / the disconnect event was
    // handled / a call to handle the next event is already queued.
    bool IsGreeted() const { return m_greeted; }
    void MarkGreeted() { m_greeted = true; }
    bool IsFinished() const { return m_finished; }
    void MarkFinished() { m_finished = true; }
    bool ServeQueued() const { return m_serveQueued; }
    void SetServeQueued(bool queued) { m_serveQueued = queued; }
    // Told "Disconnected", and the link is back: the panel is sent nothing
    // until its room's state is fresh again, then all of it at once.
    bool IsHeld() const { return m_held; }
    void SetHeld(bool held) { m_held = held; }
    // What this panel shows: a display of its own ...
    TDisplayState *Display() { return &m_display; }
    const TDisplayState *Display() const { return &m_display; }
    // ... which follows the room it is in, as a member of the room's group.
    TDisplayGroup *Room() const { return m_room; }
    void SetRoom(TDisplayGroup *room) { m_room = room; }

signals:
    void Activity();

private:
    void SocketReadyRead();
    void SocketEnded();
    QByteArray ReadAll();
    void Append(const QByteArray &bytes);

    QTcpSocket *m_socket;
    QByteArray m_peer;
    // A line over the bound stops the framing: TakeLine says TooLong once the
    // lines before it are taken, and nothing after it is kept.
    TLineBuffer m_rx{ MaxLineLength, TLineBuffer::TOverLong::Stop };
    bool m_closed = false;
    bool m_discard = false;
    bool m_greeted = false;
    bool m_finished = false;
    bool m_serveQueued = false;
    bool m_held = false;
    TDisplayState m_display;
    TDisplayGroup *m_room = nullptr;
};
