// Cover pictures from the music server's web port: the paths asked for, and
// whole fetches against a fake web server on 127.0.0.1 that answers well,
// badly, slowly, endlessly or not at all.
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "slimlink/CoverArt.h"
#include "support/FreePort.h"

using namespace Qt::StringLiterals;

namespace {

// Bytes of a picture: line ends, a NUL and what looks like a header in it.
const QByteArray Picture = "\x89PNG\r\n\x1a\n\0\r\nHost: x\r\n\r\n"_ba + QByteArray(3000, 'p');
// More than the fake server ever sends of an endless answer.
constexpr qint64 EndlessCap = 50 * 1024 * 1024;

// The music server's web port, faked. What it answers depends on the path.
class TFakeWeb : public QObject
{
public:
    // Port 0 lets the system pick a free port, which Port() then reports. The server has no thread
    // of its own: its handlers run from the event loop the tests spin while they wait, so nothing
    // is accepted or answered during a plain call to Fetch.
    TFakeWeb()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        // The loop takes whatever connections are queued by the time the handler runs, not just
        // one for each signal.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Counted on accept, before a byte is read, so a client that connects but sends
                // nothing shows up too.
                ++Connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    Read(socket);
                });
                // Counts a connection once it is down, whichever end closed it. Tests compare this
                // with Connections to see that nothing is left open.
                connect(socket, &QTcpSocket::disconnected, this, [this] {
                    ++Closed;
                });
                // The socket is still emitting its signal here, so it may not be deleted on the
                // spot; deleteLater leaves that to the event loop.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    quint16 Port() const { return m_server.serverPort(); }

    // Answers the held request ("/hold") with a picture, if its client is still there.
    void Release()
    {
        // The held socket may be gone altogether, which makes the QPointer null, or be closed and
        // still waiting for its deletion, which the state check catches. In both cases nothing is
        // written.
        if (m_held && m_held->state() == QAbstractSocket::ConnectedState)
            Answer(m_held, "200 OK"_ba, "old picture"_ba);
    }

    QList<QByteArray> Requests; // whole heads, in arrival order
    int Connections = 0;
    int Closed = 0;
    qint64 EndlessWritten = 0; // of the endless answer, up to the client's close

private:
    // TCP may hand over a request in pieces, so they are gathered per connection until the blank
    // line that ends a head. Until then nothing is recorded or answered.
    void Read(QTcpSocket *socket)
    {
        QByteArray &head = m_heads[socket];
        head += socket->readAll();
        if (!head.endsWith("\r\n\r\n"_ba))
            return;
        // Recorded before the answer goes out, so a test that waits for Requests to grow knows the
        // server has the request in full.
        Requests << head;
        // The second word of the request line: "GET /png HTTP/1.0" gives "/png". With no blank in
        // the head, value(1) gives an empty array instead of failing, and Respond() then stays
        // silent.
        const QByteArray path = head.split(' ').value(1);
        head.clear();
        Respond(socket, path);
    }

    // Sends a complete answer whose Content-Length is taken from the body, 3022 for Picture (22
    // bytes of marks and 3000 of 'p'), then closes.
    static void Answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &body,
            const QByteArray &type = "image/png"_ba)
    {
        socket->write("HTTP/1.1 "_ba + status + "\r\nContent-Type: "_ba + type
                + "\r\nContent-Length: "_ba + QByteArray::number(body.size())
                + "\r\nConnection: close\r\n\r\n"_ba + body);
        // Qt sends what is still buffered before it closes, so the answer is not cut off by
        // closing right after the write.
        socket->disconnectFromHost();
    }

    void Respond(QTcpSocket *socket, const QByteArray &path)
    {
        // Any path under /music/ gets the picture, so request() can ask for a real cover path.
        if (path.startsWith("/music/"_ba) || path == "/png") {
            Answer(socket, "200 OK"_ba, Picture);
        } else if (path == "/nolength") {
            // With no Content-Length the close is what marks the end of the body, so the
            // disconnect below is part of the answer.
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n"_ba + Picture);
            socket->disconnectFromHost();
        } else if (path == "/more") {
            // Eight bytes where five are announced, and the connection stays open: the fetcher has
            // to stop at the count and hang up itself.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcdeXYZ"_ba);
        } else if (path == "/missing") {
            Answer(socket, "404 Not Found"_ba, "<h1>no</h1>"_ba, "text/html"_ba);
        } else if (path == "/oops") {
            // The reason phrase holds an escape character, which would act on a terminal if the
            // log line passed it on unchanged.
            Answer(socket, "500 Oops\x1b[2J"_ba, QByteArray(), "text/html"_ba);
        } else if (path == "/redirect") {
            // The socket is left open, so the close that outcomes() waits for has to come from the
            // fetcher.
            socket->write("HTTP/1.1 302 Found\r\nLocation: http://10.0.0.9/x.png\r\n"
                          "Content-Length: 0\r\n\r\n"_ba);
        } else if (path == "/garbage") {
            // The blank line matters: it completes a head, so the fetcher has something to judge
            // instead of waiting for more.
            socket->write("SSH-2.0-OpenSSH_9.2\r\n\r\n"_ba);
        } else if (path == "/close") {
            socket->disconnectFromHost();
        } else if (path == "/trickle") {
            // A byte now and then, and never the whole picture.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"_ba);
            // As a child of the socket the timer dies with it, so the handler can't write to a
            // deleted socket.
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket] {
                socket->write("t"_ba);
            });
            // One byte each 20 ms is about 15 bytes in the 300 ms the test allows; the announced
            // 100000 would take over half an hour.
            timer->start(20);
        } else if (path == "/endless") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n"_ba);
            // The next chunk is queued once the one before has left the buffer, so the server's
            // pace follows the client's reading and memory doesn't fill up. At 64 KB a chunk the
            // cap is reached after 800 of them, which keeps the test finite if the client never
            // closes.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
                if (socket->bytesToWrite() == 0 && EndlessWritten < EndlessCap) {
                    EndlessWritten += 64 * 1024;
                    socket->write(QByteArray(64 * 1024, 'e'));
                }
            });
            // This byte is not counted in EndlessWritten, which grows by whole chunks.
            socket->write(QByteArray(1, 'e'));
        } else if (path == "/huge") {
            // No body byte follows, so the size limit can be met here by the announced length
            // alone.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 50000000\r\n\r\n"_ba);
        } else if (path == "/short") {
            // Ten bytes of the hundred announced, then the close.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"_ba);
            socket->disconnectFromHost();
        } else if (path == "/html") {
            Answer(socket, "200 OK"_ba, "<html>login</html>"_ba, "text/html; charset=utf-8"_ba);
        } else if (path == "/empty") {
            Answer(socket, "200 OK"_ba, QByteArray());
        } else if (path == "/chunked") {
            socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\nabcde\r\n0\r\n\r\n"_ba);
        } else if (path == "/longhead") {
            // The header line never ends and the socket stays open, so the fetcher has to give up
            // on the head's length. If it waited, the log would name the time limit instead.
            socket->write("HTTP/1.1 200 OK\r\nX-Long: "_ba + QByteArray(40000, 'l'));
        } else if (path == "/hold") {
            // Kept without an answer until Release(), or until the client hangs up.
            m_held = socket;
        } // "/silent" and anything else: no answer
    }

    // Accepted sockets are children of the server, so those still open go when it is destroyed.
    QTcpServer m_server;
    // What has arrived so far of each connection's current head.
    QHash<QTcpSocket *, QByteArray> m_heads;
    QPointer<QTcpSocket> m_held;
};

// A fetcher pointed at the fake server, with its signals recorded.
struct TRig
{
    // The order of the members matters. The spies need Art to exist when they are built, and
    // destruction runs the other way: spies, then the fetcher, then the server it talks to.
    TFakeWeb Web;
    TCoverArt Art;
    QSignalSpy Fetched{ &Art, &TCoverArt::Fetched };
    QSignalSpy Logged{ &Art, &TCoverArt::Log };

    TRig() { Art.SetServer(u"127.0.0.1"_s, Web.Port()); }

    // A fetch that isn't cancelled or replaced ends in one signal or the other, so the sum is the
    // number of fetches that have ended. It runs over the rig's whole life: a second wait in the
    // same test asks for 2, not 1.
    int Outcomes() const { return int(Fetched.count() + Logged.count()); }
    // Waits for the given number of outcomes in all.
    bool WaitFor(int outcomes, int ms = 10000)
    {
        // Waiting spins the event loop that drives both fetcher and fake server. Since more
        // outcomes than asked for also end the wait, tests check the exact counts afterwards.
        return QTest::qWaitFor(
                [&] {
                    return Outcomes() >= outcomes;
                },
                ms);
    }
};

} // namespace

// Qt Test runs each test slot on its own, once per row where a slot of the same name ending in
// _data fills a table.
class TestCoverArt : public QObject
{
    Q_OBJECT
private slots:
    void artSize_data();
    void artSize();
    void coverPath_data();
    void coverPath();
    void currentCoverPath_data();
    void currentCoverPath();
    void outcomes_data();
    void outcomes();
    void request();
    void refusedToAsk_data();
    void refusedToAsk();
    void newerReplacesOlder();
    void keysApart();
    void cancel();
    void fetchFromSlot();
};

void TestCoverArt::artSize_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QSize>("size"); // invalid: rejected

    QTest::newRow("square") << "150x150"_ba << QSize(150, 150);
    QTest::newRow("wide") << "300x150"_ba << QSize(300, 150);
    QTest::newRow("smallest") << "1x1"_ba << QSize(1, 1);
    // The upper bound itself is allowed; 1001 in either direction is refused further down.
    QTest::newRow("largest") << "1000x1000"_ba << QSize(1000, 1000);
    // A default QSize is -1 x -1 and so not valid. QSize(0, 150) wouldn't do as the mark for a
    // rejected text, because Qt calls a size with a zero in it valid.
    const QSize no;
    QTest::newRow("width 0") << "0x150"_ba << no;
    QTest::newRow("height 0") << "150x0"_ba << no;
    QTest::newRow("negative") << "-150x150"_ba << no;
    QTest::newRow("negative height") << "150x-150"_ba << no;
    QTest::newRow("plus sign") << "+150x150"_ba << no;
    QTest::newRow("too wide") << "1001x10"_ba << no;
    QTest::newRow("too tall") << "10x1001"_ba << no;
    // Too large for a 32-bit int, so a parser that let the number wrap round could take it for a
    // small width.
    QTest::newRow("far too big") << "99999999999x1"_ba << no;
    QTest::newRow("leading zero") << "0150x150"_ba << no;
    QTest::newRow("one number") << "150"_ba << no;
    QTest::newRow("no height") << "150x"_ba << no;
    QTest::newRow("no width") << "x150"_ba << no;
    QTest::newRow("capital X") << "150X150"_ba << no;
    QTest::newRow("three numbers") << "150x150x150"_ba << no;
    QTest::newRow("blank before") << " 150x150"_ba << no;
    QTest::newRow("blank after") << "150x150 "_ba << no;
    // A number parser that knows exponents would read 1e2 as 100 and accept this.
    QTest::newRow("exponent") << "1e2x100"_ba << no;
    // Refused on either reading: as a hex number it has no height, as a size its width is 0.
    QTest::newRow("hex") << "0x10"_ba << no;
    QTest::newRow("letters") << "abcxdef"_ba << no;
    QTest::newRow("empty") << QByteArray() << no;
}

void TestCoverArt::artSize()
{
    QFETCH(QByteArray, text);
    QFETCH(QSize, size);
    const std::optional<QSize> parsed = TCoverArt::ParseArtSize(text);
    // Checked before the value is used, since reading an empty optional is undefined.
    QCOMPARE(parsed.has_value(), size.isValid());
    if (parsed)
        QCOMPARE(*parsed, size);
}

void TestCoverArt::coverPath_data()
{
    QTest::addColumn<QByteArray>("coverId");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("path"); // empty: refused

    const QSize square(150, 150);
    QTest::newRow("cover id") << "1a2b3c4d"_ba << square << "/music/1a2b3c4d/cover_150x150.png"_ba;
    QTest::newRow("track number") << "1234"_ba << QSize(300, 200)
                                  << "/music/1234/cover_300x200.png"_ba;
    // A leading minus has to pass, because remote tracks have negative numbers.
    QTest::newRow("remote track") << "-17"_ba << square << "/music/-17/cover_150x150.png"_ba;
    // The longest id allowed; one more character, in the next row, is refused.
    QTest::newRow("64 characters") << QByteArray(64, 'a') << square
                                   << "/music/"_ba + QByteArray(64, 'a') + "/cover_150x150.png"_ba;
    QTest::newRow("65 characters") << QByteArray(65, 'a') << square << QByteArray();
    QTest::newRow("empty") << QByteArray() << square << QByteArray();
    QTest::newRow("up a folder") << "../../etc"_ba << square << QByteArray();
    QTest::newRow("slash") << "a/b"_ba << square << QByteArray();
    // Escapes are refused in a cover id, while currentCoverPath() accepts them in a player id.
    QTest::newRow("escaped slash") << "a%2Fb"_ba << square << QByteArray();
    QTest::newRow("query") << "a?player=x"_ba << square << QByteArray();
    QTest::newRow("blank") << "a b"_ba << square << QByteArray();
    QTest::newRow("line end and header") << "a\r\nHost: evil"_ba << square << QByteArray();
    // The _ba literal keeps all three bytes. Code that treated the id as a C string would see just
    // "a" and let it pass.
    QTest::newRow("NUL") << "a\0b"_ba << square << QByteArray();
    QTest::newRow("beyond ASCII") << "caf\xc3\xa9"_ba << square << QByteArray();
    // The id is good in this row and the next, so the refusal can come from the size alone.
    QTest::newRow("size not valid") << "1a2b3c4d"_ba << QSize(0, 150) << QByteArray();
    QTest::newRow("size too big") << "1a2b3c4d"_ba << QSize(1001, 150) << QByteArray();
}

void TestCoverArt::coverPath()
{
    QFETCH(QByteArray, coverId);
    QFETCH(QSize, size);
    QTEST(TCoverArt::CoverPath(coverId, size), "path");
}

void TestCoverArt::currentCoverPath_data()
{
    QTest::addColumn<QByteArray>("playerId");
    QTest::addColumn<QByteArray>("query"); // after "?player="; empty: refused

    QTest::newRow("as the server writes it") << "02%3A00%3A00%3A00%3A00%3A01"_ba
                                             << "02%3A00%3A00%3A00%3A00%3A01"_ba;
    // Escapes come out with upper-case digits, so %3a becomes %3A; the "bb" after it is plain text
    // and keeps its case.
    QTest::newRow("lower-case escapes") << "aa%3abb"_ba
                                        << "aa%3Abb"_ba;
    QTest::newRow("colons as typed") << "02:00:00:00:00:01"_ba
                                     << "02%3A00%3A00%3A00%3A00%3A01"_ba;
    // Characters the server leaves as they are, but a query may read otherwise.
    QTest::newRow("marks") << "a!b*c'd(e)f~g"_ba
                           << "a%21b%2Ac%27d%28e%29f~g"_ba;
    // A bare plus in a query is commonly read as a blank, so the escape must survive. A plus typed
    // without an escape is refused below.
    QTest::newRow("escaped plus stays escaped") << "a%2Bb"_ba
                                                << "a%2Bb"_ba;
    QTest::newRow("escaped query marks stay escaped") << "a%26b%3Dc%23d"_ba
                                                      << "a%26b%3Dc%23d"_ba;
    // Had the escapes been decoded into the path, they would end the request line and start a
    // header of their own.
    QTest::newRow("escaped line end stays escaped") << "x%0D%0AHost%3A%20evil"_ba
                                                    << "x%0D%0AHost%3A%20evil"_ba;
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("blank") << "02 00"_ba << QByteArray();
    QTest::newRow("line end") << "x\r\nHost: evil"_ba << QByteArray();
    QTest::newRow("ampersand") << "x&player=y"_ba << QByteArray();
    QTest::newRow("plus") << "a+b"_ba << QByteArray();
    QTest::newRow("slash") << "a/../b"_ba << QByteArray();
    QTest::newRow("hash") << "a#b"_ba << QByteArray();
    QTest::newRow("percent without digits") << "a%zz"_ba << QByteArray();
    QTest::newRow("percent cut short") << "a%4"_ba << QByteArray();
    QTest::newRow("percent at the end") << "a%"_ba << QByteArray();
    QTest::newRow("beyond ASCII") << "caf\xc3\xa9"_ba << QByteArray();
}

void TestCoverArt::currentCoverPath()
{
    QFETCH(QByteArray, playerId);
    QFETCH(QByteArray, query);
    const QByteArray path = TCoverArt::CurrentCoverPath(playerId, QSize(150, 120));
    QCOMPARE(path,
            query.isEmpty() ? QByteArray() : "/music/current/cover_150x120.png?player="_ba + query);
    // A bad size refuses the path whatever the player id is, also in the rows whose id is good.
    QCOMPARE(TCoverArt::CurrentCoverPath(playerId, QSize(150, -1)), QByteArray());
}

void TestCoverArt::outcomes_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("timeLimitMs");
    QTest::addColumn<QByteArray>("picture"); // what arrives; empty: skipped
    QTest::addColumn<QByteArray>("log"); // the one log line when skipped

    // The row for a silent server expects this limit to be logged as "2 s", while the 300 of the
    // trickle row is logged in milliseconds.
    const int limit = TCoverArt::DefaultTimeLimitMs;
    const QByteArray skipped = "Cover picture for Kitchen skipped: "_ba;
    QTest::newRow("picture") << "/png"_ba << limit << Picture << QByteArray();
    QTest::newRow("no length: up to the close")
            << "/nolength"_ba << limit << Picture << QByteArray();
    QTest::newRow("bytes after the length") << "/more"_ba << limit << "abcde"_ba << QByteArray();
    QTest::newRow("404") << "/missing"_ba << limit << QByteArray()
                         << skipped + "HTTP 404 Not Found"_ba;
    // The escape character comes out as "?", and the harmless "[2J" after it stays.
    QTest::newRow("500, reason with an escape")
            << "/oops"_ba << limit << QByteArray() << skipped + "HTTP 500 Oops?[2J"_ba;
    QTest::newRow("redirect") << "/redirect"_ba << limit << QByteArray()
                              << skipped + "redirected (HTTP 302)"_ba;
    QTest::newRow("garbage status line")
            << "/garbage"_ba << limit << QByteArray() << skipped + "not an HTTP answer"_ba;
    QTest::newRow("head too long")
            << "/longhead"_ba << limit << QByteArray() << skipped + "not an HTTP answer"_ba;
    QTest::newRow("closed without an answer")
            << "/close"_ba << limit << QByteArray() << skipped + "closed without an answer"_ba;
    // Not a path: outcomes() takes this word as a sign to aim at a port where nothing listens.
    QTest::newRow("refused") << "refused"_ba << limit << QByteArray()
                             << skipped + "Connection refused"_ba;
    QTest::newRow("no answer") << "/silent"_ba << limit << QByteArray()
                               << skipped + "no picture within 2 s"_ba;
    // Bytes keep coming, too slowly: the time counts from the request.
    QTest::newRow("trickle") << "/trickle"_ba << 300 << QByteArray()
                             << skipped + "no picture within 300 ms"_ba;
    QTest::newRow("endless body") << "/endless"_ba << limit << QByteArray()
                                  << skipped + "over 1 MB"_ba;
    QTest::newRow("announced too big")
            << "/huge"_ba << limit << QByteArray() << skipped + "over 1 MB"_ba;
    QTest::newRow("cut short") << "/short"_ba << limit << QByteArray()
                               << skipped + "answer cut short"_ba;
    QTest::newRow("not a picture") << "/html"_ba << limit << QByteArray()
                                   << skipped + "not a picture (text/html; charset=utf-8)"_ba;
    QTest::newRow("empty") << "/empty"_ba << limit << QByteArray() << skipped + "empty picture"_ba;
    QTest::newRow("chunked") << "/chunked"_ba << limit << QByteArray()
                             << skipped + "transfer encoding chunked"_ba;
}

// Each fetch ends in the picture or in exactly one log line, never later than
// the time limit (and a generous margin for a loaded machine).
void TestCoverArt::outcomes()
{
    QFETCH(QByteArray, path);
    QFETCH(int, timeLimitMs);
    QFETCH(QByteArray, picture);
    QFETCH(QByteArray, log);

    TRig rig;
    rig.Art.SetLimits(timeLimitMs, TCoverArt::DefaultSizeLimit);
    if (path == "refused") {
        // The fake server isn't involved in this row, so the last check compares 0 closed with 0
        // connections.
        rig.Art.SetServer(u"127.0.0.1"_s, PickFreePort());
        path = "/png"_ba;
    }
    QElapsedTimer clock;
    clock.start();
    rig.Art.Fetch("kitchen"_ba, "Kitchen"_ba, path);
    // Holds for each row, the refused one too: Fetch() returns with the fetch still open, and its
    // end comes later through the event loop.
    QVERIFY(rig.Art.IsFetching("kitchen"_ba));
    // Far more patient than the check that follows, so a late outcome fails there with the
    // measured time in the message.
    QVERIFY(rig.WaitFor(1, timeLimitMs + 10000));
    // For the trickle row this means under 3300 ms. If each byte started the clock again, the
    // fetch would run on well past that.
    QVERIFY2(clock.elapsed() < timeLimitMs + 3000, QByteArray::number(clock.elapsed()).constData());
    // Over: nothing more can come of it.
    QVERIFY(!rig.Art.IsFetching("kitchen"_ba));
    QCOMPARE(rig.Outcomes(), 1);
    if (!picture.isEmpty()) {
        QCOMPARE(rig.Fetched.first().at(0).toByteArray(), "kitchen"_ba);
        QCOMPARE(rig.Fetched.first().at(1).toByteArray(), picture);
    } else {
        QCOMPARE(rig.Logged.first().at(0).toByteArray(), log);
    }
    // The body was cut off while the server was still sending, not read to its end.
    if (path == "/endless")
        QVERIFY2(rig.Web.EndlessWritten < EndlessCap,
                QByteArray::number(rig.Web.EndlessWritten).constData());
    // The fetcher's end of the connection is gone.
    QTRY_COMPARE(rig.Web.Closed, rig.Web.Connections);
}

// The request line and its host are ours: an HTTP/1.0 GET of the path.
void TestCoverArt::request()
{
    TRig rig;
    rig.Art.SetSize(QSize(150, 150));
    // The path is built with the fetcher's own size, so this also covers SetSize() and Size()
    // agreeing.
    rig.Art.Fetch("den"_ba, "Den"_ba,
            TCoverArt::CurrentCoverPath("02%3A00%3A00%3A00%3A00%3A01"_ba, rig.Art.Size()));
    QVERIFY(rig.WaitFor(1));
    QCOMPARE(rig.Fetched.count(), 1);
    QCOMPARE(rig.Web.Requests.size(), 1);
    const QByteArray port = QByteArray::number(rig.Web.Port());
    // The whole head is compared, so an extra header, another order or a changed escape in the
    // path fails the test.
    QCOMPARE(rig.Web.Requests.first(),
            "GET /music/current/cover_150x150.png?player=02%3A00%3A00%3A00%3A00%3A01 HTTP/1.0\r\n"
            "Host: 127.0.0.1:"_ba
                    + port
                    + "\r\nUser-Agent: Morvane/" MORVANE_VERSION
                      "\r\nAccept: image/*\r\nConnection: close\r\n\r\n"_ba);
}

void TestCoverArt::refusedToAsk_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("log");

    const QByteArray skipped = "Cover picture for Kitchen skipped: "_ba;
    QTest::newRow("empty path") << u"127.0.0.1"_s << QByteArray() << skipped + "bad path \"\""_ba;
    QTest::newRow("relative path") << u"127.0.0.1"_s << "music/1/cover.png"_ba
                                   << skipped + "bad path \"music/1/cover.png\""_ba;
    // The carriage return and the line feed each become a "?", which keeps the log entry on one
    // line.
    QTest::newRow("line end in the path") << u"127.0.0.1"_s << "/a\r\nHost: evil"_ba
                                          << skipped + "bad path \"/a??Host: evil\""_ba;
    QTest::newRow("blank in the path")
            << u"127.0.0.1"_s << "/a b"_ba << skipped + "bad path \"/a b\""_ba;
    QTest::newRow("broken escape")
            << u"127.0.0.1"_s << "/a%2"_ba << skipped + "bad path \"/a%2\""_ba;
    // A null QString stands for a server address that isn't known yet.
    QTest::newRow("no server address")
            << QString() << "/png"_ba << skipped + "no address of the music server"_ba;
    QTest::newRow("line end in the host")
            << u"127.0.0.1\r\nX: y"_s << "/png"_ba << skipped + "no address of the music server"_ba;
}

// A path or host that could change the request is not sent at all.
void TestCoverArt::refusedToAsk()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, log);

    TRig rig;
    rig.Art.SetServer(host, rig.Web.Port());
    rig.Art.Fetch("kitchen"_ba, "Kitchen"_ba, path);
    // Checked with no wait in between: a refusal is logged inside the call to Fetch(), unlike the
    // outcomes that come from the network.
    QCOMPARE(rig.Logged.count(), 1);
    QCOMPARE(rig.Logged.first().at(0).toByteArray(), log);
    QVERIFY(!rig.Art.IsFetching("kitchen"_ba));

    // The next fetch is the first the server sees.
    rig.Art.SetServer(u"127.0.0.1"_s, rig.Web.Port());
    rig.Art.Fetch("kitchen"_ba, "Kitchen"_ba, "/png"_ba);
    // Two outcomes, because the refusal above already counts as the first.
    QVERIFY(rig.WaitFor(2));
    QCOMPARE(rig.Fetched.count(), 1);
    // A single connection for two calls shows that the refused one never reached the server.
    QCOMPARE(rig.Web.Connections, 1);
}

// A track change while a picture is on its way: only the newest may arrive,
// and the older request's connection is cut.
void TestCoverArt::newerReplacesOlder()
{
    TRig rig;
    rig.Art.Fetch("kitchen"_ba, "Kitchen"_ba, "/hold"_ba);
    // Waits until the server holds the first request, so the replacement below meets a connection
    // that is up and in use.
    QTRY_COMPARE(rig.Web.Requests.size(), 1);
    rig.Art.Fetch("kitchen"_ba, "Kitchen"_ba, "/png"_ba);
    QVERIFY(rig.WaitFor(1));
    QCOMPARE(rig.Fetched.count(), 1);
    QCOMPARE(rig.Fetched.first().at(1).toByteArray(), Picture);
    // One close for the request that was cut, one for the picture that arrived.
    QTRY_COMPARE(rig.Web.Closed, 2);

    // The older answer, were it still sent, goes nowhere.
    rig.Web.Release();
    // A fetch under another key serves as a marker: it gives a stray answer time to show up before
    // the counts are checked.
    rig.Art.Fetch("other"_ba, "Other"_ba, "/png"_ba);
    QVERIFY(rig.WaitFor(2));
    QCOMPARE(rig.Fetched.count(), 2);
    QCOMPARE(rig.Fetched.last().at(0).toByteArray(), "other"_ba);
    QCOMPARE(rig.Logged.count(), 0);

    // Replaced before its connection is even up: the same.
    rig.Art.Fetch("kitchen"_ba, "Kitchen"_ba, "/missing"_ba);
    // No event loop runs between these two calls, so the first can't have connected yet. Had it
    // gone ahead, /missing would leave a log line, which the last check rules out.
    rig.Art.Fetch("kitchen"_ba, "Kitchen"_ba, "/nolength"_ba);
    QVERIFY(rig.WaitFor(3));
    QCOMPARE(rig.Fetched.count(), 3);
    QCOMPARE(rig.Logged.count(), 0);
}

// Fetches of different keys run side by side, each to its own end.
void TestCoverArt::keysApart()
{
    TRig rig;
    rig.Art.Fetch("kitchen"_ba, "Kitchen"_ba, "/silent"_ba);
    rig.Art.Fetch("den"_ba, "Den"_ba, "/png"_ba);
    rig.Art.Fetch("hall"_ba, "Hall"_ba, "/missing"_ba);
    // Two of the three fetches end quickly. The kitchen's gets no answer and has to be still open
    // when it is checked below, so this wait must finish within the time limit.
    QVERIFY(rig.WaitFor(2));
    QCOMPARE(rig.Fetched.count(), 1);
    QCOMPARE(rig.Fetched.first().at(0).toByteArray(), "den"_ba);
    QCOMPARE(rig.Logged.count(), 1);
    QCOMPARE(rig.Logged.first().at(0).toByteArray(),
            "Cover picture for Hall skipped: HTTP 404 Not Found"_ba);
    QVERIFY(rig.Art.IsFetching("kitchen"_ba));
    rig.Art.CancelAll();
    QVERIFY(!rig.Art.IsFetching("kitchen"_ba));
}

void TestCoverArt::cancel()
{
    TRig rig;
    rig.Art.Fetch("kitchen"_ba, "Kitchen"_ba, "/hold"_ba);
    QTRY_COMPARE(rig.Web.Requests.size(), 1);
    rig.Art.Cancel("kitchen"_ba);
    QVERIFY(!rig.Art.IsFetching("kitchen"_ba));
    // Waiting for the close lets the event loop run, so a late signal from the cancelled fetch
    // would be counted by the next check.
    QTRY_COMPARE(rig.Web.Closed, 1);
    // Cancelling is silent: neither a picture nor a log line.
    QCOMPARE(rig.Outcomes(), 0);
}

// The bridge fetches again from its handlers; the fetcher allows it.
void TestCoverArt::fetchFromSlot()
{
    TRig rig;
    // The handler fetches under the same key while Log is still being emitted. That works as long
    // as the fetcher has let go of the ended fetch before it emits; clearing it afterwards would
    // take the new one away. The order expected is /missing, Log, /png, Fetched.
    connect(&rig.Art, &TCoverArt::Log, this, [&rig] {
        rig.Art.Fetch("kitchen"_ba, "Kitchen"_ba, "/png"_ba);
    });
    connect(&rig.Art, &TCoverArt::Fetched, this, [&rig] {
        rig.Art.Cancel("kitchen"_ba); // nothing to cancel any more
    });
    rig.Art.Fetch("kitchen"_ba, "Kitchen"_ba, "/missing"_ba);
    QVERIFY(rig.WaitFor(2));
    QCOMPARE(rig.Logged.count(), 1);
    QCOMPARE(rig.Fetched.count(), 1);
    QCOMPARE(rig.Fetched.first().at(1).toByteArray(), Picture);
}

// Runs the tests on a QCoreApplication, which has the event loop they need and asks for no
// display.
QTEST_GUILESS_MAIN(TestCoverArt)
#include "tst_coverart.moc"
