#include "panel/PanelConnection.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

QByteArray AddressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also unwraps ::ffff:a.b.c.d
    if (isV4)
        return QHostAddress(v4).toString().toLatin1();
    return address.toString().toLatin1();
}

} // namespace

TPanelConnection::TPanelConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_peer(AddressText(socket->peerAddress()))
{
    m_socket->setParent(this);
    connect(m_socket, &QIODevice::readyRead, this, &TPanelConnection::SocketReadyRead);
    connect(m_socket, &QAbstractSocket::disconnected, this, &TPanelConnection::SocketEnded);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            SocketEnded();
    });
    // The panel may have closed already, before we were connected to its signals.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        Append(ReadAll());
        m_closed = true;
    }
}

bool TPanelConnection::IsOpen() const
{
    return !m_closed && m_socket->state() == QAbstractSocket::ConnectedState;
}

TPanelConnection::TTake TPanelConnection::TakeLine(QByteArray *line)
{
    return m_rx.Take(*line);
}

TPanelConnection::TWrite TPanelConnection::Write(const QByteArray &bytes)
{
    if (!IsOpen())
        return TWrite::Dropped;
    if (m_socket->write(bytes) < 0)
        return TWrite::Dropped;
    // A panel has stopped reading when what waited for it before this line
    // passes the bound; one long line on its own (a huge title) is no sign.
    if (m_socket->bytesToWrite() - bytes.size() > MaxUnsentBytes) {
        // Data written in one go without returning to the event loop waits in the
        // socket's buffer; hand what the system takes now before judging the panel.
        m_socket->flush();
        if (IsOpen() && m_socket->bytesToWrite() - bytes.size() > MaxUnsentBytes)
            return TWrite::Overflow;
    }
    return TWrite::Sent;
}

void TPanelConnection::Close()
{
    if (!m_closed)
        Append(ReadAll());
    m_closed = true;
    disconnect(m_socket, nullptr, this, nullptr);
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        return;
    m_socket->flush(); // lines such as "Disconnected" still go out
    if (m_socket->bytesToWrite() > 0) {
        m_socket->abort(); // a panel that does not read gets no more time
    } else {
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort();
    }
}

void TPanelConnection::Discard()
{
    m_discard = true;
    m_rx.Clear();
}

QByteArray TPanelConnection::ReadAll()
{
    // After a close the device may be shut, and the bytes gone with it.
    return m_socket->isOpen() ? m_socket->readAll() : QByteArray();
}

void TPanelConnection::SocketReadyRead()
{
    Append(ReadAll());
    emit Activity();
}

void TPanelConnection::SocketEnded()
{
    if (m_closed)
        return;
    Append(ReadAll());
    m_closed = true;
    emit Activity();
}

void TPanelConnection::Append(const QByteArray &bytes)
{
    if (!m_discard)
        m_rx.Append(bytes);
}
