#include "panel/Discovery.h"

#include <memory>
#include <stdexcept>

#include <sys/socket.h>

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

namespace {

bool IsBroadcastAddress(const QHostAddress &address)
{
    if (address == QHostAddress(QHostAddress::Broadcast))
        return true;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (!entry.broadcast().isNull() && entry.broadcast() == address)
                return true;
        }
    }
    return false;
}

QHostAddress PlainIPv4(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

} // namespace

QHostAddress ReplyAddressFor(const QNetworkDatagram &request)
{
    const QHostAddress destination = PlainIPv4(request.destinationAddress());
    if (destination.protocol() == QAbstractSocket::IPv4Protocol && !destination.isMulticast()
            && !IsBroadcastAddress(destination))
        return destination;
    const QNetworkInterface iface =
            QNetworkInterface::interfaceFromIndex(static_cast<int>(request.interfaceIndex()));
    const auto entries = iface.addressEntries();
    for (const QNetworkAddressEntry &entry : entries) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
            return entry.ip();
    }
    return {};
}

TDiscoveryResponder::TDiscoveryResponder(
        quint16 port, const QByteArray *serverName, QObject *parent)
    : QObject(parent)
    , DiscoveryTimer(this)
    , m_serverName(serverName)
    , m_port(port)
{
    DiscoveryTimer.setObjectName(QStringLiteral("DiscoveryTimer"));
    DiscoveryTimer.setInterval(RestartDelayMs);
    DiscoveryTimer.setSingleShot(true);
    connect(&DiscoveryTimer, &QTimer::timeout, this, &TDiscoveryResponder::DiscoveryRestart);
}

QByteArray TDiscoveryResponder::Request()
{
    return "Clipsal Media Player Control Server Identification Request"_ba;
}

QByteArray TDiscoveryResponder::Reply(
        const QHostAddress &local, quint16 port, const QByteArray &serverName)
{
    return "Clipsal Media Server:"_ba + PlainIPv4(local).toString().toLatin1() + ':'
            + QByteArray::number(port) + ':' + serverName + ':';
}

void TDiscoveryResponder::Open()
{
    OpenSocket();
}

void TDiscoveryResponder::Close()
{
    DiscoveryTimer.stop();
    CloseSocket();
}

void TDiscoveryResponder::OpenSocket()
{
    if (m_socket)
        return;
    auto socket = std::make_unique<QUdpSocket>();
    // One socket on every IPv4 address: it also receives the LAN broadcasts panels
    // send, which a socket bound to one unicast address would never see.
    if (!socket->bind(QHostAddress::AnyIPv4, m_port))
        throw std::runtime_error(socket->errorString().toStdString());
    // Replies go to the sender only; Qt allows broadcasts by default.
    const int off = 0;
    ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &off,
            sizeof off);
    m_socket = socket.release();
    m_socket->setParent(this);
    connect(m_socket, &QIODevice::readyRead, this, &TDiscoveryResponder::DiscoveryRead);
}

void TDiscoveryResponder::CloseSocket()
{
    if (!m_socket)
        return;
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->close();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void TDiscoveryResponder::DiscoveryRead()
{
    // At most a few datagrams a turn: a flood must not keep the window from its other work;
    // the socket stays readable and the rest come next turn.
    for (int taken = 0; taken < 32 && m_socket && m_socket->hasPendingDatagrams(); ++taken) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(MaxDatagramSize + 1);
        if (!datagram.isValid())
            break;
        if (datagram.data().size() > MaxDatagramSize)
            continue; // too large for the buffer: dropped, no restart
        if (datagram.data() == Request()) {
            const QHostAddress local = ReplyAddressFor(datagram);
            if (!local.isNull()) {
                const QByteArray reply = Reply(local, m_port, *m_serverName);
                if (m_socket->writeDatagram(reply, datagram.senderAddress(), datagram.senderPort())
                        != reply.size())
                    continue; // reply lost: no restart either
            }
        }
        // Several datagrams within the delay lead to one restart, timed from the first.
        if (!DiscoveryTimer.isActive())
            DiscoveryTimer.start();
    }
}

void TDiscoveryResponder::DiscoveryRestart()
{
    if (!m_socket)
        return; // closed meanwhile: stays closed
    // Requests that reached the socket before the restart fell due are answered
    // (and arm the next restart) rather than lost with the socket.
    DiscoveryRead();
    CloseSocket();
    try {
        OpenSocket();
    } catch (const std::runtime_error &error) {
        const QString message = QString::fromStdString(error.what());
        if (OnError)
            OnError(message);
        else
            qWarning("Panel discovery stopped: %s", qUtf8Printable(message));
        return;
    }
    emit Restarted();
}
