/*
 * Downloads cover pictures from the music server over plain HTTP, with one running fetch per key,
 * and builds the paths to ask for. Fetch opens a socket and a deadline timer; from then on the
 * socket's signals drive Take, which collects the answer's head, has it judged and then gathers
 * the body. A fetch that is not cancelled or replaced ends in Succeed, which emits Fetched, or in
 * Skip, which logs the reason. Both remove the entry from m_fetches before they emit, so a false
 * return from Take, TakeHead or JudgeHead means the TFetch reference is dead and must not be
 * touched again.
 */
#include "slimlink/CoverArt.h"

#include <algorithm>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include "wire/Percent.h"

using namespace Qt::StringLiterals;

namespace {

// The longest answer head taken (status line and header lines).
constexpr qsizetype MaxHeadSize = 16 * 1024;
// What a socket keeps unread: a fast server cannot fill the memory before the
// size limit is seen.
constexpr qint64 ReadBufferSize = 64 * 1024;
constexpr qsizetype MaxCoverIdSize = 64;
constexpr qsizetype MaxPathSize = 2048;

// ASCII letters and digits, whatever the locale; a byte from 0x80 up fails all three ranges,
// whether char is signed or not.
bool IsAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsDigits(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

// 1 to MaxSide in plain decimal, without a leading zero.
std::optional<int> ReadSide(QByteArrayView text)
{
    // IsDigits comes first because it refuses an empty text, on which front() must not be called.
    // Four digits at most keep toInt far from overflow: "0300" and "12345" both end here.
    if (!IsDigits(text) || text.size() > 4 || text.front() == '0')
        return std::nullopt;
    const int value = text.toByteArray().toInt();
    if (value > TCoverArt::MaxSide)
        return std::nullopt;
    return value;
}

// The same range ReadSide enforces, for sizes that did not come from text; a default QSize, -1 by
// -1, is refused.
bool ValidSize(QSize size)
{
    return size.width() >= 1 && size.width() <= TCoverArt::MaxSide && size.height() >= 1
            && size.height() <= TCoverArt::MaxSide;
}

// 300 by 200 gives "/cover_300x200.png".
QByteArray SizeSuffix(QSize size)
{
    return "/cover_"_ba + QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height())
            + ".png"_ba;
}

// A path fit for the request line: "/" and then only URL characters, each "%"
// followed by two hex digits. Nothing that could end the word or the line.
bool ValidPath(const QByteArray &path)
{
    if (!path.startsWith('/') || path.size() > MaxPathSize)
        return false;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char c = path.at(i);
        if (c == '%') {
            // Both digits must lie inside the path: in "/a%2" the "%" is at 2 and the size is 4,
            // so it is refused before at(4) is read. Digits that pass are seen again by the loop
            // as ordinary characters.
            if (i + 2 >= path.size() || HexDigitValue(path.at(i + 1)) < 0
                    || HexDigitValue(path.at(i + 2)) < 0)
                return false;
        } else if (!IsAlnum(c) && !QByteArrayView("-._~!$&'()*+,;=:@/?").contains(c)) {
            return false;
        }
    }
    return true;
}

// The Host header's value; empty for a host that cannot be named in one.
QByteArray HostField(const QString &host, quint16 port)
{
    // The address is null when the host is a name and not an IP literal; only a name needs the
    // character check below.
    const QHostAddress address(host);
    QByteArray name = address.isNull() ? host.toLatin1() : address.toString().toLatin1();
    if (address.isNull()) {
        const bool fit = !name.isEmpty() && name.size() <= 253
                && std::all_of(host.cbegin(), host.cend(), [](QChar c) {
                       // The range test must precede the cast to char, which keeps only the low
                       // byte: U+0141 would otherwise pass as "A" (0x41).
                       return c.unicode() < 0x80
                               && (IsAlnum(char(c.unicode())) || c == u'-' || c == u'.');
                   });
        if (!fit)
            return {};
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        // Brackets keep the address's own colons apart from the one before the port: "::1" and
        // 9000 give "[::1]:9000".
        name = '[' + name + ']';
    }
    return name + ':' + QByteArray::number(port);
}

// Bytes fit for a one-line log: control bytes become '?'.
QByteArray Printable(QByteArrayView bytes, qsizetype limit)
{
    QByteArray out = bytes.first(qMin(limit, bytes.size())).toByteArray();
    for (char &c : out) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control bytes;
        // the cast lets UTF-8 text through unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    if (bytes.size() > limit)
        out += "..."_ba;
    return out;
}

QByteArray DurationText(int ms)
{
    // 5000 gives "5 s", 1500 stays "1500 ms", so no fraction is lost.
    return ms % 1000 == 0 ? QByteArray::number(ms / 1000) + " s"_ba
                          : QByteArray::number(ms) + " ms"_ba;
}

QByteArray SizeText(qint64 bytes)
{
    constexpr qint64 MiB = 1024 * 1024;
    // The largest unit that divides evenly is used: 5242880 gives "5 MB", 2048 gives "2 KB" and
    // 1536 gives "1536 bytes".
    if (bytes % MiB == 0)
        return QByteArray::number(bytes / MiB) + " MB"_ba;
    if (bytes % 1024 == 0)
        return QByteArray::number(bytes / 1024) + " KB"_ba;
    return QByteArray::number(bytes) + " bytes"_ba;
}

// An answer's head: the status line, then "Name: value" lines.
struct THead
{
    int Status = 0;
    QByteArray Reason;
    qint64 Length = -1; // Content-Length, -1 when not given
    QByteArray ContentType;
    QByteArray TransferEncoding;
};

std::optional<THead> ParseHead(const QByteArray &head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // "HTTP/1.1 200 OK"
    const QByteArray &status = lines.first();
    // Fixed positions: a space at 8, the code at 9 to 11, then the end or a space at 12. "HTTP/1.1
    // 200" without a reason passes, "HTTP/1.1 2000" does not. The size test comes first so that
    // at(8) is in range.
    if (status.size() < 12 || !status.startsWith("HTTP/1."_ba) || status.at(8) != ' '
            || !IsDigits(status.mid(9, 3)) || (status.size() > 12 && status.at(12) != ' '))
        return std::nullopt;
    THead result;
    result.Status = status.mid(9, 3).toInt();
    result.Reason = status.mid(13);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        // Skips the blank line that ends the head, lines without a colon and lines with an empty
        // name.
        if (colon <= 0)
            continue;
        const QByteArray name = lines.at(i).left(colon).trimmed().toLower();
        const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = IsDigits(value);
            const qint64 length = value.toLongLong(&ok);
            // Two lengths that differ: no one knows where the body ends.
            if (!ok || (result.Length >= 0 && result.Length != length))
                return std::nullopt;
            result.Length = length;
        } else if (name == "content-type") {
            result.ContentType = value.toLower();
        } else if (name == "transfer-encoding") {
            result.TransferEncoding = value.toLower();
        }
    }
    return result;
}

} // namespace

TCoverArt::TCoverArt(QObject *parent)
    : QObject(parent)
{
}

// Takes effect with the next Fetch; one already running keeps its connection and its request.
void TCoverArt::SetServer(const QString &host, quint16 webPort)
{
    m_host = host;
    m_port = webPort;
}

// The time limit is read when a fetch starts its timer, but the size limit at each check, so a new
// size limit also binds fetches already running.
void TCoverArt::SetLimits(int timeLimitMs, qint64 sizeLimit)
{
    m_timeLimitMs = timeLimitMs;
    m_sizeLimit = sizeLimit;
}

// Splits at the first "x", and each side must then be a plain number: "300x", "x200" and
// "300x200x1" all give nothing.
std::optional<QSize> TCoverArt::ParseArtSize(QByteArrayView text)
{
    const qsizetype x = text.indexOf('x');
    if (x < 0)
        return std::nullopt;
    const std::optional<int> width = ReadSide(text.first(x));
    const std::optional<int> height = ReadSide(text.sliced(x + 1));
    if (!width || !height)
        return std::nullopt;
    return QSize(*width, *height);
}

// Gives an empty path for an id or size it refuses. Fetch turns an empty path down with a "bad
// path" log line, so a caller may pass the result straight on.
QByteArray TCoverArt::CoverPath(QByteArrayView coverId, QSize size)
{
    const bool plain = !coverId.isEmpty() && coverId.size() <= MaxCoverIdSize
            && std::all_of(coverId.begin(), coverId.end(), [](char c) {
                   return IsAlnum(c) || c == '-';
               });
    if (!plain || !ValidSize(size))
        return {};
    return "/music/"_ba + coverId.toByteArray() + SizeSuffix(size);
}

// The id is decoded and then encoded afresh, so "00%3A04" and "00:04" both end as "00%3A04". An
// escaped control byte such as "%0A" is escaped again and never stands raw in the path.
QByteArray TCoverArt::CurrentCoverPath(QByteArrayView playerId, QSize size)
{
    if (playerId.isEmpty() || !ValidSize(size))
        return {};
    // Only a word as the server escapes it (its unreserved characters and
    // "%XX"), or with the colons of a player id as typed.
    QByteArray raw;
    for (qsizetype i = 0; i < playerId.size(); ++i) {
        const char c = playerId.at(i);
        if (c != '%') {
            if (!IsAlnum(c) && !QByteArrayView("-_.!~*'():").contains(c))
                return {};
            raw += c;
            continue;
        }
        if (i + 2 >= playerId.size())
            return {};
        const int high = HexDigitValue(playerId.at(i + 1));
        const int low = HexDigitValue(playerId.at(i + 2));
        if (high < 0 || low < 0)
            return {};
        // "%3A" gives 3 * 16 + 10 = 58, the colon. The two digits are then stepped over here and
        // the "%" by the loop itself.
        raw += char(high * 16 + low);
        i += 2;
    }
    return "/music/current"_ba + SizeSuffix(size) + "?player="_ba + raw.toPercentEncoding();
}

// The name serves only the log lines. A failure is reported through Log alone; Fetched is emitted
// just for a whole picture.
void TCoverArt::Fetch(const QByteArray &key, const QByteArray &name, const QByteArray &path)
{
    // The key's earlier fetch ends even if the new one is refused below, so an outdated picture
    // cannot arrive under this key.
    Drop(key);
    const QByteArray host = HostField(m_host, m_port);
    if (host.isEmpty()) {
        // SkipLine and not Skip, which would look the name up in an entry that does not exist yet.
        SkipLine(name, "no address of the music server"_ba);
        return;
    }
    if (!ValidPath(path)) {
        SkipLine(name, "bad path \""_ba + Printable(path, 80) + '"');
        return;
    }

    auto *socket = new QTcpSocket(this);
    // This buffer must stay larger than MaxHeadSize: TakeHead detects an endless line by the bytes
    // waiting here, and with a smaller buffer such a fetch would hang until its deadline.
    socket->setReadBufferSize(ReadBufferSize);
    // As a child of the socket the timer is deleted along with it.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    TFetch &fetch = m_fetches[key];
    fetch.Name = name;
    fetch.Socket = socket;
    fetch.Deadline = deadline;
    // HTTP/1.0 and "Connection: close" ask for a body without chunks that may simply end when the
    // server closes.
    fetch.Request = "GET "_ba + path + " HTTP/1.0\r\nHost: "_ba + host
            + "\r\nUser-Agent: Morvane/" MORVANE_VERSION
              "\r\nAccept: image/*\r\nConnection: close\r\n\r\n"_ba;

    // Each handler first checks that the socket still serves the key's fetch.
    connect(socket, &QAbstractSocket::connected, this, [this, key, socket] {
        if (TFetch *current = Current(key, socket))
            socket->write(current->Request);
    });
    connect(socket, &QIODevice::readyRead, this, [this, key, socket] {
        if (TFetch *current = Current(key, socket))
            Take(key, *current);
    });
    connect(socket, &QAbstractSocket::disconnected, this, [this, key, socket] {
        SocketDisconnected(key, socket);
    });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, key, socket](QAbstractSocket::SocketError error) {
                // On a close by the server, disconnected() follows.
                if (error != QAbstractSocket::RemoteHostClosedError && Current(key, socket))
                    Skip(key, socket->errorString().toUtf8());
            });
    connect(deadline, &QTimer::timeout, this, [this, key, socket] {
        if (Current(key, socket))
            Skip(key, "no picture within "_ba + DurationText(m_timeLimitMs));
    });
    // Started once and not extended when bytes arrive, so it covers connecting, head and body
    // together.
    deadline->start(m_timeLimitMs);
    socket->connectToHost(m_host, m_port);
}

// Ends the fetch silently: neither Fetched nor Log is emitted.
void TCoverArt::Cancel(const QByteArray &key)
{
    Drop(key);
}

void TCoverArt::CancelAll()
{
    // The keys are copied first because Drop erases from m_fetches while the loop runs.
    const QList<QByteArray> keys = m_fetches.keys();
    for (const QByteArray &key : keys)
        Drop(key);
}

// The key alone is not enough, since it may have been fetched again on a new socket. The pointer
// holds only until the entry is dropped.
TCoverArt::TFetch *TCoverArt::Current(const QByteArray &key, QTcpSocket *socket)
{
    const auto it = m_fetches.find(key);
    return it != m_fetches.end() && it->Socket == socket ? &*it : nullptr;
}

void TCoverArt::SocketDisconnected(const QByteArray &key, QTcpSocket *socket)
{
    TFetch *fetch = Current(key, socket);
    // Bytes may still wait in the socket at the close; Take handles them first and may finish the
    // fetch itself.
    if (!fetch || !Take(key, *fetch))
        return;
    // The server has closed: the end of a body without a length, or too soon.
    if (!fetch->InBody) {
        const bool nothing = fetch->Head.isEmpty() && socket->bytesAvailable() == 0;
        Skip(key, nothing ? "closed without an answer"_ba : "not an HTTP answer"_ba);
    } else if (fetch->Length >= 0) {
        // Take succeeds as soon as the announced length is reached, so here the body is shorter,
        // say 4200 bytes of 5000.
        Skip(key, "answer cut short"_ba);
    } else if (fetch->Body.isEmpty()) {
        Skip(key, "empty picture"_ba);
    } else {
        Succeed(key);
    }
}

// Returns true while the fetch goes on, having used what it can of the waiting bytes, and false
// once it has succeeded or been skipped.
bool TCoverArt::Take(const QByteArray &key, TFetch &fetch)
{
    QTcpSocket *socket = fetch.Socket;
    if (!fetch.InBody) {
        if (!TakeHead(key, fetch))
            return false;
        if (!fetch.InBody)
            return true; // more of the head to come
    }
    // The start of the body often arrives with the head, so reading goes on in the same call.
    // Checking after each chunk keeps the body from outgrowing the limit by more than one chunk.
    while (socket->bytesAvailable() > 0) {
        fetch.Body += socket->read(ReadBufferSize);
        if (fetch.Body.size() > m_sizeLimit) {
            Skip(key, "over "_ba + SizeText(m_sizeLimit));
            return false;
        }
        if (fetch.Length >= 0 && fetch.Body.size() >= fetch.Length) {
            fetch.Body.truncate(fetch.Length); // what follows is no part of it
            Succeed(key);
            return false;
        }
    }
    return true;
}

// Takes the head's complete lines; judges it at its blank line.
bool TCoverArt::TakeHead(const QByteArray &key, TFetch &fetch)
{
    QTcpSocket *socket = fetch.Socket;
    // An unfinished line stays in the socket until more arrives, and bytes after the blank line
    // stay there for the body loop in Take.
    while (socket->canReadLine()) {
        // One byte over the limit is enough for an overlong line to trip the size test below,
        // without reading the rest.
        const QByteArray line = socket->readLine(MaxHeadSize + 1);
        fetch.Head += line;
        if (fetch.Head.size() > MaxHeadSize)
            break;
        if (line == "\r\n" || line == "\n")
            return JudgeHead(key, fetch);
    }
    // A line without its end that is already too long cannot be read whole.
    if (fetch.Head.size() + socket->bytesAvailable() > MaxHeadSize) {
        Skip(key, "not an HTTP answer"_ba);
        return false;
    }
    return true;
}

// Accepts a 200 answer with an unencoded body that is a picture or of no stated type, and switches
// the fetch to its body. Anything else is skipped, redirects included, as they are not followed.
bool TCoverArt::JudgeHead(const QByteArray &key, TFetch &fetch)
{
    const std::optional<THead> head = ParseHead(fetch.Head);
    if (!head) {
        Skip(key, "not an HTTP answer"_ba);
    } else if (head->Status >= 300 && head->Status < 400) {
        Skip(key, "redirected (HTTP "_ba + QByteArray::number(head->Status) + ')');
    } else if (head->Status != 200) {
        QByteArray why = "HTTP "_ba + QByteArray::number(head->Status);
        if (!head->Reason.isEmpty())
            why += ' ' + Printable(head->Reason, 60);
        Skip(key, why);
    } else if (!head->TransferEncoding.isEmpty() && head->TransferEncoding != "identity") {
        // An encoded body carries framing, such as chunk sizes, that would end up inside the
        // picture.
        Skip(key, "transfer encoding "_ba + Printable(head->TransferEncoding, 30));
    } else if (!head->ContentType.isEmpty() && !head->ContentType.startsWith("image/"_ba)) {
        Skip(key, "not a picture ("_ba + Printable(head->ContentType, 40) + ')');
    } else if (head->Length > m_sizeLimit) {
        // A length announced over the limit is refused before any body is read. With no length
        // given, -1 passes this test and the next, and Take applies the limit as bytes come in.
        Skip(key, "over "_ba + SizeText(m_sizeLimit));
    } else if (head->Length == 0) {
        Skip(key, "empty picture"_ba);
    } else {
        fetch.InBody = true;
        fetch.Length = head->Length;
        fetch.Head.clear();
        return true;
    }
    return false;
}

void TCoverArt::Succeed(const QByteArray &key)
{
    // The picture is copied out before Drop erases its entry. Emitting last lets a receiver start
    // a new fetch for the same key without having it dropped here.
    const QByteArray picture = m_fetches.value(key).Body;
    Drop(key);
    emit Fetched(key, picture);
}

void TCoverArt::Skip(const QByteArray &key, const QByteArray &why)
{
    // The name must be read before Drop, which removes the entry holding it.
    const QByteArray name = m_fetches.value(key).Name;
    Drop(key);
    SkipLine(name, why);
}

void TCoverArt::SkipLine(const QByteArray &name, const QByteArray &why)
{
    emit Log("Cover picture for "_ba + Printable(name, 80) + " skipped: "_ba + why);
}

// The one place where a fetch is taken down; a key without a fetch is left alone.
void TCoverArt::Drop(const QByteArray &key)
{
    const auto it = m_fetches.find(key);
    if (it == m_fetches.end())
        return;
    // Kept in a local because the iterator is invalid after the erase.
    QTcpSocket *socket = it->Socket;
    it->Deadline->stop();
    m_fetches.erase(it);
    // Maybe called from one of its signals: it goes once that is over.
    socket->disconnect(this);
    // abort can emit disconnected() at once; by now the handlers are cut off and the entry is
    // gone, so no second ending is reported.
    socket->abort();
    socket->deleteLater();
}
