#pragma once

#include <optional>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include "LineFramer.h"
#include "PanelDisplay.h"
#include "wire/Ports.h"

// What a discovery reply names: "Clipsal Media Server:<addr>:<port>:<name>:".
struct TDiscoveryReply
{
    QHostAddress Address;
    quint16 Port = 0;
    QString Name;
};

// The panel's side of the link to Morvane: finds it with the discovery
// request (or takes a given address), connects over TCP, cuts the stream into
// display lines for Display(), sends commands, and after a lost connection
// tries again every few seconds. After "Disconnected" (Morvane has lost its
// music server) it stays connected: Morvane sends the whole state again when
// the server is back, or closes the connection.
class TPanelLink : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = Wire::PanelPort;
    static constexpr int RetryMs = 3000;
    static constexpr int RequestMs = 1000; // discovery request repeated until answered
    static constexpr int ConnectTimeoutMs = 5000;

    enum class TState { Idle, Searching, Connecting, Connected, Waiting };

    explicit TPanelLink(QObject *parent = nullptr);
    ~TPanelLink() override;

    // Sends the identification request to each target on udpPort and
    // connects to the first server that answers.
    void Discover(quint16 udpPort = DefaultPort,
            const QList<QHostAddress> &targets = {
                    QHostAddress(QHostAddress::Broadcast), QHostAddress(QHostAddress::LocalHost) });
    // Connects to a known address, without discovery.
    void ConnectTo(const QString &host, quint16 port = DefaultPort);
    // Sends one command line with CR LF; false when not connected.
    bool SendCommand(const QByteArray &command);

    TPanelDisplay &Display() { return m_display; }
    TState State() const { return m_state; }
    QString StatusText() const { return m_status; }
    // "127.0.0.1:20030", and the name a discovery reply gave (else empty), of
    // the Morvane last connected to or tried.
    QString Where() const;
    QString ServerName() const { return m_serverName; }
    void SetRetryInterval(int ms) { m_retryTimer.setInterval(ms); }
    void SetRequestInterval(int ms) { m_requestTimer.setInterval(ms); }

    static QByteArray Request();
    static std::optional<TDiscoveryReply> ParseDiscoveryReply(const QByteArray &datagram);

    // Connects from this address of the machine (null: the system's choice).
    void SetLocalAddress(const QHostAddress &address) { m_local = address; }

signals:
    void StatusChanged(const QString &text);
    void CommandSent(const QByteArray &command);

private:
    void StartDiscovery();
    void SendRequest();
    void DiscoveryReadyRead();
    void Open(const QString &host, quint16 port);
    void SocketConnected();
    void SocketReadyRead();
    void SocketDisconnected();
    void SocketError(QAbstractSocket::SocketError error);
    void DisplayLiveChanged();
    QString ConnectedText() const;
    void LinkLost(const QString &reason);
    void Retry();
    void SetStatus(TState state, const QString &text);

    TPanelDisplay m_display;
    TLineFramer m_framer;
    QUdpSocket m_udp;
    QTcpSocket m_tcp;
    QTimer m_requestTimer;
    QTimer m_retryTimer;
    QTimer m_connectTimer;
    bool m_discover = false;
    quint16 m_udpPort = DefaultPort;
    QList<QHostAddress> m_targets;
    QString m_host;
    QHostAddress m_local;
    quint16 m_port = DefaultPort;
    QString m_serverName;
    TState m_state = TState::Idle;
    QString m_status;
};
