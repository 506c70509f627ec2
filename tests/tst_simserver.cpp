/*
 * Runs the simulated music server on free loopback ports, inside the test's own thread or as the
 * simserver program, and compares what it sends with expected lines, partly taken from recordings
 * of a real server. Most tests start a server from changed options, connect a controller that
 * sends commands and a listener that has sent "listen 1", and check both the reply and the order
 * of the notifications. The listener must have its "listen 1" reply before the controller acts, or
 * it would miss lines. Server and clients share one event loop, so the waits have to keep that
 * loop running. Array addresses and favourites prefixes change between runs and are replaced
 * before comparing.
 */
#include <memory>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include "support/Paths.h"
#include "tools/simserver/LibraryBuilder.h"
#include "tools/simserver/SimCovers.h"
#include "tools/simserver/SimDiscovery.h"
#include "tools/simserver/SimEscape.h"
#include "tools/simserver/SimLibrary.h"
#include "tools/simserver/SimOptions.h"
#include "tools/simserver/SimPlayer.h"
#include "tools/simserver/SimServer.h"
#include "tools/simserver/SimTiming.h"

using namespace Qt::StringLiterals;

namespace {

// The first player's id with its colons escaped, as the server writes it. Requests use the same
// form, so that a command and its echo can often be compared directly.
const QByteArray P = "02%3A00%3A00%3A00%3A00%3A01"_ba;
// The announcement that the first track of album 1 opens. The expected lists hold such a line
// twice in a row, because the server sends it twice for one start of a file.
const QByteArray PreludeOpen = P
        + " playlist open "
          "file%3A%2F%2F%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-A-Tokyo-100%2F01-Prlude.flac";
const QByteArray ZebraOpen = P
        + " playlist open "
          "file%3A%2F%2F%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-A-Tokyo-100%2F02-Zebra-Crossing."
          "flac";

// A client of the simulated server. Keeps every byte received; lines are taken
// up to LF with a CR before it removed.
class TTestClient : public QObject
{
public:
    explicit TTestClient(quint16 port)
    {
        connect(&m_socket, &QIODevice::readyRead, this, [this] {
            Data += m_socket.readAll();
        });
        // Connecting starts here and finishes in the event loop, so a test calls WaitConnected
        // before it relies on the connection.
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool WaitConnected()
    {
        // qWaitFor keeps the event loop going while it waits. A blocking wait on the socket would
        // stop the server too, as it lives in the same thread.
        return QTest::qWaitFor(
                [this] {
                    return m_socket.state() == QAbstractSocket::ConnectedState;
                },
                5000);
    }
    bool WaitClosed()
    {
        // Means "the server has closed the connection" only after WaitConnected, because a socket
        // that has not yet connected can be in this state as well.
        return QTest::qWaitFor(
                [this] {
                    return m_socket.state() == QAbstractSocket::UnconnectedState;
                },
                5000);
    }
    void Send(const QByteArray &bytes) { m_socket.write(bytes); }
    // Looks at what has already arrived and does not wait, so "no line" holds for this moment
    // only.
    bool HasLine() const { return Data.contains('\n'); }

    // The next complete line; empty when none came within the time.
    QByteArray NextLine(int timeoutMs = 5000)
    {
        // A timeout gives an empty array, and so does an empty line from the server; callers that
        // expect a line treat both as a failure.
        if (!QTest::qWaitFor(
                    [this] {
                        return HasLine();
                    },
                    timeoutMs))
            return {};
        // Takes one line off the front. Whatever came behind its LF stays in Data for the next
        // call, so lines that arrive together are handed out one by one.
        const qsizetype end = Data.indexOf('\n');
        QByteArray line = Data.left(end);
        Data.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    }

    // Sends a line and returns the next line received, whatever it is. On a client that also
    // listens, notifications not yet taken would be mistaken for the reply, so tests take those
    // first.
    QByteArray Request(const QByteArray &line)
    {
        Send(line + "\r\n");
        return NextLine();
    }

    // Bytes received and not yet taken by NextLine. Public because some tests compare the raw
    // stream with its line ends, or check that nothing came.
    QByteArray Data;

private:
    QTcpSocket m_socket;
};

TSimOptions TestOptions()
{
    TSimOptions options;
    // Port 0 has the system pick a free port, which the tests ask for with Port(). No test depends
    // on a fixed port being free.
    options.Port = 0;
    options.Quiet = true;
    return options;
}

std::unique_ptr<TSimServer> StartServer(const TSimOptions &options = TestOptions())
{
    auto server = std::make_unique<TSimServer>(options);
    // A server that cannot listen is given back as null, so each test checks the pointer before it
    // uses it.
    if (!server->Listen())
        return nullptr;
    return server;
}

// Menu status lines carry a changing array address.
QByteArray Normalized(const QByteArray &line)
{
    QString text = QString::fromUtf8(line);
    // "ARRAY(0x1f3a)" becomes "ARRAY(*)", for the listRef lines as well as for menustatus. Other
    // text stays as it is, so this can be applied to any line.
    text.replace(QRegularExpression(QStringLiteral("ARRAY\\(0x[0-9a-f]+\\)")),
            QStringLiteral("ARRAY(*)"));
    return text.toUtf8();
}

// The tags of the fields of a list reply after its echo: "id", "title", ...
QList<QByteArray> FieldTags(const QByteArray &items)
{
    QList<QByteArray> tags;
    // Cuts at blanks and takes what stands before the first escaped colon: "id%3A3" gives "id".
    // Blanks and colons inside values are escaped, so they do not disturb this. Words of the echo
    // that have a colon, such as "tags%3As", count as fields too unless the caller cuts the echo
    // off first.
    for (const QByteArray &field : items.split(' ')) {
        const qsizetype colon = field.indexOf("%3A");
        if (colon > 0)
            tags.append(field.left(colon));
    }
    return tags;
}

int PlaylistId(const TSimServer &server, const QByteArray &name)
{
    // Looks the id up in the server's own library, so tests need not know how ids are given out.
    // The first playlist of that name counts; -1 means there is none.
    for (const TSimPlaylist &playlist : server.Library().Playlists) {
        if (playlist.Name == name)
            return playlist.Id;
    }
    return -1;
}

// The recorded reply that begins with prefix, from a transcript's .recv.bin file.
QByteArray RecordedLine(const QString &file, const QByteArray &prefix)
{
    QFile recording(SourceDir() + QStringLiteral("/tests/fixtures/server-transcripts/") + file);
    // Here a missing file gives an empty line instead of ending the run; the caller has to check
    // that the recorded line is not empty before comparing.
    if (!recording.open(QIODevice::ReadOnly))
        return {};
    for (QByteArray line : recording.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith(prefix))
            return line;
    }
    return {};
}

// Takes the lines of a listener up to and including "playlist newsong".
QList<QByteArray> LinesThroughNewsong(TTestClient &client)
{
    QList<QByteArray> lines;
    // Stops after 20 lines, or when none comes in time, so a server that does not announce the
    // song cannot hold the test for ever. The list then lacks the newsong line and the caller's
    // comparison fails.
    for (int i = 0; i < 20; ++i) {
        const QByteArray line = client.NextLine();
        if (line.isEmpty())
            break;
        lines.append(Normalized(line));
        if (line.contains(" playlist newsong "))
            break;
    }
    return lines;
}

// The titles of the songs of a reply, in order.
QList<QByteArray> Titles(const QByteArray &reply)
{
    QList<QByteArray> titles;
    for (const QByteArray &field : reply.split(' ')) {
        // "title%3A" is eight characters long, the part that mid(8) skips. The match is at the
        // start of a field, so a tag that merely ends in "title" is not taken.
        if (field.startsWith("title%3A"))
            titles.append(UriUnescape(field.mid(8)));
    }
    return titles;
}

// A favourites page with its changing id prefix written X.
QByteArray WithoutPrefix(const QByteArray &reply)
{
    // Eight hexadecimal digits and a dot: "id%3A5a5a5a5a.2" becomes "id%3AX.2". The pattern also
    // fits inside "item_id%3A...", so an echoed id is treated alike, while a plain path such as
    // "id%3A2.1" stays.
    return QString::fromUtf8(reply)
            .replace(QRegularExpression(u"id%3A[0-9a-f]{8}\\."_s), u"id%3AX."_s)
            .toUtf8();
}

// The lines a client gets until none comes for a while.
QList<QByteArray> LinesUntilQuiet(TTestClient &client, int quietMs = 400)
{
    // Every call lasts at least quietMs, as the end is recognised by silence. Gaps between the
    // lines a test expects must be shorter than that, so tests shorten the server's delays or pass
    // a longer time.
    QList<QByteArray> lines;
    for (;;) {
        const QByteArray line = client.NextLine(quietMs);
        if (line.isEmpty())
            return lines;
        lines.append(Normalized(line));
    }
}

// Filled by HttpRequest. The status stays 0 when the server did not close the connection in time,
// which no expected status equals.
struct THttpAnswer
{
    int Status = 0;
    QByteArray Body;
    qint64 Ms = 0; // until the answer was complete
};

// Sends request to the web port and reads until the server closes.
THttpAnswer HttpRequest(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    QByteArray data;
    QObject::connect(&socket, &QIODevice::readyRead, [&] {
        data += socket.readAll();
    });
    QElapsedTimer clock;
    clock.start();
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Written before the connection is up; the socket keeps the bytes and sends them once it is
    // connected.
    socket.write(request);
    // The end of the answer is the server closing the connection, so this waits for that and not
    // for a length. Directly after connectToHost the socket is already on its way to a connection,
    // so the condition is not true too early.
    const bool closed = QTest::qWaitFor(
            [&] {
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            10000);
    data += socket.readAll();
    if (!closed)
        return {};
    THttpAnswer answer;
    answer.Ms = clock.elapsed();
    const qsizetype head = data.indexOf("\r\n\r\n");
    // In "HTTP/1.1 200 OK" the status begins after nine characters and has three digits. An answer
    // without a status line gives 0.
    answer.Status = data.mid(9, 3).toInt();
    answer.Body = head < 0 ? QByteArray() : data.mid(head + 4);
    return answer;
}

// The target goes into the request line unchanged, so the caller must have escaped it.
THttpAnswer HttpGet(quint16 port, const QByteArray &target)
{
    return HttpRequest(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

QList<QByteArray> QueueTitles(const TSimServer &server, int player = 0)
{
    QList<QByteArray> titles;
    // The queue holds positions in the library's list of songs, not song ids, hence the direct
    // index.
    for (const int song : server.Player(player)->Queue())
        titles.append(server.Library().Songs[song].Title);
    return titles;
}

} // namespace

class TestSimServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs functions by name: options_data fills the rows and options runs once for each
    // of them. Renaming one without the other leaves a test without its data.
    void options_data();
    void options();
    void discovery_data();
    void discovery();
    void recordedReplies_data();
    void recordedReplies();
    void terminators_data();
    void terminators();
    void libraryPages();
    void playlistTracks();
    void songsPage();
    void loadNotifications();
    void songOrder_data();
    void songOrder();
    void loadOrder_data();
    void loadOrder();
    void loadByTrackIds();
    void textKeys_data();
    void textKeys();
    void letterPages();
    void oddArguments_data();
    void oddArguments();
    void favoritePages_data();
    void favoritePages();
    void favoriteChanges();
    void favoritePlay_data();
    void favoritePlay();
    void liveStream();
    void brokenStream();
    void sleepTimer();
    void syncGroups();
    void controlAsAnotherController_data();
    void controlAsAnotherController();
    void covers_data();
    void covers();
    void slowAndOversizedCovers();
    void discoveryNamesTheWebPort();
    void loadAnsweredBeforeItsNotifications_data();
    void loadAnsweredBeforeItsNotifications();
    void transport_data();
    void transport();
    void seek();
    void relativeVolume();
    void login_data();
    void login();
    void unknownAndMalformed_data();
    void unknownAndMalformed();
    void volumeText();
    void manyConnections();
    void trackChangesAhead();
    void timeRunsWithSpeed();
    void program();
    void programOptions_data();
    void programOptions();
    void programControl();
    void seededTiming();
    void playerNames_data();
    void playerNames();
    void rename();
    void playersComeAndGo();
    void power_data();
    void power();
    void trackChanges_data();
    void trackChanges();
    void seekNearEnd_data();
    void seekNearEnd();
    void answersBeforeNotifications();
    void listenIsEchoedToListeners();
    void passwordBySettings();
    void discoveryAnswers_data();
    void discoveryAnswers();
    void discoveryOnUdp();
};

void TestSimServer::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("artists");
    QTest::addColumn<int>("albumsPerArtist");
    QTest::addColumn<double>("speed");
    // Cuts a command line at blanks, so "sim --port 0" becomes three words, the first of them the
    // program's name, as in real arguments.
    const auto args = [](const char *text) {
        return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };
    QTest::newRow("defaults") << args("sim") << true << 9090 << 230 << 1 << 1.0;
    // The single option wins over the size: "large" gives three albums per artist, while the
    // number of artists is the 5 given behind it.
    QTest::newRow("size with override") << args("sim --port 0 --size large --artists 5 --speed 20")
                                        << true << 0 << 5 << 3 << 20.0;
    // In the invalid rows the zeros are fillers; the test returns before it would compare them.
    QTest::newRow("bad port") << args("sim --port 70000") << false << 0 << 0 << 0 << 0.0;
    QTest::newRow("bad speed") << args("sim --speed 0") << false << 0 << 0 << 0 << 0.0;
    QTest::newRow("bad size") << args("sim --size enormous") << false << 0 << 0 << 0 << 0.0;
    QTest::newRow("stray word") << args("sim 9090") << false << 0 << 0 << 0 << 0.0;
}

void TestSimServer::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);
    TSimOptions options;
    QString error;
    bool help = false;
    QCOMPARE(ParseSimOptions(arguments, &options, &error, &help), valid);
    // The error text and the result must agree: an error for each refused line, none for an
    // accepted one.
    QCOMPARE(error.isEmpty(), valid);
    if (!valid)
        return;
    QTEST(int(options.Port), "port");
    QTEST(options.Library.Artists, "artists");
    QTEST(options.Library.AlbumsPerArtist, "albumsPerArtist");
    QTEST(options.Timing.Speed, "speed");
}

void TestSimServer::discovery_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("count") << "player count ?"_ba
                           << "player count 2"_ba;
    QTest::newRow("id 0") << "player id 0 ?"_ba
                          << "player id 0 02%3A00%3A00%3A00%3A00%3A01"_ba;
    QTest::newRow("id 1") << "player id 1 ?"_ba
                          << "player id 1 02%3A00%3A00%3A00%3A00%3A02"_ba;
    // With two players the valid numbers are 0 and 1. For a number beyond them the reply ends
    // after the number: the question mark goes and no value takes its place.
    QTest::newRow("id of no player") << "player id 2 ?"_ba
                                     << "player id 2"_ba;
    QTest::newRow("name") << "player name 0 ?"_ba
                          << "player name 0 TestPlayer"_ba;
    QTest::newRow("listen") << P + " listen 1" << P + " listen 1";
    QTest::newRow("muting") << P + " mixer muting 0" << P + " mixer muting 0";
    QTest::newRow("mode") << P + " mode ?" << P + " mode stop";
    QTest::newRow("volume") << P + " mixer volume ?" << P + " mixer volume 50";
    QTest::newRow("shuffle") << P + " playlist shuffle ?" << P + " playlist shuffle 0";
    QTest::newRow("repeat") << P + " playlist repeat ?" << P + " playlist repeat 0";
    // With an empty queue a query is answered without a value and without a blank at the end. The
    // index and the time, in contrast, are 0.
    QTest::newRow("title of nothing") << P + " title ?" << P + " title";
    QTest::newRow("duration of nothing") << P + " duration ?" << P + " duration";
    QTest::newRow("index") << P + " playlist index ?" << P + " playlist index 0";
    QTest::newRow("time") << P + " time ?" << P + " time 0";
    // An id with plain colons is understood, but the reply writes it escaped.
    QTest::newRow("id written raw") << "02:00:00:00:00:02 mode ?"_ba
                                    << "02%3A00%3A00%3A00%3A00%3A02 mode stop"_ba;
}

void TestSimServer::discovery()
{
    QFETCH(QByteArray, request);
    TSimOptions options = TestOptions();
    // The "count" and "id 1" rows need a second player; the default is one.
    options.Players = 2;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    QTEST(client.Request(request), "reply");
}

// With the default library, these replies match the recordings of the real server byte for byte.
void TestSimServer::recordedReplies_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("prefix");
    // Two recordings, one of library requests and one of player queries; a row names the file, and
    // the prefix finds the reply in it.
    const QString library = QStringLiteral("04-library.A.recv.bin");
    const QString discovery = QStringLiteral("01-discovery.A.recv.bin");
    QTest::newRow("artists total")
            << "info total artists ?"_ba << library << "info total artists"_ba;
    QTest::newRow("albums total") << "info total albums ?"_ba << library << "info total albums"_ba;
    QTest::newRow("genres total") << "info total genres ?"_ba << library << "info total genres"_ba;
    QTest::newRow("playlist count") << "playlists 0 0"_ba << library << "playlists 0 0"_ba;
    // The start lies past the end of the list. The doubled blank in the request is sent on
    // purpose, and the prefix is short enough to find the recorded reply however it echoes the
    // rest.
    QTest::newRow("empty page") << "playlists 100 100  sort:tracknum"_ba << library
                                << "playlists 100 100"_ba;
    QTest::newRow("genres page") << "genres 0 100"_ba << library << "genres 0 100"_ba;
    QTest::newRow("genres last page") << "genres 0 8"_ba << library << "genres 0 8"_ba;
    QTest::newRow("no such artist")
            << "songs 0 0 artist_id:999999"_ba << library << "songs 0 0 artist_id%3A999999"_ba;
    QTest::newRow("player count") << "player count ?"_ba << discovery << "player count"_ba;
    QTest::newRow("player id") << "player id 0 ?"_ba << discovery << "player id 0"_ba;
    QTest::newRow("no player id") << "player id 1 ?"_ba << discovery << "player id 1"_ba;
    QTest::newRow("player name") << "player name 0 ?"_ba << discovery << "player name 0"_ba;
}

void TestSimServer::recordedReplies()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, file);
    QFETCH(QByteArray, prefix);
    const QByteArray recorded = RecordedLine(file, prefix);
    // Fails when the fixture or the line is missing; otherwise an empty recording would be
    // compared with the server's reply and the message would mislead.
    QVERIFY(!recorded.isEmpty());
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    // The totals and genres are part of these lines, so a change to the default library's shape or
    // contents breaks this test even when the protocol code is untouched.
    QCOMPARE(client.Request(request), recorded);
}

void TestSimServer::terminators_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("received");
    QTest::newRow("CR LF") << "player count ?\r\n"_ba
                           << "player count 1\r\n"_ba;
    // Two requests in one write. Each reply ends in the same way as its request did, so LF alone
    // comes back without a CR.
    QTest::newRow("LF only") << "player count ?\nplayer id 0 ?\n"_ba
                             << "player count 1\nplayer id 0 02%3A00%3A00%3A00%3A00%3A01\n"_ba;
    QTest::newRow("CR only") << "player count ?\r"_ba
                             << "player count 1\r"_ba;
    // The length is given because the constructor would otherwise stop at the NUL: 14 characters
    // of text and the terminator make 15.
    QTest::newRow("NUL") << QByteArray("player count ?\0", 15)
                         << QByteArray("player count 1\0", 15);
    // The server also ends a line at "|": the login echo ends with it and the
    // next reply is glued behind it on the same line.
    QTest::newRow("bar in password") << "login u pa|ss\r\nplayer count ?\r\n"_ba
                                     << "login u ******|player count 1\r\n"_ba;
    // Blanks before, between and after the words are dropped, and the reply is written with single
    // ones.
    QTest::newRow("blanks") << "  player   count  ?  \r\n"_ba
                            << "player count 1\r\n"_ba;
}

void TestSimServer::terminators()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, received);
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    client.Send(sent);
    // Compares the raw bytes, since NextLine would hide the line ends this test is about, and
    // would not see a reply that ends in CR or NUL.
    QTRY_COMPARE(client.Data, received);
}

void TestSimServer::libraryPages()
{
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    // Sorted by name, ids in the order the library was built, count last.
    QCOMPARE(client.Request("artists 0 3"_ba),
            "artists 0 3 id%3A3 artist%3A100%25%20Pure id%3A18 artist%3A2%20Many%20Pianos "
            "id%3A2 artist%3AAC%2FDC%20Tribute count%3A230"_ba);
    // A short last page; Japanese names escaped as UTF-8.
    QCOMPARE(client.Request("artists 228 100"_ba),
            "artists 228 100 id%3A14 artist%3A%E6%97%A5%E6%9C%AC%20Orchestra "
            "id%3A16 artist%3A%E6%9D%B1%E4%BA%AC%20Night%20Drive count%3A230"_ba);
    QCOMPARE(client.Request("albums 0 2"_ba),
            "albums 0 2 id%3A4 album%3A100%25%20Pure%20%E2%80%93%20Left%20%7C%20Right "
            "id%3A19 album%3A2%20Many%20Pianos%20%E2%80%93%20Blue%2FGreen count%3A231"_ba);
    const QByteArray playlists = client.Request("playlists 0 100"_ba);
    QVERIFY2(playlists.startsWith("playlists 0 100 id%3A"), playlists.constData());
    QVERIFY2(playlists.endsWith(
                     " playlist%3ATrio%20%7C%20Caf%C3%A9%20%E6%97%A5%E6%9C%AC%2050%25 count%3A4"),
            playlists.constData());
    // Four playlists give four pairs of id and name, then the count. The echo "playlists 0 100"
    // has no colon and adds nothing.
    QCOMPARE(FieldTags(playlists),
            QList<QByteArray>({ "id", "playlist", "id", "playlist", "id", "playlist", "id",
                    "playlist", "count" }));
    // A page of 100 artists is one line.
    const QByteArray page = client.Request("artists 100 100"_ba);
    // The blank before "id" matters: it keeps fields such as "playlist_id" from being counted.
    QCOMPARE(page.count(" id%3A"), 100);
    QVERIFY(page.endsWith(" count%3A230"));
}

void TestSimServer::playlistTracks()
{
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    const QByteArray id150 = QByteArray::number(PlaylistId(*server, "One Hundred Fifty"_ba));
    const QByteArray idEmpty = QByteArray::number(PlaylistId(*server, "Empty"_ba));

    // The count reply carries the first track before the count.
    const QByteArray count = client.Request("playlists tracks 0 0 playlist_id:" + id150);
    const QByteArray echo = "playlists tracks 0 0 playlist_id%3A" + id150;
    QVERIFY2(count.startsWith(echo + " playlist%20index%3A0 id%3A"), count.constData());
    QVERIFY2(count.endsWith(" count%3A150"), count.constData());
    // The echo is cut off first, because its playlist_id would otherwise appear as the first tag.
    QCOMPARE(FieldTags(count.mid(echo.size())),
            QList<QByteArray>({ "playlist%20index", "id", "title", "genre", "artist", "album",
                    "duration", "count" }));
    QCOMPARE(client.Request("playlists tracks 0 0 playlist_id:" + idEmpty),
            "playlists tracks 0 0 playlist_id%3A" + idEmpty + " count%3A0");

    const QByteArray page = client.Request("playlists tracks 100 50 playlist_id:" + id150);
    const QByteArray pageEcho = "playlists tracks 100 50 playlist_id%3A" + id150;
    QVERIFY2(page.startsWith(pageEcho + " playlist%20index%3A100 id%3A"), page.constData());
    const QList<QByteArray> tags = FieldTags(page.mid(pageEcho.size()));
    // Fifty tracks of seven fields and the count make 351 tags.
    QCOMPARE(tags.size(), 50 * 7 + 1);
    for (int item = 0; item < 50; ++item) {
        QCOMPARE(tags.mid(item * 7, 7),
                QList<QByteArray>({ "playlist%20index", "id", "title", "genre", "artist", "album",
                        "duration" }));
    }
    // The index is the place in the whole playlist and not on the page: a page of 50 from 100 ends
    // at 149.
    QVERIFY(page.contains(" playlist%20index%3A149 "));
    QVERIFY(!page.contains(" playlist%20index%3A150 "));
}

void TestSimServer::songsPage()
{
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    // A quantity of 0 gives the count alone for songs, without a first item as playlist tracks
    // have it.
    QCOMPARE(client.Request("songs 0 0 artist_id:1"_ba), "songs 0 0 artist_id%3A1 count%3A25"_ba);
    const QByteArray page = client.Request("songs 0 100 artist_id:1 sort:tracknum"_ba);
    const QByteArray echo = "songs 0 100 artist_id%3A1 sort%3Atracknum"_ba;
    QVERIFY2(page.startsWith(echo
                     + " id%3A1 title%3APr%C3%A9lude genre%3ARock "
                       "artist%3ACaf%C3%A9%20M%C3%BCller%20%26%20%C3%98rsted%20%CE%A9 "
                       "album%3ASide%20A%3A%20Tokyo%2F%E6%97%A5%E6%9C%AC%20100%25 duration%3A"),
            page.constData());
    const QList<QByteArray> tags = FieldTags(page.mid(echo.size()));
    // 25 songs of seven fields and the count make 176. The seventh field, tracknum, is there
    // because of the sort asked for.
    QCOMPARE(tags.size(), 25 * 7 + 1);
    for (int item = 0; item < 25; ++item) {
        QCOMPARE(tags.mid(item * 7, 7),
                QList<QByteArray>(
                        { "id", "title", "genre", "artist", "album", "duration", "tracknum" }));
    }
    // Sorted by track number across the artist's two albums.
    const QRegularExpression trackNum(QStringLiteral("tracknum%3A(\\d+)"));
    int previous = 0;
    for (const auto &match : trackNum.globalMatch(QString::fromUtf8(page))) {
        // Equal numbers may follow each other, since both albums have a track 1, a track 2 and so
        // on.
        QVERIFY(match.captured(1).toInt() >= previous);
        previous = match.captured(1).toInt();
    }
    // The longer of the two albums has 13 tracks, so the last song of the page is number 13. This
    // also shows that the loop above found matches.
    QCOMPARE(previous, 13);
}

void TestSimServer::loadNotifications()
{
    TSimOptions options = TestOptions();
    // Holds the newsong line back for a whole second, so that the check for "no line yet" runs
    // after the other notifications and well before this one.
    options.Timing.NewsongDelayMs = 1000;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient listener(server->Port());
    TTestClient controller(server->Port());
    QVERIFY(listener.WaitConnected());
    QVERIFY(controller.WaitConnected());
    // The reply shows that the server has noted the listener. Without waiting for it, the load
    // from the other connection could come first and its notifications would be missed.
    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");

    controller.Send(P + " playlistcontrol cmd:load artist_id:1\r\n");
    const QByteArray reply = P + " playlistcontrol cmd%3Aload artist_id%3A1 count%3A25";
    QCOMPARE(controller.NextLine(), reply);
    // The listener's first line is the echo of the command that the controller sent; the
    // notifications follow it. The empty places in "jump" and "loadtracks" are arguments without a
    // value, so their blanks count.
    const QList<QByteArray> before = {
        reply,
        P + " playlist loadtracks listRef ARRAY(*)   index%3A0",
        P + " playlist jump    ",
        PreludeOpen,
        PreludeOpen,
        P + " prefset server currentSong 0",
    };
    for (const QByteArray &expected : before)
        QCOMPARE(Normalized(listener.NextLine()), expected);
    // "playlist newsong" comes later, once the track really starts.
    QVERIFY(!listener.HasLine());
    QCOMPARE(listener.NextLine(), P + " playlist newsong Pr%C3%A9lude 0");
    // The controller, which does not listen, saw only its reply.
    QVERIFY(controller.Data.isEmpty());

    QCOMPARE(controller.Request(P + " mode ?"), P + " mode play");
    QCOMPARE(controller.Request(P + " title ?"), P + " title Pr%C3%A9lude");
    QCOMPARE(controller.Request(P + " album ?"),
            P + " album Side%20A%3A%20Tokyo%2F%E6%97%A5%E6%9C%AC%20100%25");
    QCOMPARE(controller.Request(P + " playlist index ?"), P + " playlist index 0");

    // Loading a playlist while playing stops first and jumps to 0 by number.
    const QByteArray trio = QByteArray::number(PlaylistId(*server, "Trio | Café 日本 50%"_ba));
    controller.Send(P + " playlistcontrol cmd:load playlist_id:" + trio + "\r\n");
    QCOMPARE(controller.NextLine(),
            P + " playlistcontrol cmd%3Aload playlist_id%3A" + trio + " count%3A3");
    // The listener has taken everything up to the first newsong, so this list begins with the
    // second load. Its first entry, the echo, is not compared.
    const QList<QByteArray> lines = LinesThroughNewsong(listener);
    // value() gives an empty line when the list is too short, so a missing notification fails the
    // comparison instead of going past the end.
    QCOMPARE(lines.value(1), P + " playlist stop");
    QCOMPARE(lines.value(2), P + " playlist loadtracks playlist.id%3D" + trio + "    index%3A0");
    QCOMPARE(lines.value(3), P + " playlist jump 0   ");
    QCOMPARE(lines.value(4), PreludeOpen);
    QCOMPARE(lines.value(5), PreludeOpen);
    // Still song 0: no new "prefset server currentSong".
    QCOMPARE(lines.value(6), P + " playlist newsong Pr%C3%A9lude 0");
}

void TestSimServer::songOrder_data()
{
    QTest::addColumn<QByteArray>("sort");
    QTest::addColumn<QList<QByteArray>>("first");
    QTest::addColumn<bool>("trackNum");
    using L = QList<QByteArray>;
    // As recording 26 and 27 show for the artist of two albums.
    QTest::newRow("tracknum: across the albums")
            << " sort:tracknum"_ba
            << L{ "Prélude", "Yesterday's Café", "Blue/Green", "Zebra Crossing", "Köln Concert" }
            << true;
    // The first album from its start: the first four titles are its tracks 1 to 4, with nothing
    // from the other album between them.
    QTest::newRow("albumtrack: album by album")
            << " sort:albumtrack"_ba << L{ "Prélude", "Zebra Crossing", "Mañana", "Über Alles" }
            << true;
    // The titles' order mixes the albums, and the songs carry no track number, as that is added
    // only for the two track sorts.
    QTest::newRow("no sort: by title")
            << QByteArray() << L{ "50% Off", "AC/DC Cover", "Alpha & Omega Ω" } << false;
    QTest::newRow("title") << " sort:title"_ba << L{ "50% Off", "AC/DC Cover" } << false;
}

void TestSimServer::songOrder()
{
    QFETCH(QByteArray, sort);
    QFETCH(QList<QByteArray>, first);
    QFETCH(bool, trackNum);
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    const int artist = server->Library().ArtistId(TSimLibrary::TwoAlbumArtist);
    const QByteArray reply =
            client.Request("songs 0 100 artist_id:" + QByteArray::number(artist) + sort);
    // Compares just the beginning, as many titles as the row gives; the line below makes sure that
    // the other songs are there too.
    QCOMPARE(Titles(reply).mid(0, first.size()), first);
    QCOMPARE(Titles(reply).size(), 25);
    QCOMPARE(reply.contains(" tracknum%3A"), trackNum);
}

void TestSimServer::loadOrder_data()
{
    QTest::addColumn<QByteArray>("filter");
    QTest::addColumn<QList<QByteArray>>("first");
    QTest::addColumn<int>("count");
    using L = QList<QByteArray>;
    // The rows need ids before any server runs, so the same library is built here. That works
    // because TestOptions keeps the default shape and building gives the same ids each time.
    const TSimLibrary library = BuildLibrary(TLibraryShape());
    const QByteArray artist = QByteArray::number(library.ArtistId(TSimLibrary::TwoAlbumArtist));
    const QByteArray sideB = QByteArray::number(library.AlbumId(TSimLibrary::TwoAlbumSecond));
    const QByteArray rock = QByteArray::number(library.GenreId("Rock"_ba));
    // The artist in album order, whatever a song page's sort.
    QTest::newRow("artist") << "artist_id:" + artist << L{ "Prélude", "Zebra Crossing", "Mañana" }
                            << 25;
    QTest::newRow("album") << "album_id:" + sideB << L{ "Yesterday's Café", "Blue/Green" } << 12;
    // One artist with an album of 13 songs and 29 others with ten each make 303. No titles are
    // given, so the order is checked by the sort test alone.
    QTest::newRow("genre") << "genre_id:" + rock << L{} << 13 + 29 * 10;
    // Ids are taken in the order given, across albums, and the unknown 99999 is left out without
    // spoiling the rest: four ids, three songs.
    QTest::newRow("track ids: as given") << "track_id:" + QByteArray::number(library.Songs[14].Id)
                    + ',' + QByteArray::number(library.Songs[0].Id) + ",99999,"
                    + QByteArray::number(library.Songs[1].Id)
                                         << L{ "Blue/Green", "Prélude", "Zebra Crossing" } << 3;
    QTest::newRow("unknown artist") << "artist_id:99999"_ba << L{} << 0;
}

void TestSimServer::loadOrder()
{
    QFETCH(QByteArray, filter);
    QFETCH(QList<QByteArray>, first);
    QFETCH(int, count);
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    // The echo escapes the filter, so its colon and the commas between ids appear in their escaped
    // form; UriEscape does the same to the expected line.
    QCOMPARE(client.Request(P + " playlistcontrol cmd:load " + filter),
            P + " playlistcontrol cmd%3Aload " + UriEscape(filter) + " count%3A"
                    + QByteArray::number(count));
    QCOMPARE(QueueTitles(*server).mid(0, first.size()), first);
    QCOMPARE(server->Player(0)->TrackCount(), count);
    // A list of ids keeps its own order, which need not follow the albums, so the check below does
    // not apply.
    if (filter.startsWith("track_id"))
        return;
    // Album by album (by title), each in track order.
    const TSimLibrary &library = server->Library();
    QList<int> queue = server->Player(0)->Queue();
    // Compares pairs of album rank and track number: the rank decides, and the number does so
    // within one album. An empty queue, as for the unknown artist, counts as sorted.
    QVERIFY(std::is_sorted(queue.begin(), queue.end(), [&library](int a, int b) {
        const TSimSong &first = library.Songs[a];
        const TSimSong &second = library.Songs[b];
        return std::pair(library.AlbumRank(first.Album), first.TrackNum)
                < std::pair(library.AlbumRank(second.Album), second.TrackNum);
    }));
}

// Recording 26: a load of ids starts at play_index; an add appends.
void TestSimServer::loadByTrackIds()
{
    TSimOptions options = TestOptions();
    options.Timing.NewsongDelayMs = 200;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient listener(server->Port());
    TTestClient controller(server->Port());
    QVERIFY(listener.WaitConnected());
    QVERIFY(controller.WaitConnected());
    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");
    const QList<TSimSong> &songs = server->Library().Songs;
    // Songs 0 and 1 are the first two of album one, songs 13 and 14 the first two of album two,
    // since album one has 13 tracks. The mixed order shows that the server does not sort them.
    const QByteArray ids = QByteArray::number(songs[0].Id) + ',' + QByteArray::number(songs[13].Id)
            + ',' + QByteArray::number(songs[14].Id) + ',' + QByteArray::number(songs[1].Id);
    const QByteArray reply = P + " playlistcontrol cmd%3Aload track_id%3A" + UriEscape(ids)
            + " play_index%3A3 count%3A4";
    QCOMPARE(controller.Request(P + " playlistcontrol cmd:load track_id:" + ids + " play_index:3"),
            reply);
    // play_index counts from 0, so 3 is the fourth id, "Zebra Crossing". The number stands in
    // loadtracks, in the jump and in the saved current song; the files before it in the queue are
    // not opened.
    QCOMPARE(LinesThroughNewsong(listener),
            QList<QByteArray>({ reply, P + " playlist loadtracks listRef ARRAY(*)  3 index%3A0",
                    P + " playlist jump 3   ", ZebraOpen, ZebraOpen,
                    P + " prefset server currentSong 3",
                    P + " playlist newsong Zebra%20Crossing 3" }));
    QCOMPARE(controller.Request(P + " playlist index ?"), P + " playlist index 3");

    const QByteArray more = QByteArray::number(songs[2].Id);
    const QByteArray added = P + " playlistcontrol cmd%3Aadd track_id%3A" + more + " count%3A1";
    // Adding returns the number of songs added, not the new length of the queue.
    QCOMPARE(controller.Request(P + " playlistcontrol cmd:add track_id:" + more), added);
    QCOMPARE(listener.NextLine(), added);
    // index is where the added songs begin: behind the four that were there, so 4. No open or
    // newsong line belongs to an add, as the playing song goes on.
    QCOMPARE(Normalized(listener.NextLine()),
            P + " playlist addtracks listRef ARRAY(*)   index%3A4");
    QCOMPARE(QueueTitles(*server),
            QList<QByteArray>(
                    { "Prélude", "Yesterday's Café", "Blue/Green", "Zebra Crossing", "Mañana" }));
    QCOMPARE(controller.Request(P + " mode ?"), P + " mode play");
    QCOMPARE(controller.Request(P + " title ?"), P + " title Zebra%20Crossing");
}

void TestSimServer::textKeys_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("key");
    // A leading "The" is passed over. The other rows show that the first character is taken whole
    // and in upper case, and that its accent or stroke stays: "Ø" is not filed under "O".
    QTest::newRow("article") << "The Beatles Tribute"_ba
                             << "B"_ba;
    QTest::newRow("digit") << "100% Pure"_ba
                           << "1"_ba;
    QTest::newRow("other digit") << "2 Many Pianos"_ba
                                 << "2"_ba;
    QTest::newRow("lower case") << "zoë"_ba
                                << "Z"_ba;
    QTest::newRow("slashed o") << "Ørjan Nilsen Ensemble"_ba
                               << "Ø"_ba;
    QTest::newRow("umlaut") << "Über-Art: 2 Live/Crew & Co 50%"_ba
                            << "Ü"_ba;
    QTest::newRow("Polish") << "Łódź Strings"_ba
                            << "Ł"_ba;
    QTest::newRow("Greek") << "Ωmega Point"_ba
                           << "Ω"_ba;
    // The key is one character and not one byte: three bytes of UTF-8 here.
    QTest::newRow("Japanese") << "日本 Orchestra"_ba
                              << "日"_ba;
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestSimServer::textKeys()
{
    QFETCH(QByteArray, name);
    QTEST(TSimLibrary::TextKey(name), "key");
}

// Recording 24: tags:s, tags:Z and ZZ, search:.
void TestSimServer::letterPages()
{
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    const QByteArray first = client.Request("artists 0 2 tags:s"_ba);
    QVERIFY2(first.startsWith(
                     "artists 0 2 tags%3As id%3A3 artist%3A100%25%20Pure textkey%3A1 id%3A"),
            first.constData());
    // The whole line is examined, so the echoed "tags%3As" appears as the first tag. textkey
    // follows the name in each item.
    QCOMPARE(FieldTags(first),
            QList<QByteArray>(
                    { "tags", "id", "artist", "textkey", "id", "artist", "textkey", "count" }));
    // An album's title comes only when tags ask for it (l).
    QCOMPARE(FieldTags(client.Request("albums 0 1 tags:s"_ba)),
            QList<QByteArray>({ "tags", "id", "textkey", "count" }));
    QCOMPARE(FieldTags(client.Request("albums 0 1 tags:ls"_ba)),
            QList<QByteArray>({ "tags", "id", "album", "textkey", "count" }));
    QCOMPARE(FieldTags(client.Request("genres 0 1 tags:s"_ba)),
            QList<QByteArray>({ "tags", "id", "genre", "textkey", "count" }));
    // ZZ asks for the letters alone: no items and no count. With a single Z, below, the page is
    // given as usual and the letters are added before the count.
    const QByteArray letters = client.Request("artists 0 1 tags:ZZ"_ba);
    QVERIFY2(letters.startsWith("artists 0 1 tags%3AZZ indexList%3AARRAY(0x"), letters.constData());
    QVERIFY(!letters.contains("count"));
    QCOMPARE(FieldTags(client.Request("artists 0 1 tags:Z"_ba)),
            QList<QByteArray>({ "tags", "id", "artist", "indexList", "count" }));
    // A search matches the start of any word, accents aside.
    const QByteArray found = client.Request("artists 0 100 search:a"_ba);
    QVERIFY(found.contains("artist%3AAmber%20Comets"));
    QVERIFY(found.contains("artist%3A%C3%9Cber-Art"));
    QVERIFY(!found.contains("Caf%C3%A9"));
    QCOMPARE(client.Request("artists 0 5 search:Caf"_ba),
            "artists 0 5 search%3ACaf id%3A1 artist%3ACaf%C3%A9%20M%C3%BCller%20%26%20%C3%98rsted"
            "%20%CE%A9 count%3A1"_ba);
}

// Recording 27: page arguments missing or odd, and the player commands
// answered as the real server answers them.
void TestSimServer::oddArguments_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("start"); // of the reply
    QTest::addColumn<int>("items");
    QTest::addColumn<QByteArray>("end");
    // Arguments that are not given still have their places in the echo, which is why three blanks
    // stand before the count.
    QTest::newRow("no page: the count only") << "artists"_ba
                                             << "artists   count%3A"_ba << 0 << QByteArray();
    // A start without a quantity gives everything, and so do words or a negative number in the
    // rows below; only a quantity of 0 gives no items.
    QTest::newRow("start only: all") << "artists 0"_ba
                                     << "artists 0  id%3A"_ba << 230 << " count%3A230"_ba;
    QTest::newRow("words: all") << "artists x y"_ba
                                << "artists x y id%3A"_ba << 230 << " count%3A230"_ba;
    QTest::newRow("negative: all") << "artists 0 -1"_ba
                                   << "artists 0 -1 id%3A"_ba << 230 << " count%3A230"_ba;
    QTest::newRow("zero: none") << "artists 0 0"_ba
                                << "artists 0 0 count%3A230"_ba << 0 << QByteArray();
    QTest::newRow("songs without page") << "songs"_ba
                                        << "songs   count%3A"_ba << 0 << QByteArray();
    QTest::newRow("playlist tracks without playlist")
            << "playlists tracks"_ba
            << "playlists tracks  "_ba << 0 << "playlists tracks  "_ba;
    // A word that is not a number is treated as player 0, so the first player's id comes back; a
    // number without a player, in the next row, gives nothing.
    QTest::newRow("player id not a number") << "player id x ?"_ba
                                            << "player id x " + P << 0 << P;
    QTest::newRow("player id of no player") << "player id 5 ?"_ba
                                            << "player id 5"_ba << 0 << "player id 5"_ba;
    // rate has no query form: the question mark is echoed, escaped, like any other argument.
    QTest::newRow("rate query is a command")
            << P + " rate ?" << P + " rate %3F" << 0 << "rate %3F"_ba;
    QTest::newRow("rate alone") << P + " rate" << P + " rate" << 0 << P + " rate";
    QTest::newRow("index alone") << P + " playlist index" << P + " playlist index    " << 0
                                 << "index    "_ba;
    QTest::newRow("random mix missing") << "can randomplay ?"_ba
                                        << "can randomplay 0"_ba << 0 << "0"_ba;
}

void TestSimServer::oddArguments()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, start);
    QFETCH(int, items);
    QFETCH(QByteArray, end);
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    const QByteArray reply = client.Request(request);
    QVERIFY2(reply.startsWith(start), reply.constData());
    // For the rows with an empty end this is true for every reply; what they check lies in start
    // and in the number of items.
    QVERIFY2(reply.endsWith(end), reply.constData());
    QCOMPARE(reply.count(" id%3A"), items);
}

// The issue's words: the real server answers "load" and "playlist index",
// sent in one write, both before the first notification.
void TestSimServer::favoritePages_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    // The fields that follow each playable entry. Folders have isaudio 0 and hasitems 1 and no
    // type, as "Evening" shows.
    const QByteArray audio = " type%3Aaudio isaudio%3A1 hasitems%3A0"_ba;
    QTest::newRow("top") << "favorites items 0 100"_ba
                         << "favorites items 0 100 title%3AFavorites id%3AX.0 name%3AMorvane%20FM"
                    + audio + " id%3AX.1 name%3ASide%20B%20%7C%20Encore" + audio
                    + " id%3AX.2 name%3AEvening isaudio%3A0 hasitems%3A1 count%3A3";
    // Asked for by plain path, the folder gives plain paths back: "2.1" is the second entry of
    // entry 2, counted from 0. want_url adds the url field.
    QTest::newRow("folder by path, with urls")
            << "favorites items 1 1 item_id:2 want_url:1"_ba
            << "favorites items 1 1 item_id%3A2 want_url%3A1 title%3AEvening id%3A2.1 "
               "name%3AYesterday's%20Caf%C3%A9 type%3Aaudio "
               "url%3Afile%3A%2F%2F%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-B-Encore%2F01-"
               "Yesterday-s-Caf.flac isaudio%3A1 hasitems%3A0 count%3A3"_ba;
    // Asked for by an id with a prefix, the entries keep that prefix. The one used here was not
    // handed out by any page of this server, so the server does not insist on knowing it.
    QTest::newRow("folder by a page's id")
            << "favorites items 0 1 item_id:5a5a5a5a.2"_ba
            << "favorites items 0 1 item_id%3AX.2 title%3AEvening id%3AX.2.0 "
               "name%3APr%C3%A9lude"
                    + audio + " count%3A3";
    // Entry 0 can be played but holds nothing, so it is answered like an empty list, without a
    // title, and the same goes for a path that does not exist.
    QTest::newRow("not a folder") << "favorites items 0 10 item_id:0"_ba
                                  << "favorites items 0 10 item_id%3A0 count%3A0"_ba;
    QTest::newRow("no such path") << "favorites items 0 10 item_id:x"_ba
                                  << "favorites items 0 10 item_id%3Ax count%3A0"_ba;
    QTest::newRow("no page") << "favorites items"_ba
                             << "favorites items   count%3A3"_ba;
    QTest::newRow("no quantity") << "favorites items 0"_ba
                                 << "favorites items 0  count%3A3"_ba;
    QTest::newRow("exists") << "favorites exists http://radio.example/morvane-fm"_ba
                            << "favorites exists http%3A%2F%2Fradio.example%2Fmorvane-fm "
                               "exists%3A1 index%3A0"_ba;
    // A number is taken as a track id. The index in the reply is the path of the entry: the third
    // one inside the third.
    QTest::newRow("exists in a folder by track id")
            << "favorites exists 15"_ba
            << "favorites exists 15 exists%3A1 index%3A2.2"_ba;
    QTest::newRow("does not exist")
            << "favorites exists http://nowhere.example/"_ba
            << "favorites exists http%3A%2F%2Fnowhere.example%2F exists%3A0"_ba;
    QTest::newRow("with a player id")
            << P + " favorites items 0 0" << P + " favorites items 0 0 title%3AFavorites count%3A3";
}

void TestSimServer::favoritePages()
{
    QFETCH(QByteArray, request);
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    QTEST(WithoutPrefix(client.Request(request)), "reply");
    // Every page has ids of its own.
    const QByteArray first = client.Request("favorites items 0 1"_ba);
    // The same request twice gives different lines, because the id prefix is new for each page;
    // that is why the comparison above replaces it.
    QVERIFY(first != client.Request("favorites items 0 1"_ba));
}

// Recording 20: every change is told to the listeners, without a player id.
void TestSimServer::favoriteChanges()
{
    TSimOptions options = TestOptions();
    // Starts from an empty list, so that the counts and paths below follow from the steps alone.
    options.Favorites.clear();
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient client(server->Port());
    TTestClient listener(server->Port());
    QVERIFY(client.WaitConnected());
    QVERIFY(listener.WaitConnected());
    // Without a player id the client hears the lines that carry no player, which is how changes to
    // the favourites are told.
    QCOMPARE(listener.Request("listen 1"_ba), "listen 1"_ba);
    QCOMPARE(client.Request("favorites items 0 100"_ba), "favorites items 0 100 count%3A0"_ba);
    // The steps build on each other: "One" gets path 0, "Folder" path 1, and "Inside" goes into
    // the folder at 1.0. An add without a url or into a folder that is not there is echoed without
    // a count and changes nothing, and so does deleting an entry that does not exist.
    const struct
    {
        QByteArray Request;
        QByteArray Reply;
        bool Changed;
    } steps[] = {
        { "favorites add url:http://a.example/x.mp3 title:One"_ba,
                "favorites add url%3Ahttp%3A%2F%2Fa.example%2Fx.mp3 title%3AOne count%3A1"_ba,
                true },
        { P + " favorites addlevel title:Folder",
                P + " favorites addlevel title%3AFolder count%3A1", true },
        { "favorites add url:http://a.example/y.mp3 title:Inside item_id:1.0"_ba,
                "favorites add url%3Ahttp%3A%2F%2Fa.example%2Fy.mp3 title%3AInside "
                "item_id%3A1.0 count%3A1"_ba,
                true },
        { "favorites add title:No%20url"_ba, "favorites add title%3ANo%20url"_ba, false },
        { "favorites add url:x title:Nowhere item_id:7.0"_ba,
                "favorites add url%3Ax title%3ANowhere item_id%3A7.0"_ba, false },
        { "favorites delete item_id:0"_ba, "favorites delete item_id%3A0"_ba, true },
        { "favorites delete item_id:9"_ba, "favorites delete item_id%3A9"_ba, false },
    };
    for (const auto &step : steps) {
        QCOMPARE(client.Request(step.Request), step.Reply);
        // Failed commands are echoed to the listener too; only the "favorites changed" line tells
        // that something really changed.
        QCOMPARE(listener.NextLine(), step.Reply);
        if (step.Changed)
            QCOMPARE(listener.NextLine(), "favorites changed"_ba);
        QVERIFY(!listener.HasLine());
    }
    QCOMPARE(WithoutPrefix(client.Request("favorites items 0 100"_ba)),
            "favorites items 0 100 title%3AFavorites id%3AX.0 name%3AFolder isaudio%3A0 "
            "hasitems%3A1 count%3A1"_ba);
    // Deleting "One" at path 0 moved the folder from 1 to 0, so its entry is now found at 0.0.
    // Paths are places, not lasting names.
    QCOMPARE(server->Favorites().Find("0.0"_ba)->Title, "Inside"_ba);
}

void TestSimServer::favoritePlay_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("tracks");
    const QByteArray sideB = "file%3A%2F%2F%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-B-Encore%2F"_ba;
    const QByteArray station = "http%3A%2F%2Fradio.example%2Fmorvane-fm"_ba;
    using L = QList<QByteArray>;
    // A station is opened twice and announced twice, with an empty title, because it has not yet
    // told one; load_done comes before the opens here, unlike for a file.
    QTest::newRow("station") << "0"_ba
                             << L{ P + " playlist play " + station + "  ",
                                    P + " playlist jump 0  0 ", P + " playlist load_done",
                                    P + " prefset server currentSong 0",
                                    P + " playlist open " + station,
                                    P + " playlist open " + station, P + " playlist newsong  0",
                                    P + " playlist newsong  0" }
                             << "play"_ba << 1;
    // An album among the favourites is played through a database address: its 12 tracks are queued
    // with playtracks, and the first one starts.
    QTest::newRow("album")
            << "1"_ba
            << L{ P
                           + " playlist play "
                             "db%3Aalbum.title%3DSide%20B%20%7C%20Encore%26libraryTracks."
                             "library%3D-1  ",
                   P + " playlist playtracks listRef ARRAY(*)   index%3A0",
                   P + " playlist jump    ",
                   P + " playlist open " + sideB + "01-Yesterday-s-Caf.flac",
                   P + " playlist open " + sideB + "01-Yesterday-s-Caf.flac",
                   P + " prefset server currentSong 0",
                   P + " playlist newsong Yesterday's%20Caf%C3%A9 0" }
            << "play"_ba << 12;
    // A folder queues its three entries. The word is "listref" with a small r here, while the
    // other loads write "listRef"; the comparison is exact, so the difference has to stay.
    QTest::newRow("folder") << "2"_ba
                            << L{ P + " playlist loadtracks listref ARRAY(*)   index%3A0",
                                   P + " playlist jump    ", PreludeOpen, PreludeOpen,
                                   P + " prefset server currentSong 0",
                                   P + " playlist newsong Pr%C3%A9lude 0" }
                            << "play"_ba << 3;
    QTest::newRow("track in a folder")
            << "2.2"_ba
            << L{ P
                           + " playlist play "
                             "%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-B-Encore%2F02-Blue-Green."
                             "flac  ",
                   P + " playlist jump 0  0 ", P + " playlist open " + sideB + "02-Blue-Green.flac",
                   P + " playlist open " + sideB + "02-Blue-Green.flac", P + " playlist load_done",
                   P + " prefset server currentSong 0", P + " playlist newsong Blue%2FGreen 0" }
            << "play"_ba << 1;
    // As the real server does: a file that is gone is queued, never opened;
    // a stream that cannot be opened is tried (see brokenStream).
    QTest::newRow("file gone") << "3"_ba
                               << L{ P + " playlist play %2Fsrv%2Fmusic%2FGone%2F01-Missing.flac  ",
                                      P + " playlist jump 0  0 ", P + " playlist load_done",
                                      P + " prefset server currentSong 0" }
                               << "stop"_ba << 1;
    QTest::newRow("stream that cannot be opened")
            << "4"_ba
            << L{ P + " playlist play http%3A%2F%2Fbroken.invalid%2Fstream  ",
                   P + " playlist jump 0  0 ", P + " playlist load_done",
                   P + " prefset server currentSong 0" }
            << "play"_ba << 1;
}

void TestSimServer::favoritePlay()
{
    QFETCH(QByteArray, path);
    QFETCH(QList<QByteArray>, lines);
    TSimOptions options = TestOptions();
    // The three sets are put one after the other: the default entries have the paths 0 to 2, the
    // missing file is 3 and the broken stream 4, as the rows use them.
    options.Favorites = { "default"_ba, "missing-file"_ba, "broken-stream"_ba };
    options.Timing.NewsongDelayMs = 50;
    // Keeps the station from telling song titles, which would add lines to the "station" row and
    // keep the listener from ever falling quiet.
    options.Timing.StreamTitleSeconds = 0;
    // The speed also has to bring that second line inside the 400 ms of silence by which
    // LinesUntilQuiet sees the end.
    options.Timing.Speed = 4; // a stream's second announcement after 0.25 s
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient client(server->Port());
    TTestClient listener(server->Port());
    QVERIFY(client.WaitConnected());
    QVERIFY(listener.WaitConnected());
    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");
    const QByteArray echo = P + " favorites playlist play item_id%3A" + path;
    QCOMPARE(client.Request(P + " favorites playlist play item_id:" + path), echo);
    QCOMPARE(LinesUntilQuiet(listener), lines);
    QFETCH(QByteArray, mode);
    // Asked after the silence: the broken stream is then still being tried and counts as playing,
    // while the missing file has stopped.
    QCOMPARE(client.Request(P + " mode ?"), P + " mode " + mode);
    QTEST(server->Player(0)->TrackCount(), "tracks");
}

// Recording 25 and the server's code: a stream has no artist or album; a
// live one no duration, and it tells each new title.
void TestSimServer::liveStream()
{
    TSimOptions options = TestOptions();
    options.Timing.NewsongDelayMs = 20;
    // Titles come every 0.3 s. That leaves time for the queries below, which must all be answered
    // between "Song 1" and "Song 2".
    options.Timing.StreamTitleSeconds = 0.3;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    QCOMPARE(client.Request(P + " listen 1"), P + " listen 1");
    const QByteArray url = "http%3A%2F%2Fradio.example%2Fjazz"_ba;
    QCOMPARE(client.Request(P + " playlist play http://radio.example/jazz"),
            P + " playlist play " + url + "  ");
    QList<QByteArray> lines;
    // Collects lines up to the first real title. An empty last line means that none came in time,
    // and ends the test instead of looping on.
    while (!lines.contains(P + " playlist newsong jazz%3A%20Song%201"))
        QVERIFY(!(lines += Normalized(client.NextLine())).last().isEmpty());
    // The stream is announced twice with an empty title before it tells its first song.
    QCOMPARE(lines.count(P + " playlist newsong  0"), 2);
    QVERIFY(lines.indexOf(P + " playlist newsong  0") > lines.indexOf(P + " playlist open " + url));
    QCOMPARE(client.Request(P + " title ?"), P + " title jazz%3A%20Song%201");
    QCOMPARE(client.Request(P + " current_title ?"), P + " current_title jazz%3A%20Song%201");
    QCOMPARE(client.Request(P + " remote ?"), P + " remote 1");
    QCOMPARE(client.Request(P + " artist ?"), P + " artist");
    QCOMPARE(client.Request(P + " duration ?"), P + " duration 0");
    QCOMPARE(client.Request(P + " path ?"), P + " path " + url);
    QCOMPARE(client.Request(P + " playlist path 0 ?"), P + " playlist path 0 " + url);
    // This client listens as well as asks. The queries above worked because no title came between
    // them, and here the next one arrives by itself.
    QCOMPARE(client.NextLine(), P + " playlist newsong jazz%3A%20Song%202");
    QCOMPARE(client.Request(P + " mode ?"), P + " mode play");
    // Paused and resumed, it goes on telling its titles.
    QCOMPARE(client.Request(P + " pause 1"), P + " pause 1  ");
    // Throws away what the pause told. The silence it waits for is longer than the time between
    // two titles, so a stream that went on while paused would have used up "Song 3" here.
    LinesUntilQuiet(client);
    QCOMPARE(client.Request(P + " pause 0"), P + " pause 0  ");
    QCOMPARE(client.NextLine(), P + " playlist pause 0");
    client.NextLine(); // menustatus
    QCOMPARE(client.NextLine(), P + " playlist newsong jazz%3A%20Song%203");
}

// Recording 21: the sleep counts down; when it fires the player stops and
// switches off, keeping its playlist.
void TestSimServer::sleepTimer()
{
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient client(server->Port());
    TTestClient listener(server->Port());
    QVERIFY(client.WaitConnected());
    QVERIFY(listener.WaitConnected());
    QCOMPARE(client.Request(P + " sleep ?"), P + " sleep 0");
    QCOMPARE(client.Request(P + " sleep 60"), P + " sleep 60");
    // The number stands behind the id and " sleep ", which is seven characters long.
    const double left = client.Request(P + " sleep ?").mid(P.size() + 7).toDouble();
    QVERIFY2(left > 58 && left < 60, QByteArray::number(left).constData());
    // status gives both the sleep that was set, 60, and what is left of it, which begins with a 5
    // as a little time has passed.
    QVERIFY(client.Request(P + " status 0 0").contains(" sleep%3A60 will_sleep_in%3A5"));
    QCOMPARE(client.Request(P + " sleep 0"), P + " sleep 0");
    QCOMPARE(client.Request(P + " sleep ?"), P + " sleep 0");

    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");
    client.Request(P + " playlistcontrol cmd:load album_id:1");
    QCOMPARE(LinesThroughNewsong(listener).last(), P + " playlist newsong Pr%C3%A9lude 0");
    QCOMPARE(client.Request(P + " sleep 0.3"), P + " sleep 0.3");
    QCOMPARE(listener.NextLine(), P + " sleep 0.3");
    const QByteArray menu = P + " menustatus ARRAY(*) add " + P;
    // Waits for a full second of silence, because the first line comes only when the 0.3 s are
    // over. The player stops first and then switches off, so "stop" is told twice.
    QCOMPARE(LinesUntilQuiet(listener, 1000),
            QList<QByteArray>({ P + " stop", P + " playlist stop", menu, P + " power 0 ",
                    P + " stop", P + " prefset server power 0", menu }));
    QCOMPARE(client.Request(P + " mode ?"), P + " mode stop");
    QCOMPARE(client.Request(P + " power ?"), P + " power 0");
    QCOMPARE(client.Request(P + " sleep ?"), P + " sleep 0");
    QCOMPARE(client.Request(P + " time ?"), P + " time 0");
    // Album 1 has 13 tracks; the sleep has emptied nothing.
    QCOMPARE(client.Request(P + " playlist tracks ?"), P + " playlist tracks 13");
}

// Recording 22: a group plays as one; what it tells carries the master's id.
void TestSimServer::syncGroups()
{
    TSimOptions options = TestOptions();
    options.Players = 2;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient client(server->Port());
    TTestClient listener(server->Port());
    QVERIFY(client.WaitConnected());
    QVERIFY(listener.WaitConnected());
    // The second player's id. It is the one given to "sync" here, so the first player is the
    // master of the group.
    const QByteArray K = "02%3A00%3A00%3A00%3A00%3A02"_ba;
    QCOMPARE(listener.Request("listen 1"_ba), "listen 1"_ba);
    QCOMPARE(client.Request("syncgroups ?"_ba), "syncgroups"_ba);
    // A dash stands for "not in a group", both in this answer and, further down, as the argument
    // that takes a player out.
    QCOMPARE(client.Request(P + " sync ?"), P + " sync -");

    QCOMPARE(client.Request(P + " sync " + K), P + " sync " + K);
    const QList<QByteArray> synced = LinesUntilQuiet(listener);
    QCOMPARE(synced.size(), 5);
    // The group's id is not compared here, only that it is set for the second player; the first
    // line of the five is the echo.
    QVERIFY(synced[1].startsWith(K + " prefset server syncgroupid "));
    QCOMPARE(synced.mid(2),
            QList<QByteArray>({ P + " playlist sync", P + " prefset server currentSong ",
                    K + " prefset server currentSong " }));
    QCOMPARE(client.Request("syncgroups ?"_ba),
            "syncgroups sync_members%3A02%3A00%3A00%3A00%3A00%3A01%2C02%3A00%3A00%3A00%3A00%3A02 "
            "sync_member_names%3ATestPlayer%2CKitchen"_ba);
    QCOMPARE(client.Request(K + " sync ?"), K + " sync " + P);

    // Loaded on the other member: the group's master opens and announces.
    const int album = server->Library().AlbumId(TSimLibrary::TwoAlbumFirst);
    const QByteArray load = K + " playlistcontrol cmd%3Aload album_id%3A"
            + QByteArray::number(album) + " count%3A13";
    QCOMPARE(client.Request(K + " playlistcontrol cmd:load album_id:" + QByteArray::number(album)),
            load);
    // The command's own lines carry the id it was sent to. From the opening on the master's id is
    // used, and the current song is saved for both members.
    QCOMPARE(LinesThroughNewsong(listener),
            QList<QByteArray>({ load, K + " playlist loadtracks listRef ARRAY(*)   index%3A0",
                    K + " playlist jump    ", PreludeOpen, PreludeOpen,
                    P + " prefset server currentSong 0", K + " prefset server currentSong 0",
                    P + " playlist newsong Pr%C3%A9lude 0" }));
    QCOMPARE(client.Request(K + " title ?"), K + " title Pr%C3%A9lude");
    const QByteArray status = client.Request(K + " status 0 1");
    QVERIFY2(status.startsWith(K + " status 0 1 player_name%3AKitchen "), status.constData());
    QVERIFY(status.contains(" mode%3Aplay "));
    QVERIFY(status.contains(" sync_master%3A02%3A00%3A00%3A00%3A00%3A01 "
                            "sync_slaves%3A02%3A00%3A00%3A00%3A00%3A02 "));
    QVERIFY(status.contains(" playlist_tracks%3A13 "));
    QCOMPARE(client.Request(K + " pause 1"), K + " pause 1  ");
    // The mix is the same for a pause: the echo and the menu line name the second player, the
    // notification itself names the master.
    QCOMPARE(LinesUntilQuiet(listener),
            QList<QByteArray>({ K + " pause 1  ", P + " playlist pause 1",
                    K + " menustatus ARRAY(*) add " + K }));
    QCOMPARE(client.Request(P + " mode ?"), P + " mode pause");
    // The volume stays each player's own.
    QCOMPARE(client.Request(K + " mixer volume 30"), K + " mixer volume 30");
    QCOMPARE(client.Request(P + " mixer volume ?"), P + " mixer volume 50");

    // The master leaves: the other member plays on; each keeps the playlist.
    client.Request(K + " pause 0");
    LinesUntilQuiet(listener);
    QCOMPARE(client.Request(P + " sync -"), P + " sync -");
    // The player that leaves is stopped and both are told of the change. The group had two
    // members, so it no longer exists afterwards and "syncgroups" is empty.
    QCOMPARE(LinesUntilQuiet(listener),
            QList<QByteArray>({ P + " sync -", P + " playlist stop", P + " playlist sync",
                    K + " playlist sync" }));
    QCOMPARE(client.Request(P + " mode ?"), P + " mode stop");
    QCOMPARE(client.Request(K + " mode ?"), K + " mode play");
    QCOMPARE(client.Request(P + " playlist tracks ?"), P + " playlist tracks 13");
    QCOMPARE(client.Request(K + " playlist tracks ?"), K + " playlist tracks 13");
    QCOMPARE(client.Request(K + " sync ?"), K + " sync -");
    QCOMPARE(client.Request("syncgroups ?"_ba), "syncgroups"_ba);
}

// Lines typed on the program's standard input act as another controller.
void TestSimServer::controlAsAnotherController_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("lines");
    const QByteArray K = "02%3A00%3A00%3A00%3A00%3A02"_ba;
    const QByteArray menu = P + " menustatus ARRAY(*) add " + P;
    using L = QList<QByteArray>;
    // Control commands number the players from 1, so "1 0" is player 1 and the value 0. What the
    // listener hears is the same as if a client had sent "power 0".
    QTest::newRow("power off") << "power 1 0"_ba
                               << L{ P + " power 0 ", P + " stop", P + " prefset server power 0",
                                      menu };
    QTest::newRow("sleep") << "sleep 1 0.2"_ba
                           << L{ P + " sleep 0.2", P + " stop", P + " power 0 ", P + " stop",
                                  P + " prefset server power 0", menu };
    QTest::newRow("unsync alone") << "unsync 2"_ba << L{ K + " sync -" };
    // "sync 2 1" puts player 1 into the group of player 2, so the second id speaks first. The line
    // with the group's id is compared whole, so that id must come out the same on every run.
    QTest::newRow("sync") << "sync 2 1"_ba
                          << L{ K + " sync " + P, P + " prefset server syncgroupid 348848869",
                                 K + " playlist sync", K + " prefset server currentSong ",
                                 P + " prefset server currentSong " };
    // The first word is the address and the rest of the line the title, blanks included.
    QTest::newRow("favourite") << "favorite add http://a.example/x.mp3 Some Title"_ba
                               << L{ "favorites add url%3Ahttp%3A%2F%2Fa.example%2Fx.mp3 "
                                     "title%3ASome%20Title count%3A1"_ba,
                                      "favorites changed"_ba };
    QTest::newRow("favourite deleted")
            << "favorite delete 2"_ba
            << L{ "favorites delete item_id%3A2"_ba, "favorites changed"_ba };
}

void TestSimServer::controlAsAnotherController()
{
    QFETCH(QByteArray, command);
    TSimOptions options = TestOptions();
    options.Players = 2;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient listener(server->Port());
    QVERIFY(listener.WaitConnected());
    QCOMPARE(listener.Request("listen 1"_ba), "listen 1"_ba);
    // The command is carried out in this call and answered with a text. The lines it causes travel
    // over the socket and are read afterwards.
    QVERIFY(!server->Control(command).isEmpty());
    // The silence has to be longer than the 0.2 s of the sleep row, or the list would end after
    // its echo.
    QTEST(LinesUntilQuiet(listener, 1000), "lines");
}

// The web port's cover pictures, scaled as asked; the default picture for a
// song without a cover; nothing else.
void TestSimServer::covers_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QSize>("size");
    const TSimLibrary library = BuildLibrary(TLibraryShape());
    const TSimSong &prelude = library.Songs[0];
    // A cover's id is worked out from the library, so it is the same here as in the server that
    // the test starts, as long as both use the default shape.
    const QByteArray cover = SimCovers::CoverId(library, prelude);
    QTest::newRow("cover id") << "/music/" + cover + "/cover_300x200.png" << 200 << QSize(300, 200);
    QTest::newRow("song id") << "/music/" + QByteArray::number(prelude.Id) + "/cover_64x64.png"
                             << 200 << QSize(64, 64);
    QTest::newRow("no size") << "/music/" + cover + "/cover.png" << 200 << QSize(500, 500);
    // Song 13 is the first of the second album, which has no cover. The default picture keeps its
    // own size of 150 by 150 although 300 by 300 was asked for.
    QTest::newRow("song without cover")
            << "/music/" + QByteArray::number(library.Songs[13].Id) + "/cover_300x300.png" << 200
            << QSize(150, 150);
    QTest::newRow("current") << "/music/current/cover_120x90.png?player=" + P << 200
                             << QSize(120, 90);
    QTest::newRow("current, id as written")
            << "/music/current/cover_50x50.png?player=02:00:00:00:00:01"_ba << 200 << QSize(50, 50);
    QTest::newRow("no such player")
            << "/music/current/cover_50x50.png?player=x"_ba << 404 << QSize();
    QTest::newRow("no such cover") << "/music/99999999/cover_50x50.png"_ba << 404 << QSize();
    QTest::newRow("other path") << "/index.html"_ba << 404 << QSize();
    // Each side is limited on its own: 9000 becomes MaxSide, and the 10 stays.
    QTest::newRow("huge size cut")
            << "/music/" + cover + "/cover_9000x10.png" << 200 << QSize(SimCovers::MaxSide, 10);
}

void TestSimServer::covers()
{
    QFETCH(QByteArray, target);
    QFETCH(QSize, size);
    TSimOptions options = TestOptions();
    options.HttpPort = 0;
    const auto server = StartServer(options);
    QVERIFY(server);
    QVERIFY(server->HttpPort() != 0);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    // The "current" addresses need a song in the player; the load puts the first track of album 1
    // there, which has a cover.
    client.Request(P + " playlistcontrol cmd:load album_id:1");
    // Pages give the ids the web port takes.
    if (target.startsWith("/music/current/cover_120")) {
        const QByteArray page = client.Request("songs 0 1 album_id:1 tags:c"_ba);
        const QByteArray cover = SimCovers::CoverId(server->Library(), server->Library().Songs[0]);
        QVERIFY2(page.contains(" coverid%3A" + cover + ' '), page.constData());
        QVERIFY(client.Request(P + " status - 1 tags:c").contains(" coverid%3A" + cover));
    }
    const THttpAnswer answer = HttpGet(server->HttpPort(), target);
    QTEST(answer.Status, "status");
    // The rows that expect 404 have an invalid size, because there is no picture to measure.
    if (size.isValid())
        QCOMPARE(QImage::fromData(answer.Body, "PNG").size(), size);
}

void TestSimServer::slowAndOversizedCovers()
{
    TSimOptions options = TestOptions();
    options.HttpPort = 0;
    options.CoverDelayMs = 400;
    options.OversizedCovers = true;
    const auto server = StartServer(options);
    QVERIFY(server);
    const QByteArray cover = SimCovers::CoverId(server->Library(), server->Library().Songs[0]);
    const THttpAnswer answer = HttpGet(server->HttpPort(), "/music/" + cover + "/cover_80x80.png");
    QCOMPARE(answer.Status, 200);
    // The clock started before the connection was made, so the time is at least the delay that was
    // set.
    QVERIFY2(answer.Ms >= 400, QByteArray::number(answer.Ms).constData());
    // More than a megabyte for a picture of 80 by 80. It must still decode as a PNG with the right
    // size, so a client sees a valid but very large answer.
    QVERIFY(answer.Body.size() > 1024 * 1024);
    QCOMPARE(QImage::fromData(answer.Body, "PNG").size(), QSize(80, 80));
    // Only GET, and a bounded request.
    QCOMPARE(HttpRequest(server->HttpPort(), "POST /music/x HTTP/1.1\r\n\r\n"_ba).Status, 405);
    // The request has no empty line at its end, so the server has to refuse it by its length and
    // may not wait for the rest.
    QCOMPARE(HttpRequest(server->HttpPort(), "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n")
                     .Status,
            431);
    QCOMPARE(HttpRequest(server->HttpPort(), "nonsense\r\n\r\n"_ba).Status, 400);
}

void TestSimServer::discoveryNamesTheWebPort()
{
    TSimOptions options = TestOptions();
    options.HttpPort = 0;
    options.DiscoveryPort = 0;
    const auto server = StartServer(options);
    QVERIFY(server);
    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
    udp.writeDatagram("eJSON\0"_ba, QHostAddress::LocalHost, server->DiscoveryPort());
    QTRY_VERIFY(udp.hasPendingDatagrams());
    const QByteArray port = QByteArray::number(server->HttpPort());
    // The length byte is the number of digits of the port, which the system has chosen, so it is
    // worked out and not written down.
    QCOMPARE(udp.receiveDatagram().data(), "EJSON" + QByteArray(1, char(port.size())) + port);
}

// As the real server does with a host it cannot find: the player tries for a
// while, then "playlist cant_open" and it stops; nothing opens.
void TestSimServer::brokenStream()
{
    TSimOptions options = TestOptions();
    // Shortens the time for which the player tries. It must stay long enough for the mode query
    // below to be answered before the failure is told.
    options.Timing.Speed = 10;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    QCOMPARE(client.Request(P + " listen 1"), P + " listen 1");
    const QByteArray url = "http%3A%2F%2Fradio.invalid%2Fnews"_ba;
    QCOMPARE(client.Request(P + " playlist play http://radio.invalid/news"),
            P + " playlist play " + url + "  ");
    QCOMPARE(client.NextLine(), P + " playlist jump 0  0 ");
    QCOMPARE(client.NextLine(), P + " playlist load_done");
    QCOMPARE(client.NextLine(), P + " prefset server currentSong 0");
    // While the player is still trying, the mode is play; after cant_open it is stop.
    QCOMPARE(client.Request(P + " mode ?"), P + " mode play");
    QCOMPARE(client.NextLine(),
            P + " playlist cant_open " + url
                    + " Couldn't%20resolve%20IP%20address%20for%3A%20radio.invalid");
    QCOMPARE(client.Request(P + " mode ?"), P + " mode stop");
    QCOMPARE(client.Request(P + " remote ?"), P + " remote 1");
    QCOMPARE(client.Request(P + " duration ?"), P + " duration 0");
    // A file that is gone has no title, only its path.
    QCOMPARE(client.Request(P + " playlist play /srv/music/x.flac"),
            P + " playlist play %2Fsrv%2Fmusic%2Fx.flac  ");
    // Takes the notifications of the missing file, so that the next line read is the reply to the
    // query.
    LinesUntilQuiet(client);
    QCOMPARE(client.Request(P + " title ?"), P + " title");
    // The plain path that was sent comes back as a file URL.
    QCOMPARE(client.Request(P + " path ?"), P + " path file%3A%2F%2F%2Fsrv%2Fmusic%2Fx.flac");
    QCOMPARE(client.Request(P + " mode ?"), P + " mode stop");
}

void TestSimServer::loadAnsweredBeforeItsNotifications_data()
{
    QTest::addColumn<bool>("realistic");
    QTest::newRow("exact timing") << false;
    QTest::newRow("realistic timing") << true;
}

void TestSimServer::loadAnsweredBeforeItsNotifications()
{
    QFETCH(bool, realistic);
    TSimOptions options = TestOptions();
    // The realistic timing draws its delays from a seed, here 3, so a failure can be repeated. The
    // order of the first lines must be the same with and without such delays.
    if (realistic)
        options.Timing = TPlayerTiming::Realistic(3);
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    QCOMPARE(client.Request(P + " listen 1"), P + " listen 1");
    const int album = server->Library().AlbumId(TSimLibrary::TwoAlbumFirst);
    // Both commands in one write, so that the server finds the second already waiting when it has
    // answered the first.
    client.Send(P + " playlistcontrol cmd:load album_id:" + QByteArray::number(album) + "\r\n" + P
            + " playlist index 1\r\n");
    QList<QByteArray> lines;
    // Reads as far as the newsong line, with 12 as a limit so that a missing one ends in a failed
    // comparison.
    for (int i = 0; i < 12; ++i) {
        lines.append(Normalized(client.NextLine()));
        if (lines.last().contains(" playlist newsong "))
            break;
    }
    QCOMPARE(lines.mid(0, 4),
            QList<QByteArray>({ P + " playlistcontrol cmd%3Aload album_id%3A"
                            + QByteArray::number(album) + " count%3A13",
                    P + " playlist index 1   ",
                    P + " playlist loadtracks listRef ARRAY(*)   index%3A0",
                    P + " playlist jump    " }));
    QCOMPARE(lines.last(), P + " playlist newsong Zebra%20Crossing 1");
    QVERIFY(lines.contains(P + " playlist stop"));
    // The load has opened the first track before the jump to index 1 stops it. Only the order of
    // the two is asked for, since the lines between them may differ with the timing.
    QVERIFY(lines.indexOf(P + " playlist stop") > lines.indexOf(PreludeOpen));
}

void TestSimServer::transport_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("echoed"); // the listener hears the reply too
    QTest::addColumn<QList<QByteArray>>("heard"); // by the listener, after the reply

    const QByteArray menu = P + " menustatus ARRAY(*) add " + P;
    // The last track of the album, number 13, which is at index 12.
    const QByteArray besameOpen = P
            + " playlist open "
              "file%3A%2F%2F%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-A-Tokyo-100%2F13-Besame.flac";
    QTest::newRow("pause") << P + " pause" << P + " pause   " << true
                           << QList<QByteArray>{ P + " playlist pause 1", menu };
    QTest::newRow("stop") << P + " stop" << P + " stop" << true
                          << QList<QByteArray>{ P + " playlist stop", menu };
    // Playing again changes nothing: the command is echoed and no other line follows.
    QTest::newRow("play while playing")
            << P + " play" << P + " play " << true << QList<QByteArray>();
    QTest::newRow("next") << P + " playlist index +1" << P + " playlist index %2B1   " << true
                          << QList<QByteArray>{ P + " playlist stop", ZebraOpen, ZebraOpen,
                                 P + " prefset server currentSong 1",
                                 P + " playlist newsong Zebra%20Crossing 1" };
    // One back from index 0 goes to the end of the 13 tracks, index 12.
    QTest::newRow("previous wraps")
            << P + " playlist index -1" << P + " playlist index -1   " << true
            << QList<QByteArray>{ P + " playlist stop", besameOpen, besameOpen,
                   P + " prefset server currentSong 12", P + " playlist newsong Besame 12" };
    QTest::newRow("repeat") << P + " playlist repeat 2" << P + " playlist repeat 2" << true
                            << QList<QByteArray>{ menu, P + " prefset server repeat 2" };
    QTest::newRow("shuffle") << P + " playlist shuffle 1" << P + " playlist shuffle 1" << true
                             << QList<QByteArray>{ menu, P + " prefset server shuffle 1" };
    // Muting saves the volume as its negative, -50, so that the old value is kept for when the
    // sound comes back.
    QTest::newRow("muting") << P + " mixer muting 1" << P + " mixer muting 1" << true
                            << QList<QByteArray>{ P + " prefset server mute 1",
                                   P + " prefset server volume -50" };
    QTest::newRow("volume") << P + " mixer volume 40" << P + " mixer volume 40" << true
                            << QList<QByteArray>{ P + " prefset server volume 40" };
    // rate is answered but not passed on to listeners, as is a query; in both rows the listener
    // must hear nothing.
    QTest::newRow("rate") << P + " rate 4" << P + " rate 4" << false << QList<QByteArray>();
    QTest::newRow("query") << P + " playlist index ?" << P + " playlist index 0" << false
                           << QList<QByteArray>();
}

void TestSimServer::transport()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(bool, echoed);
    QFETCH(QList<QByteArray>, heard);
    TSimOptions options = TestOptions();
    options.Timing.NewsongDelayMs = 20;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient listener(server->Port());
    TTestClient controller(server->Port());
    QVERIFY(listener.WaitConnected());
    QVERIFY(controller.WaitConnected());
    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");
    QCOMPARE(controller.Request(P + " playlistcontrol cmd:load album_id:1"),
            P + " playlistcontrol cmd%3Aload album_id%3A1 count%3A13");
    QCOMPARE(LinesThroughNewsong(listener).last(), P + " playlist newsong Pr%C3%A9lude 0");

    QCOMPARE(Normalized(controller.Request(command)), reply);
    // A command every listener hears, sent after the one under test, marks the
    // end of what that one caused.
    const QByteArray marker = P + " mixer muting 0";
    QCOMPARE(controller.Request(marker), marker);
    QList<QByteArray> expected = heard;
    if (echoed)
        expected.prepend(reply);
    QList<QByteArray> lines;
    bool markerSeen = false;
    // The newsong line is delayed and may come after the marker, so reading goes on until the
    // marker has been seen and as many lines as expected are there. Extra lines before the marker
    // make the list too long and fail the comparison.
    while (!markerSeen || lines.size() < expected.size()) {
        const QByteArray line = Normalized(listener.NextLine());
        // An empty line means that the time is over. Without this check a missing notification
        // would keep the loop going.
        QVERIFY(!line.isEmpty());
        if (line == marker && !markerSeen)
            markerSeen = true;
        else
            lines.append(line);
    }
    QCOMPARE(lines, expected);
}

void TestSimServer::seek()
{
    TSimOptions options = TestOptions();
    options.Timing.NewsongDelayMs = 20;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient listener(server->Port());
    TTestClient controller(server->Port());
    QVERIFY(listener.WaitConnected());
    QVERIFY(controller.WaitConnected());
    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");
    controller.Request(P + " playlistcontrol cmd:load artist_id:1");
    QCOMPARE(LinesThroughNewsong(listener).last(), P + " playlist newsong Pr%C3%A9lude 0");

    const QList<QPair<QByteArray, QByteArray>> seeks = {
        { "time 8"_ba, "time 8"_ba },
        { "time +5"_ba, "time %2B5"_ba },
        { "time -5"_ba, "time -5"_ba },
    };
    // Each seek is relative to where the last one led, so the order matters: to 8, on to about 13,
    // back to about 8.
    for (const auto &[request, echo] : seeks) {
        QCOMPARE(controller.Request(P + ' ' + request), P + ' ' + echo);
        // The same song opens again and starts anew.
        QCOMPARE(LinesThroughNewsong(listener),
                QList<QByteArray>({ P + ' ' + echo, PreludeOpen, PreludeOpen,
                        P + " playlist newsong Pr%C3%A9lude 0" }));
    }
    // " time " is six characters long. The seeks end near second 8 and some time has passed since,
    // hence a range and not a value.
    const double seconds = controller.Request(P + " time ?").mid(P.size() + 6).toDouble();
    QVERIFY2(seconds >= 8 && seconds < 12, QByteArray::number(seconds).constData());
}

void TestSimServer::relativeVolume()
{
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient listener(server->Port());
    TTestClient controller(server->Port());
    QVERIFY(listener.WaitConnected());
    QVERIFY(controller.WaitConnected());
    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");

    // The volume starts at 50. The echo repeats the step as it was sent, "+5" escaped, while the
    // saved setting has the result: 55, and after -10 it is 45.
    QCOMPARE(controller.Request(P + " mixer volume +5"), P + " mixer volume %2B5");
    QCOMPARE(listener.NextLine(), P + " mixer volume %2B5");
    QCOMPARE(listener.NextLine(), P + " prefset server volume 55");
    QCOMPARE(controller.Request(P + " mixer volume -10"), P + " mixer volume -10");
    QCOMPARE(listener.NextLine(), P + " mixer volume -10");
    QCOMPARE(listener.NextLine(), P + " prefset server volume 45");
    QCOMPARE(controller.Request(P + " mixer volume ?"), P + " mixer volume 45");
    // The same volume again changes no preference.
    QCOMPARE(controller.Request(P + " mixer volume 45"), P + " mixer volume 45");
    // 45 and 100 more is 145, which is cut to 100 as the last line shows.
    QCOMPARE(controller.Request(P + " mixer volume +100"), P + " mixer volume %2B100");
    // The next line after the echo of "45" is already that of the following command, so no setting
    // was written for an unchanged volume.
    QCOMPARE(listener.NextLine(), P + " mixer volume 45");
    QCOMPARE(listener.NextLine(), P + " mixer volume %2B100");
    QCOMPARE(listener.NextLine(), P + " prefset server volume 100");
}

void TestSimServer::login_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<bool>("closed");
    const QByteArray count = "player count ?\r\n"_ba;
    QTest::newRow("right") << "u"_ba
                           << "p"_ba
                           << "login u p\r\n" + count << "login u ******\r\nplayer count 1\r\n"_ba
                           << false;
    // The echo hides the password whether it is right or wrong; the only sign of a refusal is that
    // the connection closes. The query sent behind it gets no reply.
    QTest::newRow("wrong password")
            << "u"_ba
            << "p"_ba
            << "login u wrong\r\n" + count << "login u ******\r\n"_ba << true;
    // Without a login the first command is echoed without a value, and then the server closes.
    QTest::newRow("no login") << "u"_ba
                              << "p"_ba << count << "player count\r\n"_ba << true;
    // Once logged in, a connection stays so: a later wrong login neither closes it nor takes the
    // right away.
    QTest::newRow("wrong after right")
            << "u"_ba
            << "p"_ba
            << "login u p\r\nlogin u wrong\r\n" + count
            << "login u ******\r\nlogin u ******\r\nplayer count 1\r\n"_ba << false;
    // Name and password are unescaped before they are compared, so blanks and, in the next row, a
    // percent sign can be part of them.
    QTest::newRow("escaped blanks") << "my name"_ba
                                    << "pass word"_ba
                                    << "login my%20name pass%20word\r\n" + count
                                    << "login my%20name ******\r\nplayer count 1\r\n"_ba << false;
    QTest::newRow("escaped percent")
            << "u"_ba
            << "100%"_ba
            << "login u 100%25\r\n" + count << "login u ******\r\nplayer count 1\r\n"_ba << false;
    // With no user set a login is accepted as it comes and still answered with the password
    // hidden.
    QTest::newRow("not required") << QByteArray() << QByteArray() << "login x y\r\n" + count
                                  << "login x ******\r\nplayer count 1\r\n"_ba << false;
}

void TestSimServer::login()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, received);
    QFETCH(bool, closed);
    TSimOptions options = TestOptions();
    options.User = user;
    options.Password = password;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    client.Send(sent);
    QTRY_COMPARE(client.Data, received);
    if (closed) {
        QVERIFY(client.WaitClosed());
        // The server learns of the closed connection in the event loop, so the count may lag
        // behind the client's own state.
        QTRY_COMPARE(server->ConnectionCount(), 0);
    } else {
        QCOMPARE(server->ConnectionCount(), 1);
    }
}

void TestSimServer::unknownAndMalformed_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("unknown command") << "frobnicate 1 2"_ba
                                     << "frobnicate 1 2"_ba;
    QTest::newRow("unknown player command") << P + " warp 9" << P + " warp 9";
    // An id that belongs to no player makes the whole line unknown: it comes back as sent, with
    // the question mark escaped, and not as an answer.
    QTest::newRow("unknown player id") << "00%3A11%3A22%3A33%3A44%3A55 mode ?"_ba
                                       << "00%3A11%3A22%3A33%3A44%3A55 mode %3F"_ba;
    // A player query without an id is answered for the first player, and the reply names that
    // player.
    QTest::newRow("no player id") << "mode ?"_ba << P + " mode stop";
    QTest::newRow("query without ?") << P + " mode" << P + " mode";
    QTest::newRow("seek without value") << P + " time" << P + " time ";
    QTest::newRow("server query without ?") << "player count"_ba
                                            << "player count"_ba;
    QTest::newRow("empty line") << QByteArray() << QByteArray();
    QTest::newRow("blanks") << "   "_ba << QByteArray();
    // A byte that is not valid UTF-8 is read as Latin-1, so 0xe9 comes back as the two escaped
    // bytes of the letter in UTF-8.
    QTest::newRow("Latin-1 byte") << "foo caf\xe9"_ba
                                  << "foo caf%C3%A9"_ba;
    QTest::newRow("escaped UTF-8") << "foo caf%C3%A9"_ba
                                   << "foo caf%C3%A9"_ba;
}

// As the real server does, anything it cannot answer comes back as it was
// sent, and the connection stays open.
void TestSimServer::unknownAndMalformed()
{
    QFETCH(QByteArray, request);
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    QTEST(client.Request(request), "reply");
    // Shows that the connection lives on and that nothing is left over: a second line for the odd
    // request would be taken for this reply.
    QCOMPARE(client.Request("player count ?"_ba), "player count 1"_ba);
}

// "mixer volume abc" is stored and answered as it is until the next number.
void TestSimServer::volumeText()
{
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient listener(server->Port());
    TTestClient controller(server->Port());
    QVERIFY(listener.WaitConnected());
    QVERIFY(controller.WaitConnected());
    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");
    // Text is not checked against the range of a volume. It is saved and told to listeners like a
    // number, and the next query gives it back.
    QCOMPARE(controller.Request(P + " mixer volume abc"), P + " mixer volume abc");
    QCOMPARE(listener.NextLine(), P + " mixer volume abc");
    QCOMPARE(listener.NextLine(), P + " prefset server volume abc");
    QCOMPARE(controller.Request(P + " mixer volume ?"), P + " mixer volume abc");
    QCOMPARE(controller.Request(P + " mixer volume 50"), P + " mixer volume 50");
    QCOMPARE(listener.NextLine(), P + " mixer volume 50");
    QCOMPARE(listener.NextLine(), P + " prefset server volume 50");
    QCOMPARE(controller.Request(P + " mixer volume ?"), P + " mixer volume 50");
}

void TestSimServer::manyConnections()
{
    const auto server = StartServer();
    QVERIFY(server);
    // A std::vector, because the clients are held by unique_ptr, which cannot be copied as a QList
    // would need.
    std::vector<std::unique_ptr<TTestClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<TTestClient>(server->Port()));
        QVERIFY(clients.back()->WaitConnected());
    }
    // Each connection has its own buffer: halves of lines do not mix.
    for (auto &client : clients)
        client->Send("player id 0");
    // All first halves are sent before the first second half. With one buffer for all connections
    // the halves would join into a wrong line.
    for (auto &client : clients)
        client->Send(" ?\r\n");
    for (auto &client : clients)
        QCOMPARE(client->NextLine(), "player id 0 02%3A00%3A00%3A00%3A00%3A01"_ba);
    QCOMPARE(server->ConnectionCount(), 20);
    // Deleting the clients closes their sockets; the server must then forget all 20, or it would
    // keep state for connections that are gone.
    clients.clear();
    QTRY_COMPARE(server->ConnectionCount(), 0);
}

// The next track opens well before it starts, and until it starts the
// queries still answer for the track that plays.
void TestSimServer::trackChangesAhead()
{
    TSimOptions options = TestOptions();
    // With tracks of 20 s, a buffer of 10 s and speed 10, the next track opens about one real
    // second after the start, and begins about a second later. The queries in between have that
    // second.
    options.Library.TrackSeconds = 20;
    options.Timing.Speed = 10;
    options.Timing.PrebufferSeconds = 10;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient listener(server->Port());
    TTestClient controller(server->Port());
    QVERIFY(listener.WaitConnected());
    QVERIFY(controller.WaitConnected());
    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");
    controller.Request(P + " playlistcontrol cmd:load album_id:1");
    QCOMPARE(LinesThroughNewsong(listener).last(), P + " playlist newsong Pr%C3%A9lude 0");

    QCOMPARE(listener.NextLine(), ZebraOpen);
    QCOMPARE(listener.NextLine(), ZebraOpen);
    // The listener already knows of the second track, but what plays is still the first, and that
    // is what title and index tell.
    QCOMPARE(controller.Request(P + " title ?"), P + " title Pr%C3%A9lude");
    QCOMPARE(controller.Request(P + " playlist index ?"), P + " playlist index 0");
    QVERIFY(!listener.HasLine());
    QCOMPARE(listener.NextLine(), P + " playlist newsong Zebra%20Crossing 1");
    QCOMPARE(controller.Request(P + " title ?"), P + " title Zebra%20Crossing");
    // Ten seconds before the end of track 1, track 2 opens and song 1 is saved.
    QCOMPARE(listener.NextLine(),
            P
                    + " playlist open "
                      "file%3A%2F%2F%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-A-Tokyo-100%2F03-Maana."
                      "flac");
    // The second of the two open lines. The saved song number follows it, so the server writes it
    // when the next file opens and not when song 1 begins.
    listener.NextLine();
    QCOMPARE(listener.NextLine(), P + " prefset server currentSong 1");
}

void TestSimServer::timeRunsWithSpeed()
{
    TSimOptions options = TestOptions();
    options.Timing.Speed = 20;
    options.Timing.NewsongDelayMs = 0;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    QCOMPARE(client.Request(P + " listen 1"), P + " listen 1");
    client.Request(P + " playlistcontrol cmd:load album_id:1");
    QCOMPARE(LinesThroughNewsong(client).last(), P + " playlist newsong Pr%C3%A9lude 0");
    // Reads the position as a number: " time " is six characters behind the id.
    const auto seconds = [&client] {
        return client.Request(P + " time ?").mid(P.size() + 6).toDouble();
    };
    // Ten track seconds pass within the QTRY limit (5 s) only at a higher
    // speed (how fast, is a figure of bench_responsiveness).
    QTRY_VERIFY(seconds() >= 10);

    QCOMPARE(client.Request(P + " pause"), P + " pause   ");
    QCOMPARE(client.NextLine(), P + " playlist pause 1");
    client.NextLine();
    const double paused = seconds();
    // Two requests in a row give the same value, so the clock stands still during a pause.
    QCOMPARE(seconds(), paused);
    QCOMPARE(client.Request(P + " mode ?"), P + " mode pause");
    QCOMPARE(client.Request(P + " play"), P + " play ");
    QCOMPARE(client.NextLine(), P + " playlist pause 0");
    // The menustatus line. It has to be taken here, or the time query would read it as its reply.
    client.NextLine();
    QTRY_VERIFY(seconds() > paused);
}

void TestSimServer::program()
{
    QProcess process;
    process.setProgram(BinaryDir() + QStringLiteral("/bin/simserver"));
    process.setArguments({ QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet"),
            QStringLiteral("--size"), QStringLiteral("small"), QStringLiteral("--players"),
            QStringLiteral("3") });
    process.start();
    // The program prints the port it was given as soon as it listens, so waiting for a whole line
    // also waits for the server to be ready.
    QTRY_VERIFY(process.canReadLine());
    const QByteArray first = process.readLine().trimmed();
    // The first line must have exactly this form; other programs can read the port from it, as
    // this test does.
    const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
    const auto match = listening.match(QString::fromUtf8(first));
    QVERIFY2(match.hasMatch(), first.constData());
    TTestClient client(quint16(match.captured(1).toUInt()));
    QVERIFY(client.WaitConnected());
    QCOMPARE(client.Request("player count ?"_ba), "player count 3"_ba);
    // The size "small" has 20 artists, so the reply shows that the option reached the library.
    QCOMPARE(client.Request("info total artists ?"_ba), "info total artists 20"_ba);
    process.terminate();
    // The program has to end when asked to. A QProcess that still runs when it is destroyed is
    // killed, which would hide a program that does not react.
    QTRY_COMPARE(process.state(), QProcess::NotRunning);
}

void TestSimServer::programOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<int>("seed"); // -1: any
    QTest::addColumn<int>("discoveryPort");
    QTest::addColumn<QStringList>("names");
    const auto args = [](const char *text) {
        return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };
    QTest::newRow("defaults") << args("sim") << true << false << -1 << 3483 << QStringList();
    QTest::newRow("exact, seeded")
            << args("sim --exact-timing --seed 7") << true << true << 7 << 3483 << QStringList();
    // A seed above the range of int: it is stored in the column as a negative number and turned
    // back into the same 32 bits by the test. The seed 4294967295 could not be used, as it would
    // become -1, the mark for "any".
    QTest::newRow("seed") << args("sim --seed 4000000000") << true << false << int(4000000000u)
                          << 3483 << QStringList();
    // "off" is kept as -1, which differs from 0: with 0 the server takes any free port.
    QTest::newRow("discovery off")
            << args("sim --discovery-port off") << true << false << -1 << -1 << QStringList();
    QTest::newRow("free discovery port")
            << args("sim --discovery-port 0") << true << false << -1 << 0 << QStringList();
    QTest::newRow("names") << args("sim --names Den,Loft") << true << false << -1 << 3483
                           << QStringList{ u"Den"_s, u"Loft"_s };
    QTest::newRow("bad seed") << args("sim --seed x") << false << false << -1 << 0 << QStringList();
    QTest::newRow("empty name") << args("sim --names A,,B") << false << false << -1 << 0
                                << QStringList();
    QTest::newRow("bad discovery port")
            << args("sim --discovery-port 70000") << false << false << -1 << 0 << QStringList();
}

void TestSimServer::programOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);
    TSimOptions options;
    QString error;
    bool help = false;
    bool seedGiven = false;
    QCOMPARE(ParseSimOptions(arguments, &options, &error, &help, &seedGiven), valid);
    QVERIFY(!help);
    if (!valid)
        return;
    QTEST(options.Timing.Exact, "exact");
    QFETCH(int, seed);
    // The caller has to know whether a seed was given, since the number alone does not show it.
    QCOMPARE(seedGiven, seed != -1);
    if (seed != -1)
        QCOMPARE(options.Timing.Seed, quint32(seed));
    QTEST(options.DiscoveryPort, "discoveryPort");
    // The real player's buffer unless the timing is exact.
    QCOMPARE(options.Timing.PrebufferSeconds, options.Timing.Exact ? 10.0 : 9.5);
    QFETCH(QStringList, names);
    QCOMPARE(options.PlayerNames.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i)
        QCOMPARE(options.PlayerNames[i], names[i].toUtf8());
    // Naming players also sets their number: two names give two players. Without names there is
    // one.
    QCOMPARE(options.Players, std::max(1, int(names.size())));
}

// The program answers --version, takes control commands on standard input and
// answers discovery datagrams on the port it names.
void TestSimServer::programControl()
{
    QProcess version;
    version.start(BinaryDir() + QStringLiteral("/bin/simserver"), { QStringLiteral("--version") });
    QVERIFY(version.waitForFinished(10000));
    QCOMPARE(version.exitCode(), 0);
    QVERIFY(QRegularExpression(QStringLiteral("^morvane-simserver \\d+\\.\\d+\\.\\d+\\n$"))
                    .match(QString::fromUtf8(version.readAllStandardOutput()))
                    .hasMatch());

    QProcess process;
    process.setProgram(BinaryDir() + QStringLiteral("/bin/simserver"));
    process.setArguments({ QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet"),
            QStringLiteral("--size"), QStringLiteral("small"), QStringLiteral("--seed"),
            QStringLiteral("3"), QStringLiteral("--discovery-port"), QStringLiteral("0") });
    process.start();
    // Collects all output, because it arrives in pieces and a line may be there long before the
    // test looks for it.
    QByteArray out;
    const auto lineStarting = [&](const QByteArray &prefix) {
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith(prefix))
                return line;
        }
        return QByteArray();
    };
    // The comma expression adds new output before each look at it. The two lines with the ports
    // are read from the same text afterwards, so the program must print them no later than the
    // timing line.
    QTRY_VERIFY((out += process.readAllStandardOutput(), !lineStarting("timing: ").isEmpty()));
    QCOMPARE(lineStarting("timing: "), "timing: realistic, seed 3"_ba);
    const QByteArray listening = lineStarting("listening on 127.0.0.1:");
    const QByteArray discovery = lineStarting("discovery on udp port ");
    QVERIFY2(!discovery.isEmpty(), out.constData());
    TTestClient client(quint16(listening.mid(listening.lastIndexOf(':') + 1).toUInt()));
    QVERIFY(client.WaitConnected());
    // Commands are lines on standard input, so the newline belongs to them. The player added is
    // the second one and gets the next id.
    process.write("add Garden\n");
    QTRY_VERIFY((out += process.readAllStandardOutput(),
            out.contains("added player 2 02:00:00:00:00:02\n")));
    QCOMPARE(client.Request("player count ?"_ba), "player count 2"_ba);
    QCOMPARE(client.Request("listen 1"_ba), "listen 1"_ba);
    process.write("off 2\n");
    QCOMPARE(client.NextLine(), "02%3A00%3A00%3A00%3A00%3A02 client disconnect"_ba);
    process.write("bogus\n");
    // An unknown command is reported, and the program goes on: the discovery check below still
    // gets its answer.
    QTRY_VERIFY((out += process.readAllStandardOutput(),
            out.contains("unknown control command: bogus")));

    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
    // "discovery on udp port " is 22 characters long; the number follows it. The port in the
    // answer, in contrast, is the one for commands, from the "listening" line.
    udp.writeDatagram("eCLIP\0"_ba, QHostAddress::LocalHost, quint16(discovery.mid(22).toUInt()));
    QTRY_VERIFY(udp.hasPendingDatagrams());
    const QByteArray port = listening.mid(listening.lastIndexOf(':') + 1);
    QCOMPARE(udp.receiveDatagram().data(), "ECLIP"_ba + char(port.size()) + port);
    process.terminate();
    QTRY_COMPARE(process.state(), QProcess::NotRunning);
}

// A seed repeats the realistic timing's delays; the exact timing has none.
void TestSimServer::seededTiming()
{
    // Draws 20 pairs, a start delay and a reply delay by turns, so the even places of the list
    // hold the first kind and the odd places the second. The loop with steps of two below relies
    // on that.
    const auto draws = [](const TPlayerTiming &options) {
        TSimTiming timing(options);
        QList<int> values;
        for (int i = 0; i < 20; ++i) {
            values.append(timing.NewsongDelayMs());
            values.append(timing.ReplyDelayMs({ "mode"_ba, "?"_ba }));
        }
        return values;
    };
    const QList<int> first = draws(TPlayerTiming::Realistic(11));
    QCOMPARE(draws(TPlayerTiming::Realistic(11)), first);
    // Different seeds must give different lists, or the seed would have no effect.
    QVERIFY(draws(TPlayerTiming::Realistic(12)) != first);
    for (qsizetype i = 0; i < first.size(); i += 2) {
        QVERIFY(first[i] >= 80 && first[i] <= 460);
        QVERIFY(first[i + 1] >= 1 && first[i + 1] <= 50);
    }
    TSimTiming pages(TPlayerTiming::Realistic(1));
    // A page of 100 songs takes longer than a short query, so its delay lies in a range of its
    // own.
    const int page = pages.ReplyDelayMs({ "songs"_ba, "0"_ba, "100"_ba });
    QVERIFY2(page >= 280 && page <= 330, QByteArray::number(page).constData());
    TSimTiming exact{ TPlayerTiming() };
    // 150 ms is the default wait before a song is announced. The exact timing always uses that
    // number, and replies without delay.
    QCOMPARE(exact.NewsongDelayMs(), 150);
    QCOMPARE(exact.ReplyDelayMs({ "songs"_ba, "0"_ba, "100"_ba }), 0);
    // Every delay is shortened by the speed.
    TPlayerTiming fast = TPlayerTiming::Realistic(11);
    fast.Speed = 10;
    TSimTiming faster(fast);
    // Divided by the speed and rounded up: adding 9 before dividing turns 151 into 16 and leaves
    // 150 at 15. The same seed makes the first draw equal to first[0].
    QCOMPARE(faster.NewsongDelayMs(), (first[0] + 9) / 10);
}

void TestSimServer::playerNames_data()
{
    QTest::addColumn<int>("players");
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("first") << 3 << QList<QByteArray>() << 0 << "player name 0 TestPlayer"_ba;
    QTest::newRow("second") << 3 << QList<QByteArray>() << 1 << "player name 1 Kitchen"_ba;
    QTest::newRow("eighth") << 9 << QList<QByteArray>() << 7 << "player name 7 Patio"_ba;
    // There are eight built-in names; from the ninth player on the name is made from the number,
    // counted from 1.
    QTest::newRow("ninth") << 9 << QList<QByteArray>() << 8 << "player name 8 Player%209"_ba;
    QTest::newRow("chosen") << 2 << QList<QByteArray>{ "Den"_ba, "Loft Room"_ba } << 1
                            << "player name 1 Loft%20Room"_ba;
    // Names given replace the built-in ones from the front. The third player keeps the built-in
    // name of its place and does not get the first unused one.
    QTest::newRow("fewer chosen") << 3 << QList<QByteArray>{ "Den"_ba } << 2
                                  << "player name 2 Bedroom"_ba;
    // A negative index stands for asking by id: -2 is turned into the id that ends in 02.
    QTest::newRow("by id") << 2 << QList<QByteArray>() << -2
                           << "player name 02%3A00%3A00%3A00%3A00%3A02 Kitchen"_ba;
}

void TestSimServer::playerNames()
{
    QFETCH(int, players);
    QFETCH(QList<QByteArray>, names);
    QFETCH(int, index);
    TSimOptions options = TestOptions();
    options.Players = players;
    options.PlayerNames = names;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    const QByteArray which = index >= 0
            ? QByteArray::number(index)
            : "02%3A00%3A00%3A00%3A00%3A0"_ba + QByteArray::number(-index);
    QTEST(client.Request("player name " + which + " ?"), "reply");
    // Names do not touch the ids: the first player has the same one in each row.
    QCOMPARE(client.Request("player id 0 ?"_ba), "player id 0 " + P);
}

void TestSimServer::rename()
{
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient listener(server->Port());
    TTestClient controller(server->Port());
    QVERIFY(listener.WaitConnected());
    QVERIFY(controller.WaitConnected());
    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");
    QCOMPARE(controller.Request(P + " name ?"), P + " name TestPlayer");
    QCOMPARE(controller.Request(P + " name Living%20Room"), P + " name Living%20Room");
    const QByteArray menu = P + " menustatus ARRAY(*) add " + P;
    QCOMPARE(Normalized(listener.NextLine()), P + " name Living%20Room");
    // The new name is saved as a setting, and the menu line comes twice after it. Taking both
    // keeps the list of lines exact.
    QCOMPARE(listener.NextLine(), P + " prefset server playername Living%20Room");
    QCOMPARE(Normalized(listener.NextLine()), menu);
    QCOMPARE(Normalized(listener.NextLine()), menu);
    QCOMPARE(controller.Request("player name 0 ?"_ba), "player name 0 Living%20Room"_ba);
}

// As in the recording of a second player's program started, stopped,
// restarted and forgotten: a disconnected player stays listed.
void TestSimServer::playersComeAndGo()
{
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient listener(server->Port());
    TTestClient controller(server->Port());
    QVERIFY(listener.WaitConnected());
    QVERIFY(controller.WaitConnected());
    QCOMPARE(listener.Request("listen 1"_ba), "listen 1"_ba);
    const QByteArray p2 = "02%3A00%3A00%3A00%3A00%3A02"_ba;

    QCOMPARE(server->Control("add Kitchen"_ba), "added player 2 02:00:00:00:00:02"_ba);
    QList<QByteArray> lines;
    while (!lines.contains(p2 + " prefset server playername Kitchen"))
        lines.append(listener.NextLine());
    // A new player brings 14 lines: eleven before "client new", then the two compared below, and
    // the name's setting, at which the loop stopped.
    QCOMPARE(lines.size(), 14);
    QCOMPARE(lines.mid(11, 2), QList<QByteArray>({ p2 + " client new", p2 + " alarm _cmd" }));
    QCOMPARE(controller.Request("player count ?"_ba), "player count 2"_ba);
    QCOMPARE(controller.Request("player id 1 ?"_ba), "player id 1 " + p2);

    QCOMPARE(server->Control("off 2"_ba), "player 2 off"_ba);
    QCOMPARE(listener.NextLine(), p2 + " client disconnect");
    // Switched off, the player is still counted and still answers queries, with "connected 0" and
    // mode stop.
    QCOMPARE(controller.Request("player count ?"_ba), "player count 2"_ba);
    QCOMPARE(controller.Request(p2 + " connected ?"), p2 + " connected 0");
    QCOMPARE(controller.Request(p2 + " mode ?"), p2 + " mode stop");
    QCOMPARE(server->Control("on 2"_ba), "player 2 on"_ba);
    QCOMPARE(listener.NextLine(), p2 + " client reconnect");
    QCOMPARE(controller.Request(p2 + " connected ?"), p2 + " connected 1");

    // Forgotten only while disconnected.
    QCOMPARE(controller.Request(p2 + " client forget"), p2 + " client forget");
    QCOMPARE(listener.NextLine(), p2 + " client forget");
    QCOMPARE(controller.Request("player count ?"_ba), "player count 2"_ba);
    QCOMPARE(server->Control("off 2"_ba), "player 2 off"_ba);
    QCOMPARE(listener.NextLine(), p2 + " client disconnect");
    QCOMPARE(controller.Request(p2 + " client forget"), p2 + " client forget");
    QCOMPARE(listener.NextLine(), p2 + " client forget");
    // This line, after the echo, is the sign that the player really was forgotten. In the attempt
    // above it did not come.
    QCOMPARE(listener.NextLine(), p2 + " alarm _cmd");
    QCOMPARE(controller.Request("player count ?"_ba), "player count 1"_ba);
    QCOMPARE(controller.Request("player id 1 ?"_ba), "player id 1"_ba);
    // The id is now as unknown as one that never existed, so the query is echoed instead of
    // answered.
    QCOMPARE(controller.Request(p2 + " mode ?"), p2 + " mode %3F");

    // It comes back as new, without the settings of a first connection.
    QCOMPARE(server->Control("on 2"_ba), "player 2 on"_ba);
    QCOMPARE(listener.NextLine(), p2 + " client new");
    QCOMPARE(listener.NextLine(), p2 + " alarm _cmd");
    QCOMPARE(controller.Request("player count ?"_ba), "player count 2"_ba);
    // From the control side one command does both steps: a connected player is disconnected first
    // and then forgotten.
    QCOMPARE(server->Control("forget 2"_ba), "player 2 forgotten"_ba);
    QCOMPARE(listener.NextLine(), p2 + " client disconnect");
    QCOMPARE(listener.NextLine(), p2 + " client forget");
    QCOMPARE(listener.NextLine(), p2 + " alarm _cmd");
    QCOMPARE(server->Control("off 7"_ba), "no player 7"_ba);
    QCOMPARE(server->Control("players"_ba),
            "1 02:00:00:00:00:01 TestPlayer connected\n1 player(s)"_ba);
}

void TestSimServer::power_data()
{
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QList<QByteArray>>("off"); // what listeners hear after "power 0 "
    QTest::addColumn<QList<QByteArray>>("on"); // after "power 1 "
    QTest::addColumn<QByteArray>("modeAfter");
    const QByteArray menu = P + " menustatus ARRAY(*) add " + P;
    // Switching off a playing player is a pause inside, and the setting playingAtPowerOff
    // remembers that it played, so switching on can resume. The menu line is sent once for the
    // pause and once for the power.
    QTest::newRow("playing: pauses, then resumes")
            << true
            << QList<QByteArray>{ P + " prefset server playingAtPowerOff 1", P + " pause 1  1",
                   P + " playlist pause 1", menu, P + " prefset server power 0", menu }
            << QList<QByteArray>{ P + " prefset server power 1", P + " play ",
                   P + " playlist pause 0", menu, menu }
            << "play"_ba;
    // A player that did not play gets a plain stop, and nothing to resume is saved.
    QTest::newRow("stopped: stays stopped")
            << false << QList<QByteArray>{ P + " stop", P + " prefset server power 0", menu }
            << QList<QByteArray>{ P + " prefset server power 1", menu } << "stop"_ba;
}

void TestSimServer::power()
{
    QFETCH(bool, playing);
    QFETCH(QList<QByteArray>, off);
    QFETCH(QList<QByteArray>, on);
    TSimOptions options = TestOptions();
    options.Timing.NewsongDelayMs = 20;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient listener(server->Port());
    TTestClient controller(server->Port());
    QVERIFY(listener.WaitConnected());
    QVERIFY(controller.WaitConnected());
    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");
    if (playing) {
        controller.Request(P + " playlistcontrol cmd:load album_id:1");
        QCOMPARE(LinesThroughNewsong(listener).last(), P + " playlist newsong Pr%C3%A9lude 0");
    }
    QCOMPARE(controller.Request(P + " power 0"), P + " power 0 ");
    QCOMPARE(listener.NextLine(), P + " power 0 ");
    for (const QByteArray &line : off)
        QCOMPARE(Normalized(listener.NextLine()), line);
    // The mode is stop while the power is off, even for the player that was just paused.
    QCOMPARE(controller.Request(P + " mode ?"), P + " mode stop");
    const QByteArray frozen = controller.Request(P + " time ?");
    // Asked twice, the time must not move: a switched-off player keeps its position.
    QCOMPARE(controller.Request(P + " time ?"), frozen);
    QCOMPARE(controller.Request(P + " power 1"), P + " power 1 ");
    QCOMPARE(listener.NextLine(), P + " power 1 ");
    for (const QByteArray &line : on)
        QCOMPARE(Normalized(listener.NextLine()), line);
    QFETCH(QByteArray, modeAfter);
    QCOMPARE(controller.Request(P + " mode ?"), P + " mode " + modeAfter);
    // The playingAtPowerOff setting is not sent again while it keeps its value.
    if (playing) {
        QCOMPARE(controller.Request(P + " power 0"), P + " power 0 ");
        QCOMPARE(listener.NextLine(), P + " power 0 ");
        // The pause follows the echo directly. In the first round the playingAtPowerOff line stood
        // between them.
        QCOMPARE(listener.NextLine(), P + " pause 1  1");
    }
}

void TestSimServer::trackChanges_data()
{
    QTest::addColumn<QByteArray>("setUp"); // after the album is loaded
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("heard"); // by a listener, after the echo
    const QByteArray menu = P + " menustatus ARRAY(*) add " + P;
    // Playing from stop jumps to the current index, 0 here, and opens the file again. The saved
    // song number is still 0 and is not sent.
    QTest::newRow("play from stopped") << P + " stop" << P + " play"
                                       << QList<QByteArray>{ P + " playlist jump 0   ", PreludeOpen,
                                              PreludeOpen, P + " playlist newsong Pr%C3%A9lude 0" };
    // Clearing stops a playing player and then saves an empty current song, hence the blank at the
    // end. When the player is already stopped, the stop line is missing.
    QTest::newRow("clear while playing")
            << QByteArray() << P + " playlist clear"
            << QList<QByteArray>{ P + " playlist stop", P + " prefset server currentSong " };
    QTest::newRow("clear while stopped") << P + " stop" << P + " playlist clear"
                                         << QList<QByteArray>{ P + " prefset server currentSong " };
}

void TestSimServer::trackChanges()
{
    QFETCH(QByteArray, setUp);
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, heard);
    TSimOptions options = TestOptions();
    options.Timing.NewsongDelayMs = 20;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient listener(server->Port());
    TTestClient controller(server->Port());
    QVERIFY(listener.WaitConnected());
    QVERIFY(controller.WaitConnected());
    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");
    controller.Request(P + " playlistcontrol cmd:load album_id:1");
    QCOMPARE(LinesThroughNewsong(listener).last(), P + " playlist newsong Pr%C3%A9lude 0");
    if (!setUp.isEmpty()) {
        controller.Request(setUp);
        // Marks the end of what the set-up caused. The listener reads up to it, so that the
        // command under test begins with a clean list.
        const QByteArray marker = P + " mixer muting 0";
        controller.Request(marker);
        while (listener.NextLine() != marker) { }
    }
    controller.Send(command + "\r\n");
    QVERIFY(!listener.NextLine().isEmpty()); // the echo
    for (const QByteArray &line : heard)
        QCOMPARE(Normalized(listener.NextLine()), line);
}

// With the real server's timing a seek that leaves less than the player's
// buffer moves on to the next track about a second later; the same track is
// announced again when the old one's audio ends.
void TestSimServer::seekNearEnd_data()
{
    QTest::addColumn<QByteArray>("seek");
    QTest::addColumn<QList<QByteArray>>("heard"); // after the echo and the two opens
    QTest::addColumn<QByteArray>("indexAfter");
    // Tracks last 20 s and the player's buffer holds 9.5 s. From second 11 there are 9 s left,
    // less than the buffer, so the next track is opened and announced early, and again when the
    // old sound ends.
    QTest::newRow("9 s left: early change")
            << "11"_ba
            << QList<QByteArray>{ P + " playlist newsong Pr%C3%A9lude 0", ZebraOpen, ZebraOpen,
                   P + " playlist newsong Zebra%20Crossing 1",
                   P + " playlist newsong Zebra%20Crossing 1" }
            << "1"_ba;
    // From 10.5 exactly 9.5 s are left, which is not less than the buffer, so the change is not
    // brought forward. The song is announced twice and then the next one is opened as usual.
    QTest::newRow("9.5 s left: announced twice, next opened")
            << "10.5"_ba
            << QList<QByteArray>{ P + " playlist newsong Pr%C3%A9lude 0",
                   P + " playlist newsong Pr%C3%A9lude 0", ZebraOpen, ZebraOpen }
            << "0"_ba;
    QTest::newRow("12 s left: as usual")
            << "8"_ba << QList<QByteArray>{ P + " playlist newsong Pr%C3%A9lude 0" } << "0"_ba;
}

void TestSimServer::seekNearEnd()
{
    QFETCH(QByteArray, seek);
    QFETCH(QList<QByteArray>, heard);
    TSimOptions options = TestOptions();
    options.Library.TrackSeconds = 20;
    // Set as a whole first and given its speed afterwards; the other way round the assignment
    // would undo the speed.
    options.Timing = TPlayerTiming::Realistic(5);
    options.Timing.Speed = 4;
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient listener(server->Port());
    TTestClient controller(server->Port());
    QVERIFY(listener.WaitConnected());
    QVERIFY(controller.WaitConnected());
    QCOMPARE(listener.Request(P + " listen 1"), P + " listen 1");
    controller.Request(P + " playlistcontrol cmd:load album_id:1");
    QCOMPARE(LinesThroughNewsong(listener).last(), P + " playlist newsong Pr%C3%A9lude 0");
    QCOMPARE(controller.Request(P + " time " + seek), P + " time " + seek);
    QCOMPARE(listener.NextLine(), P + " time " + seek);
    QCOMPARE(listener.NextLine(), PreludeOpen);
    QCOMPARE(listener.NextLine(), PreludeOpen);
    QList<QByteArray> lines;
    // Reads as many lines as the row expects, without waiting for silence, as the track plays on
    // and would go on causing lines.
    for (qsizetype i = 0; i < heard.size(); ++i) {
        lines.append(listener.NextLine());
        // Only the first row has five lines. After its fourth, the early announcement, the next
        // track already counts as the current one, and this is the moment to ask for it.
        if (i == 3 && heard.size() == 5) {
            // Between the two announcements "time ?" counts from 0 on the next track.
            QTEST(controller.Request(P + " playlist index ?").mid(P.size() + 16), "indexAfter");
            QVERIFY(controller.Request(P + " time ?").mid(P.size() + 6).toDouble() < 2.5);
        }
    }
    QCOMPARE(lines, heard);
    // " playlist index " is 16 characters long; the number follows.
    QTEST(controller.Request(P + " playlist index ?").mid(P.size() + 16), "indexAfter");
}

// Requests that came in before a change of track are answered before the
// server notes the new current song.
void TestSimServer::answersBeforeNotifications()
{
    TSimOptions options = TestOptions();
    options.Timing = TPlayerTiming::Realistic(2);
    const auto server = StartServer(options);
    QVERIFY(server);
    TTestClient client(server->Port());
    QVERIFY(client.WaitConnected());
    QCOMPARE(client.Request(P + " listen 1"), P + " listen 1");
    client.Send(P + " playlistcontrol cmd:load album_id:1\r\n");
    QCOMPARE(LinesThroughNewsong(client).last(), P + " playlist newsong Pr%C3%A9lude 0");
    // Three requests in one write. The queries wait in the server while it carries out the jump to
    // index 5.
    client.Send(P + " playlist index 5\r\n" + P + " mode ?\r\n" + P + " title ?\r\n");
    QList<QByteArray> lines;
    for (int i = 0; i < 8; ++i)
        lines.append(client.NextLine());
    const QByteArray open = P
            + " playlist open "
              "file%3A%2F%2F%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-A-Tokyo-100%2F06-Left-Right."
              "flac";
    // Mode and title are answered for the new song before the server saves its number and before
    // it announces it. A client may thus learn the title earlier than the newsong line tells it.
    QCOMPARE(lines,
            QList<QByteArray>({ P + " playlist index 5   ", P + " playlist stop", open, open,
                    P + " mode play", P + " title Left%20%7C%20Right",
                    P + " prefset server currentSong 5",
                    P + " playlist newsong Left%20%7C%20Right 5" }));
}

void TestSimServer::listenIsEchoedToListeners()
{
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient first(server->Port());
    TTestClient second(server->Port());
    QVERIFY(first.WaitConnected());
    QVERIFY(second.WaitConnected());
    QCOMPARE(first.Request("listen 1"_ba), "listen 1"_ba);
    QCOMPARE(second.Request(P + " listen 1"), P + " listen 1");
    // The first client hears the second one's "listen 1". Its own came before, as a plain reply
    // and only once.
    QCOMPARE(first.NextLine(), P + " listen 1");
    QCOMPARE(second.Request(P + " listen ?"), P + " listen 1");
    // The second client's query was not passed on: were it, that line would be read here in place
    // of the reply.
    QCOMPARE(first.Request("player count ?"_ba), "player count 1"_ba);
}

// Password protection switched on by settings, as an administrator does: the
// connection that switches it stays in, new ones must log in.
void TestSimServer::passwordBySettings()
{
    const auto server = StartServer();
    QVERIFY(server);
    TTestClient admin(server->Port());
    QVERIFY(admin.WaitConnected());
    QCOMPARE(admin.Request("pref authorize ?"_ba), "pref authorize 0"_ba);
    QCOMPARE(admin.Request("pref username u"_ba), "pref username u"_ba);
    // The value is saved as it is sent and is not the password itself; further down "p" is
    // accepted with it. The echo escapes its slash and plus sign.
    QCOMPARE(admin.Request("pref password UWuXg/ylF+7L0dBk2i0WUxCxl1k"_ba),
            "pref password UWuXg%2FylF%2B7L0dBk2i0WUxCxl1k"_ba);
    // Switched on last, when name and password are in place, because from here on every new
    // connection has to log in.
    QCOMPARE(admin.Request("pref authorize 1"_ba), "pref authorize 1"_ba);
    TTestClient refused(server->Port());
    QVERIFY(refused.WaitConnected());
    refused.Send("login u wrong\r\nplayer count ?\r\n");
    QVERIFY(refused.WaitClosed());
    // The login is echoed and the query behind it is not answered, as the connection is closed in
    // between.
    QCOMPARE(refused.Data, "login u ******\r\n"_ba);
    TTestClient user(server->Port());
    QVERIFY(user.WaitConnected());
    QCOMPARE(user.Request("login u p"_ba), "login u ******"_ba);
    QCOMPARE(user.Request("player count ?"_ba), "player count 1"_ba);
    // The connection that made the change did not log in and is still served.
    QCOMPARE(admin.Request("player count ?"_ba), "player count 1"_ba);
    QCOMPARE(admin.Request("pref username "_ba), "pref username "_ba);
}

void TestSimServer::discoveryAnswers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray uuid = "1940c727-8f66-4f20-b1b7-6011751c6e69"_ba;
    // The literals are split behind the escapes on purpose: "\x09127" would be read as one escape
    // that swallows the digits. Each length fits its value, \x24 being the 36 characters of the
    // id. JVID carries data and gets no answer.
    QTest::newRow("all tags") << "eIPAD\0NAME\0JSON\0VERS\0UUID\0JVID\x06\x02\0\0\0\0\x09"_ba
                              << "EIPAD\x09"
                                 "127.0.0.1NAME\x02vmJSON\x04"
                                 "9000VERS\x05"
                                 "7.9.0UUID\x24"_ba
                    + uuid;
    QTest::newRow("cli") << "eCLIA\0CLIP\0XXXX\0"_ba
                         << "ECLIA\x09"
                            "127.0.0.1CLIP\x04"
                            "9090"_ba;
    // The field that is whole is answered; the cut one behind it is passed over and does not spoil
    // the rest.
    QTest::newRow("cut short") << "eCLIP\0NAM"_ba
                               << "ECLIP\x04"
                                  "9090"_ba;
    // A length of 5 with two bytes behind it: nothing can be answered, but the leading 'E' is
    // still sent. "ab" is a literal of its own because both letters are hexadecimal digits.
    QTest::newRow("length past the end") << "eNAME\x05"
                                            "ab"_ba
                                         << "E"_ba;
    // The older answer has a fixed size of 18 bytes: 'D', the name and zeros up to the end. For
    // device 1, in the next row, the name stays empty.
    QTest::newRow("old form") << "d\0\x02\x11\0\0\0\0\0\0\0\0\x02\0\0\0\0\x09"_ba
                              << "Dvm"_ba + QByteArray(15, '\0');
    QTest::newRow("old form, device 1") << "d\0\x01\x11\0\0\0\0\0\0\0\0\x02\0\0\0\0\x09"_ba
                                        << "D"_ba + QByteArray(17, '\0');
    // An empty result means that no datagram is sent, for a request too short to be valid and,
    // below, for bytes that are neither form.
    QTest::newRow("old form too short") << "d"_ba << QByteArray();
    QTest::newRow("neither") << "hello"_ba << QByteArray();
}

void TestSimServer::discoveryAnswers()
{
    QFETCH(QByteArray, request);
    TSimDiscovery::TInfo info;
    info.Name = "vm"_ba;
    info.Address = "127.0.0.1"_ba;
    info.Uuid = "1940c727-8f66-4f20-b1b7-6011751c6e69"_ba;
    info.CliPort = 9090;
    QTEST(TSimDiscovery::Answer(request, info), "reply");

    // Long values are cut to 255 bytes, and a reply over 1450 bytes is not sent.
    info.Name = QByteArray(300, 'n');
    QCOMPARE(TSimDiscovery::Answer("eNAME\0"_ba, info), "ENAME\xff"_ba + QByteArray(255, 'n'));
    // Each of the six answers takes 4 + 1 + 255 = 260 bytes, 1561 with the 'E', which is over the
    // limit; five would be 1301. The length is given to QByteArray so that the NUL belongs to the
    // repeated part.
    QCOMPARE(TSimDiscovery::Answer("e"_ba + QByteArray("NAME\0", 5).repeated(6), info),
            QByteArray());
}

void TestSimServer::discoveryOnUdp()
{
    TSimOptions options = TestOptions();
    options.DiscoveryPort = 0;
    options.ServerName = "Sim Server"_ba;
    const auto server = StartServer(options);
    QVERIFY(server);
    QVERIFY(server->DiscoveryPort() != 0);
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress::LocalHost, 0));
    // Sent to the port that the server reports, since port 0 had the system choose one.
    client.writeDatagram("eNAME\0CLIP\0"_ba, QHostAddress::LocalHost, server->DiscoveryPort());
    QTRY_VERIFY(client.hasPendingDatagrams());
    const QByteArray port = QByteArray::number(server->Port());
    // \x0a is the length of "Sim Server", ten characters. The port is that of this server's
    // command connection, written in digits.
    QCOMPARE(client.receiveDatagram().data(),
            "ENAME\x0aSim ServerCLIP"_ba + char(port.size()) + port);

    // A second server cannot take the same port: it goes on without discovery.
    TSimOptions second = TestOptions();
    // The port is in use by the first server, so the second one cannot bind it. It must still
    // start for commands, report discovery port 0 and keep the reason as a text.
    second.DiscoveryPort = server->DiscoveryPort();
    const auto other = StartServer(second);
    QVERIFY(other);
    QCOMPARE(other->DiscoveryPort(), quint16(0));
    QVERIFY(!other->DiscoveryError().isEmpty());
}

// Runs without a display: QImage needs no GUI application to decode the covers, and the sockets
// and timers need just the event loop.
QTEST_GUILESS_MAIN(TestSimServer)
#include "tst_simserver.moc"
