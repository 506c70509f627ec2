#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QObject>
#include <QSize>
#include <QString>

class QTcpSocket;
class QTimer;

// Cover pictures from the music server's web port, which scales them itself:
// "/music/<cover id>/cover_150x150.png" or
// "/music/current/cover_150x150.png?player=<player id>".
//
// One fetch at a time per key (a room, say): a plain HTTP/1.0 GET on its own
// TCP connection, read on the event loop, never waited for. It ends in exactly
// one of:
//   - Fetched(key, picture): status 200, an image type or none, and a body of
//     1 byte up to the size limit (as long as Content-Length says, else up to
//     the close), all within the time limit;
//   - one Log line "Cover picture for <name> skipped: <why>", for any other
//     answer (404, a redirect, which is not followed, a type not an image,
//     a transfer encoding, ...), no answer, a connection refused or broken, a
//     body over the size limit (the connection is cut as soon as it is), or no
//     whole picture within the time limit, counted from the call to Fetch;
//   - nothing, when a newer Fetch for the same key, Cancel or CancelAll came
//     first: only the newest picture of a key can arrive.
// Slots connected to the signals may call Fetch and Cancel.
class TCoverArt : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultWebPort = 9000;
    static constexpr int DefaultTimeLimitMs = 2000;
    static constexpr qint64 DefaultSizeLimit = 1024 * 1024;
    // The largest side ParseArtSize accepts.
    static constexpr int MaxSide = 1000;

    explicit TCoverArt(QObject *parent = nullptr);

    // The music server: its address (a dotted IPv4 or IPv6 address, or a host
    // name) and its web port. Applies to fetches started after the call.
    void SetServer(const QString &host, quint16 webPort = DefaultWebPort);
    QString Host() const { return m_host; }
    quint16 WebPort() const { return m_port; }
    // The size asked of the server (--art=WxH); the paths are built with it.
    void SetSize(QSize size) { m_size = size; }
    QSize Size() const { return m_size; }
    // Tests shorten them.
    void SetLimits(int timeLimitMs, qint64 sizeLimit);

    // Starts fetching path (made by CoverPath or CurrentCoverPath) for key,
    // replacing a fetch of that key still under way. name: how the log line
    // calls whose picture it is ("Kitchen"). An empty or unfit path (not
    // "/" followed by URL characters) is skipped with a log line too.
    void Fetch(const QByteArray &key, const QByteArray &name, const QByteArray &path);
    // Stops the fetch of key, if one runs; nothing is emitted for it.
    void Cancel(const QByteArray &key);
    void CancelAll();
    bool IsFetching(const QByteArray &key) const { return m_fetches.contains(key); }

    // "150x150" -> 150 x 150. Two decimal numbers from 1 to MaxSide joined by
    // a lower-case "x", nothing else (no blanks, signs or leading zeros).
    static std::optional<QSize> ParseArtSize(QByteArrayView text);
    // "/music/<id>/cover_WxH.png". The cover id, as the server gives it (eight
    // hex digits, a track number, "-" and a number for a remote track), must be
    // 1 to 64 letters, digits and "-"; for any other id, or a size not valid,
    // the path is empty.
    static QByteArray CoverPath(QByteArrayView coverId, QSize size);
    // "/music/current/cover_WxH.png?player=<id>". playerId as the server writes
    // it on its command-line interface (escaped: "02%3A00%3A00%3A00%3A00%3A01");
    // its colons may also be as typed ("02:00:..."). It goes into the query
    // escaped afresh, every byte but letters, digits and "-._~" as "%XX". Empty
    // for an empty id, one that is not a well-formed escaped word, or a size
    // not valid.
    static QByteArray CurrentCoverPath(QByteArrayView playerId, QSize size);

signals:
    void Fetched(const QByteArray &key, const QByteArray &picture);
    void Log(const QByteArray &line);

private:
    struct TFetch
    {
        QByteArray Name;
        QByteArray Request;
        QTcpSocket *Socket = nullptr; // a child of ours
        QTimer *Deadline = nullptr; // a child of the socket
        QByteArray Head; // the answer's head, until its blank line has come
        bool InBody = false;
        qint64 Length = -1; // Content-Length, -1 when not given
        QByteArray Body;
    };

    void SocketDisconnected(const QByteArray &key, QTcpSocket *socket);
    // The fetch of key, when socket is still its connection.
    TFetch *Current(const QByteArray &key, QTcpSocket *socket);
    // Read what has come; false when the fetch has ended on it.
    bool Take(const QByteArray &key, TFetch &fetch);
    bool TakeHead(const QByteArray &key, TFetch &fetch);
    bool JudgeHead(const QByteArray &key, TFetch &fetch);
    void Succeed(const QByteArray &key);
    // Ends the fetch of key with its log line.
    void Skip(const QByteArray &key, const QByteArray &why);
    void SkipLine(const QByteArray &name, const QByteArray &why);
    // Ends the fetch of key without a word: its connection is cut and goes.
    void Drop(const QByteArray &key);

    QString m_host;
    quint16 m_port = DefaultWebPort;
    QSize m_size;
    int m_timeLimitMs = DefaultTimeLimitMs;
    qint64 m_sizeLimit = DefaultSizeLimit;
    QHash<QByteArray, TFetch> m_fetches;
};
