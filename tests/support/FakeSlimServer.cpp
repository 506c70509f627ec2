/*
 * Stands in for the music server with one current client at a time. Accept makes the newest
 * connection the current one, Read records its lines and hands each to OnLine, and Send writes to
 * whichever client is current, or drops the bytes when there is none.
 */
#include "support/FakeSlimServer.h"

using namespace Qt::StringLiterals;

FakeSlimServer::FakeSlimServer(quint16 port, QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeSlimServer::Accept);
    m_server.listen(QHostAddress::LocalHost, port);
}

void FakeSlimServer::Accept()
{
    // One signal may stand for several waiting connections; the last one taken stays.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_client)
            m_client->abort();
        m_client = socket;
        // Half a line from the old connection must not be joined to the first line of the new one.
        m_rx.Clear();
        ++m_connections;
        connect(socket, &QTcpSocket::readyRead, this, &FakeSlimServer::Read);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        emit ClientConnected();
    }
}

void FakeSlimServer::Read()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket || socket != m_client)
        return;
    const QByteArray data = socket->readAll();
    ReceivedBytes += data;
    m_rx.Append(data);
    QByteArray line;
    while (m_rx.TakeLine(line)) {
        Received.append(line);
        emit LineReceived(line);
        // Send raises m_written, so an unchanged value after OnLine means that it sent nothing.
        // Bytes sent by slots of LineReceived came earlier and do not count as its answer.
        const qint64 before = m_written;
        if (OnLine)
            OnLine(line);
        if (line == "player count ?" && m_written == before && !CountAnswer.isEmpty())
            SendLine(CountAnswer);
    }
}

void FakeSlimServer::Send(const QByteArray &bytes)
{
    if (m_client) {
        m_client->write(bytes);
        m_written += bytes.size();
    }
}

void FakeSlimServer::SendLine(const QByteArray &line)
{
    Send(line + "\r\n"_ba);
}

void FakeSlimServer::CloseClient()
{
    if (m_client) {
        m_client->flush();
        m_client->disconnectFromHost();
    }
}

bool FakeSlimServer::HasClient() const
{
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

QList<QByteArray> FakeSlimServer::LinesFrom(qsizetype from, const QByteArray &prefix) const
{
    QList<QByteArray> out;
    for (qsizetype i = from; i < Received.size(); ++i) {
        // An empty prefix matches every line.
        if (Received.at(i).startsWith(prefix))
            out.append(Received.at(i));
    }
    return out;
}
