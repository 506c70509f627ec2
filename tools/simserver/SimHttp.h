#pragma once

#include <functional>

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// The server's web port, as much of it as the cover pictures need: HTTP/1.0
// and 1.1 GET requests, one per connection; the answer is sent and the
// connection closed. A request head over MaxRequestBytes, one that does not
// come within IdleMs, or a method other than GET ends with an error status and
// the connection closed. What a path answers is the server's
// business (Answer).
class TSimHttp : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxRequestBytes = 8192;
    static constexpr int IdleMs = 5000;
    static constexpr int MaxConnections = 64;

    struct TReply
    {
        int Status = 404;
        QByteArray Body;
        QByteArray ContentType = QByteArrayLiteral("image/png");
        int DelayMs = 0; // before the answer goes out
    };
    // The answer to a GET of path (with its query, undecoded).
    using TAnswer = std::function<TReply(const QByteArray &path)>;

    explicit TSimHttp(TAnswer answer, QObject *parent = nullptr);

    bool Listen(const QHostAddress &address, quint16 port);
    quint16 Port() const { return m_server.serverPort(); }
    QString ErrorString() const { return m_server.errorString(); }

    // The request line's target of a request head, or empty with *status set
    // (400 bad request, 405 not GET, 431 too long) when it is not to be answered.
    static QByteArray ReadTarget(const QByteArray &head, int *status);
    // The answer's bytes: status line, headers, body (none for HEAD).
    static QByteArray Response(const TReply &reply, bool withBody);

private slots:
    void ServerNewConnection();

private:
    void Read(QTcpSocket *socket);
    void Answer(QTcpSocket *socket, const TReply &reply, bool withBody);

    TAnswer m_answer;
    QTcpServer m_server;
    int m_open = 0;
};
