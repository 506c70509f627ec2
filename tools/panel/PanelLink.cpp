#include "PanelLink.h"

#include <QNetworkDatagram>

#include "wire/Windows1252.h"

using namespace Qt::StringLiterals;

TPanelLink::TPanelLink(QObject *parent)
    : QObject(parent)
{
    m_requestTimer.setInterval(RequestMs);
    m_retryTimer.setInterval(RetryMs);
    m_retryTimer.setSingleShot(true);
    m_connectTimer.setInterval(ConnectTimeoutMs);
    m_connectTimer.setSingleShot(true);
    connect(&m_requestTimer, &QTimer::timeout, this, &TPanelLink::SendRequest);
    connect(&m_retryTimer, &QTimer::timeout, this, &TPanelLink::Retry);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        LinkLost(QStringLiteral("No answer"));
    });
    connect(&m_udp, &QIODevice::readyRead, this, &TPanelLink::DiscoveryReadyRead);
    connect(&m_tcp, &QAbstractSocket::connected, this, &TPanelLink::SocketConnected);
    connect(&m_tcp, &QIODevice::readyRead, this, &TPanelLink::SocketReadyRead);
    connect(&m_tcp, &QAbstractSocket::disconnected, this, &TPanelLink::SocketDisconnected);
    connect(&m_tcp, &QAbstractSocket::errorOccurred, this, &TPanelLink::SocketError);
    // Morvane keeps the connection while it waits for its server, and either
    // sends the whole state again or closes the connection.
    connect(&m_display, &TPanelDisplay::DisconnectedReceived, this, [this] {
        if (m_state == TState::Connected)
            SetStatus(TState::Connected,
                    QStringLiteral(
                            "Disconnected: Morvane is not connected to the music server (%1)")
                            .arg(Where()));
    });
    connect(&m_display, &TPanelDisplay::LiveChanged, this, &TPanelLink::DisplayLiveChanged);
}

TPanelLink::~TPanelLink()
{
    // The sockets close as members go; their signals must not reach us then.
    disconnect(&m_tcp, nullptr, this, nullptr);
    disconnect(&m_udp, nullptr, this, nullptr);
}

QByteArray TPanelLink::Request()
{
    return "Clipsal Media Player Control Server Identification Request"_ba;
}

std::optional<TDiscoveryReply> TPanelLink::ParseDiscoveryReply(const QByteArray &datagram)
{
    const QByteArray head = "Clipsal Media Server:"_ba;
    if (!datagram.startsWith(head) || !datagram.endsWith(':'))
        return std::nullopt;
    const QByteArray body = datagram.mid(head.size(), datagram.size() - head.size() - 1);
    const qsizetype afterAddress = body.indexOf(':');
    const qsizetype afterPort = body.indexOf(':', afterAddress + 1);
    if (afterAddress < 0 || afterPort < 0)
        return std::nullopt;
    // Dotted IPv4 text, all four parts: "10.1" would read as 10.0.0.1.
    const QByteArray address = body.left(afterAddress);
    TDiscoveryReply reply;
    if (address.count('.') != 3 || !reply.Address.setAddress(QString::fromLatin1(address))
            || reply.Address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    bool ok = false;
    const uint port = body.mid(afterAddress + 1, afterPort - afterAddress - 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    reply.Port = quint16(port);
    reply.Name = FromWindows1252(body.mid(afterPort + 1)); // may itself hold colons
    return reply;
}

void TPanelLink::Discover(quint16 udpPort, const QList<QHostAddress> &targets)
{
    m_discover = true;
    m_udpPort = udpPort;
    m_targets = targets;
    StartDiscovery();
}

void TPanelLink::ConnectTo(const QString &host, quint16 port)
{
    m_discover = false;
    m_serverName.clear();
    Open(host, port);
}

bool TPanelLink::SendCommand(const QByteArray &command)
{
    if (m_state != TState::Connected)
        return false;
    m_tcp.write(command + "\r\n"_ba);
    emit CommandSent(command);
    return true;
}

void TPanelLink::StartDiscovery()
{
    if (m_udp.state() != QAbstractSocket::BoundState
            && !m_udp.bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        LinkLost(m_udp.errorString());
        return;
    }
    SetStatus(TState::Searching, QStringLiteral("Searching for Morvane…"));
    m_requestTimer.start();
    SendRequest();
}

void TPanelLink::SendRequest()
{
    // A target that cannot be reached (no broadcast route, say) is no reason
    // to stop asking the others.
    for (const QHostAddress &target : std::as_const(m_targets))
        m_udp.writeDatagram(Request(), target, m_udpPort);
}

void TPanelLink::DiscoveryReadyRead()
{
    while (m_udp.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udp.receiveDatagram();
        if (m_state != TState::Searching)
            continue; // a late answer to an earlier request
        const std::optional<TDiscoveryReply> reply = ParseDiscoveryReply(datagram.data());
        if (!reply)
            continue;
        m_requestTimer.stop();
        m_serverName = reply->Name;
        Open(reply->Address.toString(), reply->Port);
    }
}

void TPanelLink::Open(const QString &host, quint16 port)
{
    m_host = host;
    m_port = port;
    m_retryTimer.stop();
    m_state = TState::Idle; // the abort below must not count as a lost link
    m_tcp.abort();
    m_framer.Clear();
    SetStatus(TState::Connecting, QStringLiteral("Connecting to %1:%2…").arg(host).arg(port));
    m_connectTimer.start();
    if (!m_local.isNull())
        m_tcp.bind(m_local, 0);
    m_tcp.connectToHost(host, port);
}

QString TPanelLink::Where() const
{
    return QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

QString TPanelLink::ConnectedText() const
{
    return m_serverName.isEmpty()
            ? QStringLiteral("Connected to %1").arg(Where())
            : QStringLiteral("Connected to %1 (%2)").arg(m_serverName, Where());
}

void TPanelLink::SocketConnected()
{
    m_connectTimer.stop();
    SetStatus(TState::Connected, ConnectedText());
    // The greeting replays the list without clearing it first.
    m_display.ClearList();
    SendCommand("Client Ready"_ba);
}

void TPanelLink::SocketReadyRead()
{
    m_framer.Append(m_tcp.readAll());
    QByteArray line;
    // One line at a time: a line may end the link, which empties the framer.
    while (m_state == TState::Connected && m_framer.TakeLine(line))
        m_display.HandleLine(line, m_framer.Picture());
    if (m_framer.Overflowed())
        LinkLost(QStringLiteral("Line too long"));
}

void TPanelLink::SocketDisconnected()
{
    if (m_state == TState::Connected || m_state == TState::Connecting)
        LinkLost(QStringLiteral("Connection closed"));
}

void TPanelLink::SocketError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError)
        return; // disconnected() follows
    if (m_state == TState::Connected || m_state == TState::Connecting)
        LinkLost(m_tcp.errorString());
}

void TPanelLink::LinkLost(const QString &reason)
{
    m_state = TState::Waiting; // before abort(), whose signals come back here
    m_connectTimer.stop();
    m_requestTimer.stop();
    m_tcp.abort();
    m_framer.Clear();
    SetStatus(TState::Waiting,
            QStringLiteral("%1 — retrying in %2 s")
                    .arg(reason)
                    .arg((m_retryTimer.interval() + 999) / 1000));
    m_retryTimer.start();
}

void TPanelLink::Retry()
{
    if (m_discover)
        StartDiscovery();
    else
        Open(m_host, m_port);
}

void TPanelLink::DisplayLiveChanged()
{
    // The whole state again after "Disconnected": Morvane has its server back.
    if (m_state == TState::Connected && m_display.State().Live && m_status != ConnectedText())
        SetStatus(TState::Connected, ConnectedText());
}

void TPanelLink::SetStatus(TState state, const QString &text)
{
    m_state = state;
    m_status = text;
    // Without the link nothing shown is current; told before the status, so
    // that whoever follows both reads the new status with it.
    if (state != TState::Connected)
        m_display.LinkDown();
    emit StatusChanged(text);
}
