#include "SimConnection.h"

#include <QTcpSocket>

#include "SimLog.h"

namespace {

bool IsTerminator(char c)
{
    return c == '\r' || c == '\n' || c == '\0' || c == '|';
}

} // namespace

TSimConnection::TSimConnection(QTcpSocket *socket, int number, const TSimLog *log, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_number(number)
    , m_log(log)
{
    m_socket->setParent(this);
    // Replies go out at once; on the loopback Nagle's delay would only add 40 ms waits.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QIODevice::readyRead, this, &TSimConnection::SocketReadyRead);
    connect(m_socket, &QAbstractSocket::disconnected, this, &TSimConnection::SocketDisconnected);
}

void TSimConnection::Send(const QByteArray &line)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_log->Sent(m_number, line, m_terminator);
    m_socket->write(line + m_terminator);
}

void TSimConnection::Close()
{
    if (m_closing)
        return;
    m_closing = true;
    m_log->Note(m_number, QByteArrayLiteral("closing"));
    m_socket->disconnectFromHost();
}

void TSimConnection::SocketReadyRead()
{
    m_buffer += m_socket->readAll();
    while (!m_closing) {
        qsizetype end = 0;
        while (end < m_buffer.size() && !IsTerminator(m_buffer[end]))
            ++end;
        if (end == m_buffer.size()) {
            if (m_buffer.size() > MaxLineBytes) {
                m_log->Note(m_number, QByteArrayLiteral("line too long"));
                Close();
            }
            return;
        }
        qsizetype stop = end;
        while (stop < m_buffer.size() && IsTerminator(m_buffer[stop]))
            ++stop;
        const QByteArray line = m_buffer.left(end);
        const QByteArray run = m_buffer.mid(end, stop - end);
        m_buffer.remove(0, stop);
        if (line.isEmpty() && m_runAtEnd) {
            // The rest of a terminator whose first part came in the data before.
            m_terminator += run;
            m_runAtEnd = m_buffer.isEmpty();
            continue;
        }
        m_terminator = run;
        m_runAtEnd = m_buffer.isEmpty();
        m_log->Received(m_number, line, run);
        if (!line.isEmpty())
            emit LineReceived(this, line);
    }
}

void TSimConnection::SocketDisconnected()
{
    m_log->Note(m_number, QByteArrayLiteral("disconnected"));
    m_closing = true;
    emit Closed(this);
}
