/*
 * Serves GET requests over HTTP with one reply per connection. Read gathers a socket's data until
 * the header ends, ReadTarget takes the target or an error status from it, m_answer supplies the
 * reply, and Answer sends it and closes. What belongs to a connection is kept on its socket as the
 * properties "head" and "answered". Answer sets "answered" before anything else, so neither later
 * data nor the idle timer starts a second reply, even while a delayed one is waiting.
 */
#include "SimHttp.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

QByteArray StatusText(int status)
{
    switch (status) {
    case 200:
        return "OK"_ba;
    case 400:
        return "Bad Request"_ba;
    case 404:
        return "Not Found"_ba;
    case 405:
        return "Method Not Allowed"_ba;
    case 408:
        return "Request Timeout"_ba;
    case 431:
        return "Request Header Fields Too Large"_ba;
    case 503:
        return "Service Unavailable"_ba;
    default:
        return "Error"_ba;
    }
}

} // namespace

TSimHttp::TSimHttp(TAnswer answer, QObject *parent)
    : QObject(parent)
    , m_answer(std::move(answer))
{
    connect(&m_server, &QTcpServer::newConnection, this, &TSimHttp::ServerNewConnection);
}

bool TSimHttp::Listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

QByteArray TSimHttp::ReadTarget(const QByteArray &head, int *status)
{
    if (head.size() > MaxRequestBytes) {
        *status = 431;
        return {};
    }
    const qsizetype end = head.indexOf('\n');
    const QList<QByteArray> parts = head.left(end < 0 ? head.size() : end).trimmed().split(' ');
    // Splitting at single blanks leaves an empty part for a doubled one, so "GET  / HTTP/1.1" has
    // four parts and gets 400. The form is checked before the method, so 405 is given for
    // well-formed requests alone.
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || !parts[1].startsWith('/')) {
        *status = 400;
        return {};
    }
    if (parts[0] != "GET") {
        *status = 405;
        return {};
    }
    *status = 0;
    // Status 0 tells Read that the target is good; it is never sent.
    return parts[1];
}

QByteArray TSimHttp::Response(const TReply &reply, bool withBody)
{
    QByteArray response = "HTTP/1.1 "_ba + QByteArray::number(reply.Status) + ' '
            + StatusText(reply.Status) + "\r\n";
    // For a status other than 200 the reply's own body and type are ignored, which is why the
    // error replies below leave them empty.
    const QByteArray body = reply.Status == 200 ? reply.Body : StatusText(reply.Status) + '\n';
    response += "Content-Type: "_ba + (reply.Status == 200 ? reply.ContentType : "text/plain"_ba)
            + "\r\n";
    // The length is that of the body even when withBody is false and the body is left out.
    response += "Content-Length: "_ba + QByteArray::number(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n"_ba;
    return withBody ? response + body : response;
}

void TSimHttp::ServerNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // Counted before the limit is checked, and the handler that counts down is connected
        // before a refusal, so refused sockets are counted down too. The comparison below lets
        // exactly MaxConnections through.
        ++m_open;
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            --m_open;
            socket->deleteLater();
        });
        if (m_open > MaxConnections) {
            socket->write(Response({ 503, {}, {}, 0 }, true));
            socket->disconnectFromHost();
            continue;
        }
        connect(socket, &QIODevice::readyRead, this, [this, socket] {
            Read(socket);
        });
        // A client that sends nothing, or too slowly, is let go.
        QPointer<QTcpSocket> guarded(socket);
        // The timer is not stopped when the socket goes, so it holds a QPointer, which is null
        // once the socket is deleted.
        QTimer::singleShot(IdleMs, this, [this, guarded] {
            if (guarded && !guarded->property("answered").toBool())
                Answer(guarded, { 408, {}, {}, 0 }, true);
        });
    }
}

void TSimHttp::Read(QTcpSocket *socket)
{
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    const qsizetype end = head.indexOf("\r\n\r\n");
    // A header ended by bare LFs is accepted too. While no end has come, the size test below
    // limits what is kept; ReadTarget applies the same limit to a complete header.
    if (end < 0 && head.indexOf("\n\n") < 0) {
        if (head.size() > MaxRequestBytes)
            Answer(socket, { 431, {}, {}, 0 }, true);
        return;
    }
    int status = 0;
    const QByteArray target = ReadTarget(head, &status);
    if (status != 0) {
        Answer(socket, { status, {}, {}, 0 }, true);
        return;
    }
    Answer(socket, m_answer(target), true);
}

void TSimHttp::Answer(QTcpSocket *socket, const TReply &reply, bool withBody)
{
    socket->setProperty("answered", true);
    const QByteArray response = Response(reply, withBody);
    QPointer<QTcpSocket> guarded(socket);
    // Holds the finished response by value, because reply may be gone when the delay is over. The
    // client may have left by then too, hence the checks.
    const auto send = [guarded, response] {
        if (!guarded || guarded->state() != QAbstractSocket::ConnectedState)
            return;
        guarded->write(response);
        // Qt closes the connection after the written data has gone out, so the response is not cut
        // short.
        guarded->disconnectFromHost();
    };
    if (reply.DelayMs > 0)
        QTimer::singleShot(reply.DelayMs, this, send);
    else
        send();
}
