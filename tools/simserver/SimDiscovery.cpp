/*
 * Answers discovery requests over UDP. The socket's slot passes each waiting datagram to Answer,
 * which keeps no state and builds the reply from the request and the server's details alone. An
 * empty result means that nothing is sent back.
 */
#include "SimDiscovery.h"

#include <algorithm>

#include <QNetworkDatagram>

namespace {

constexpr qsizetype MaxReplyBytes = 1450;
constexpr qsizetype OldRequestBytes = 18;
constexpr qsizetype OldNameBytes = 16;

QByteArray TagValue(const QByteArray &tag, const TSimDiscovery::TInfo &info)
{
    if (tag == "NAME")
        return info.Name;
    if (tag == "IPAD" || tag == "CLIA")
        return info.Address;
    if (tag == "JSON")
        return info.JsonPort;
    if (tag == "VERS")
        return info.Version;
    if (tag == "UUID")
        return info.Uuid;
    // Port 0 stands for no port: the empty value makes Answer leave the tag out.
    if (tag == "CLIP")
        return info.CliPort ? QByteArray::number(info.CliPort) : QByteArray();
    return {};
}

} // namespace

TSimDiscovery::TSimDiscovery(const TInfo &info, QObject *parent)
    : QObject(parent)
    , m_info(info)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &TSimDiscovery::SocketReadyRead);
}

bool TSimDiscovery::Start(const QHostAddress &address, quint16 port)
{
    return m_socket.bind(address, port);
}

QByteArray TSimDiscovery::Answer(const QByteArray &request, const TInfo &info)
{
    if (request.startsWith('e')) {
        QByteArray reply = "E";
        qsizetype at = 1;
        while (at + 5 <= request.size()) {
            const QByteArray tag = request.mid(at, 4);
            const qsizetype length = static_cast<unsigned char>(request[at + 4]);
            // The position moves past the value before the tag is answered, so a tag whose stated
            // length runs beyond the datagram ends the loop unanswered, while the tags before it
            // keep their answers.
            at += 5 + length;
            if (at > request.size())
                break;
            // The length goes out in one byte, hence the cut to 255.
            const QByteArray value = TagValue(tag, info).left(255);
            if (!value.isEmpty())
                reply += tag + char(value.size()) + value;
        }
        return reply.size() > MaxReplyBytes ? QByteArray() : reply;
    }
    if (request.startsWith('d') && request.size() >= OldRequestBytes) {
        QByteArray name;
        if (request[2] != 1)
            name = QString::fromUtf8(info.Name).toLatin1().left(OldNameBytes);
        // A name of at most 16 bytes padded to 17 always ends in a NUL; with the "D" the reply has
        // 18 bytes, as many as the shortest request accepted.
        return 'D' + name.leftJustified(OldRequestBytes - 1, '\0');
    }
    return {};
}

void TSimDiscovery::SocketReadyRead()
{
    // One readyRead may stand for several datagrams, so the queue is emptied here.
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram();
        const QByteArray reply = Answer(datagram.data(), m_info);
        if (!reply.isEmpty())
            m_socket.writeDatagram(datagram.makeReply(reply));
    }
}
