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
    const qsizetype lf = m_buffer.indexOf('\n', m_readPos);
    if (lf < 0)
        return m_buffer.size() - m_readPos > MaxLineLength ? TTake::TooLong : TTake::NoLine;
    if (lf - m_readPos > MaxLineLength)
        return TTake::TooLong;
    qsizetype end = lf;
    if (end > m_readPos && m_buffer.at(end - 1) == '\r')
        --end;
    *line = m_buffer.mid(m_readPos, end - m_readPos);
    m_readPos = lf + 1;
    if (m_readPos == m_buffer.size()) {
        m_buffer.clear();
        m_readPos = 0;
    } else if (m_readPos > 65536 && m_readPos > m_buffer.size() / 2) {
        m_buffer.remove(0, m_readPos);
        m_readPos = 0;
    }
    return TTake::Line;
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
    m_buffer.clear();
    m_readPos = 0;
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
    if (m_discard || m_overlong || bytes.isEmpty())
        return;
    m_buffer.append(bytes);
    // A line already longer than allowed ends the connection once the lines before
    // it are handled; keep only enough of it to tell, and nothing after it.
    const qsizetype lastLf = m_buffer.lastIndexOf('\n');
    const qsizetype tail = lastLf < m_readPos ? m_readPos : lastLf + 1;
    if (m_buffer.size() - tail > MaxLineLength) {
        m_overlong = true;
        m_buffer.truncate(tail + MaxLineLength + 1);
    }
}
