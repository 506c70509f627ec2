#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

// The server discovery on UDP (port 3483 on a real server). A request is "e"
// and then tags, each a 4-byte name, a length byte and a value; the reply is
// "E" and, in the request's order, every tag the server knows with its value
// (NAME, IPAD, JSON, VERS, UUID, CLIA, CLIP); unknown tags and tags without a
// value are left out, values are cut to 255 bytes and a reply over 1450 bytes
// is not sent. The older request, "d" and 17 more bytes, gets "D" and the
// server's name cut to 16 Latin-1 bytes, NUL-padded to 17 (all NUL for a
// device id of 1); a shorter one gets nothing.
class TSimDiscovery : public QObject
{
    Q_OBJECT
public:
    struct TInfo
    {
        QByteArray Name;
        QByteArray Address; // IPAD and CLIA; empty when listening on every address
        QByteArray JsonPort = QByteArrayLiteral("9000");
        QByteArray Version = QByteArrayLiteral("7.9.0");
        QByteArray Uuid;
        quint16 CliPort = 0;
    };

    explicit TSimDiscovery(const TInfo &info, QObject *parent = nullptr);

    bool Start(const QHostAddress &address, quint16 port);
    quint16 Port() const { return m_socket.localPort(); }
    QString ErrorString() const { return m_socket.errorString(); }

    // The reply to one datagram; empty when none is due.
    static QByteArray Answer(const QByteArray &request, const TInfo &info);

private slots:
    void SocketReadyRead();

private:
    TInfo m_info;
    QUdpSocket m_socket;
};
