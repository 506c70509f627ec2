#pragma once

#include <QByteArray>
#include <QObject>

class QTcpSocket;
class TSimLog;

// One client connection of the simulated server. Lines end at CR, LF, NUL or
// "|", as the real server splits them: the run of those characters that ends a
// line is its terminator, and every reply and notification sent afterwards ends
// with the terminator of the last line received ("\r\n" for a CR LF client,
// "\n" for an LF one, "|" right after a line cut at a "|"). What follows a "|"
// up to the next CR, LF or NUL is dropped. A terminator that comes alone, in
// data of its own, is an empty line.
class TSimConnection : public QObject
{
    Q_OBJECT
public:
    // Lines longer than this end the connection.
    static constexpr qsizetype MaxLineBytes = 1 << 20;

    // Takes ownership of socket.
    TSimConnection(QTcpSocket *socket, int number, const TSimLog *log, QObject *parent = nullptr);

    int Number() const { return m_number; }
    bool Listening = false; // "listen 1": notifications of every player
    bool Authorized = false;

    // Sends line with the current terminator.
    void Send(const QByteArray &line);
    // Replies to a line handled after later ones came in end as that line did.
    void SetTerminator(const QByteArray &terminator) { m_terminator = terminator; }
    // Closes the connection once what was sent has gone out; no further line is handled.
    void Close();
    bool IsClosing() const { return m_closing; }

signals:
    void LineReceived(
            TSimConnection *connection, const QByteArray &line, const QByteArray &terminator);
    void Closed(TSimConnection *connection);

private slots:
    void SocketReadyRead();
    void SocketDisconnected();

private:
    QTcpSocket *m_socket;
    int m_number;
    const TSimLog *m_log;
    QByteArray m_buffer;
    QByteArray m_terminator = QByteArrayLiteral("\n");
    bool m_runAtEnd = false; // the last terminator ended the data received so far
    bool m_dropping = false; // after a "|": the rest of the line is dropped
    bool m_closing = false;
};
