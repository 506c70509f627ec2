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
        if (m_dropping) {
            // The rest of a line cut at a "|" is never answered.
            qsizetype end = 0;
            while (end < m_buffer.size() && (!IsTerminator(m_buffer[end]) || m_buffer[end] == '|'))
                ++end;
            const bool found = end < m_buffer.size();
            m_buffer.remove(0, end);
            if (!found)
                return;
            // The CR, LF or NUL run that ends the dropped part ends no line of its own.
            qsizetype stop = 0;
            while (stop < m_buffer.size() && IsTerminator(m_buffer[stop]))
                ++stop;
            m_terminator = m_buffer.left(stop);
            m_buffer.remove(0, stop);
            m_runAtEnd = m_buffer.isEmpty();
            m_dropping = false;
            continue;
        }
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
        if (line.isEmpty() && m_runAtEnd && m_terminator == "\r" && run.startsWith('\n')) {
            // The LF of a CR LF whose CR came in the data before.
            m_terminator += run;
            m_runAtEnd = m_buffer.isEmpty();
            continue;
        }
        m_terminator = run;
        m_runAtEnd = m_buffer.isEmpty();
        m_log->Received(m_number, line, run);
        if (run.startsWith('|')) {
            // A "|" ends the line, and what follows it up to the end of the
            // line is dropped.
            const qsizetype bars = run.lastIndexOf('|') + 1;
            m_terminator = run.left(bars);
            m_dropping = bars == run.size();
        }
        // An empty line (a terminator alone) is answered with an empty line.
        emit LineReceived(this, line, m_terminator);
    }
}

void TSimConnection::SocketDisconnected()
{
    m_log->Note(m_number, QByteArrayLiteral("disconnected"));
    m_closing = true;
    emit Closed(this);
}
