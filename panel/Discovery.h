#pragma once

#include <functional>

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QHostAddress;
class QNetworkDatagram;
class QUdpSocket;

// The discovery responder: answers a panel's identification request, sent to the
// service's UDP port (usually as a LAN broadcast), with the local address the
// request arrived at, the TCP port and the server name. 50 ms after a datagram
// has arrived the socket is closed and opened again.
class TDiscoveryResponder : public QObject
{
    Q_OBJECT
public:
    static constexpr int RestartDelayMs = 50;
    // Larger datagrams are dropped unanswered.
    static constexpr qint64 MaxDatagramSize = 8192;

    // serverName is read at each reply; it must outlive the responder.
    TDiscoveryResponder(quint16 port, const QByteArray *serverName, QObject *parent = nullptr);

    // Binds the port on every IPv4 address. Throws std::runtime_error with the
    // system's message when the port cannot be bound. Does nothing when open.
    void Open();
    // Stops answering; a restart that falls due later does not open it again.
    void Close();
    bool IsOpen() const { return m_socket != nullptr; }

    static QByteArray Request();
    static QByteArray Reply(const QHostAddress &local, quint16 port, const QByteArray &serverName);

    // A restart that failed to open the socket again: the responder stays closed
    // until Open. Without a handler the message goes to the warning log.
    std::function<void(const QString &message)> OnError;

signals:
    // The socket has been closed and opened again.
    void Restarted();

private:
    void DiscoveryRead();
    void DiscoveryRestart();
    void OpenSocket();
    void CloseSocket();

    QTimer DiscoveryTimer;
    QUdpSocket *m_socket = nullptr;
    const QByteArray *m_serverName;
    quint16 m_port;
};

// The local IPv4 address to name in the reply to a request: the address it was
// sent to when that is one of ours, else the first IPv4 address of the network
// interface it came in on. Null when neither is known.
QHostAddress ReplyAddressFor(const QNetworkDatagram &request);
