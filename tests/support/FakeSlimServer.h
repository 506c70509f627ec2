#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "wire/LineBuffer.h"

// A music server for tests: listens on 127.0.0.1 with a port from the system,
// records every line the bridge sends (CR LF removed) and sends what the test
// tells it to. OnLine, when set, answers each received line.
class FakeSlimServer : public QObject
{
    Q_OBJECT
public:
    // port 0: one from the system; another: the port of a server that went
    // away and comes back.
    explicit FakeSlimServer(quint16 port = 0, QObject *parent = nullptr);

    quint16 Port() const { return m_server.serverPort(); }
    QByteArray PortText() const { return QByteArray::number(Port()); }

    // Raw bytes, exactly as given.
    void Send(const QByteArray &bytes);
    // One line with CR LF after it.
    void SendLine(const QByteArray &line);
    // Closes the current client connection (as the server would).
    void CloseClient();
    // Stops listening: later attempts are refused.
    void Close() { m_server.close(); }
    bool HasClient() const;
    int Connections() const { return m_connections; }

    // Every line received, in order, on every connection.
    QList<QByteArray> Received;
    // The raw bytes received, terminators included.
    QByteArray ReceivedBytes;
    std::function<void(const QByteArray &line)> OnLine;
    // A "player count ?" that OnLine leaves unanswered is answered with this
    // (the bridge serves panels only once the server has answered); empty:
    // left unanswered, as by a server that has frozen.
    QByteArray CountAnswer = "player count 0";

    // Lines received from index `from` on that start with prefix.
    QList<QByteArray> LinesFrom(qsizetype from, const QByteArray &prefix = {}) const;

signals:
    void ClientConnected();
    void LineReceived(const QByteArray &line);

private:
    void Accept();
    void Read();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    TLineBuffer m_rx{ TLineBuffer::Unbounded };
    int m_connections = 0;
    qint64 m_written = 0; // bytes sent to the client, to see whether OnLine answered
};
