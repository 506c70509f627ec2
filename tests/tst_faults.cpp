// Hostile input, faults and load: a music server that goes away in the middle
// of a fetch or of a player selection, one that never answers, one that sends
// garbage or a line of 100 MB; panels that reset, half-close or stop reading;
// 200 panels at once; a flooded discovery port. In every case the bridge stays
// up, keeps serving the healthy panels and comes back with the server.

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QUdpSocket>

#include "panel/Discovery.h"
#include "support/FakeLibrary.h"
#include "support/LogReader.h"
#include "support/ProcessStatus.h"
#include "support/Rig.h"

namespace {

const QByteArray P = "aa%3A01"_ba;

// A server that answers player discovery and the catalogue as the real one
// does. cut, when it returns true for a received line, makes the server hang
// up instead of answering it (and everything after it on that connection).
void ServeLibrary(FakeSlimServer &server, FakeLibrary &library,
        std::function<bool(const QByteArray &)> cut = {})
{
    server.OnLine = [&server, &library, cut](const QByteArray &line) {
        if (cut && cut(line)) {
            server.CloseClient();
            return;
        }
        if (!server.HasClient())
            return;
        QByteArray reply;
        if (line == "player count ?")
            server.SendLine("player count 1"_ba);
        else if (line == "player id 0 ?")
            server.SendLine("player id 0 "_ba + P);
        else if (library.Answer(line, reply))
            server.SendLine(reply);
    };
}

// The last line a panel received that starts with prefix.
QByteArray LastLine(const FakePanel &panel, const QByteArray &prefix)
{
    for (qsizetype i = panel.Lines.size() - 1; i >= 0; --i) {
        if (panel.Lines.at(i).startsWith(prefix))
            return panel.Lines.at(i);
    }
    return {};
}

// The bridge writes every log line to standard output as well; lines of many
// megabytes would bury the test's own output. Sends it to /dev/null meanwhile.
class TQuietStdout
{
public:
    TQuietStdout()
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~TQuietStdout()
    {
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
        }
    }
    TQuietStdout(const TQuietStdout &) = delete;
    TQuietStdout &operator=(const TQuietStdout &) = delete;

private:
    int m_saved = -1;
};

// Connects the bridge and a panel (which stays when told "Disconnected"),
// then lets the server answer as the real one and start player discovery.
bool StartServed(Rig &rig, FakeLibrary &library, std::function<bool(const QByteArray &)> cut)
{
    if (!rig.Connect())
        return false;
    rig.AddPanel();
    if (!rig.greeted)
        return false;
    ServeLibrary(rig.server, library, std::move(cut));
    rig.server.SendLine("player count 1"_ba); // the answer to "player count ?"
    return true;
}

// The lines that contain needle.
QList<QByteArray> Containing(const QList<QByteArray> &lines, const QByteArray &needle)
{
    QList<QByteArray> out;
    for (const QByteArray &line : lines) {
        if (line.contains(needle))
            out.append(line);
    }
    return out;
}

// The link is down as after the server closed it: the panel service stopped
// and the next attempt armed 30 s ahead.
void VerifyLinkDown(TMainForm &form)
{
    QVERIFY(!form.Link().IsUp());
    QVERIFY(!form.Link().IsPolling());
    QVERIFY(form.Link().ReconnectArmed());
    QCOMPARE(form.Link().ReconnectIntervalMs(), 30000);
    QCOMPARE(form.Connect->text(), u"Connect to Slimserver"_s);
    QVERIFY(!form.Squeezeboxes->isEnabled());
    QVERIFY(!form.Panel().IsListening());
    QCOMPARE(form.Panel().ClientCount(), 0);
    QCOMPARE(form.NoOfClients->text(), u"0"_s);
}

// After a (re)connection: the player found and selected, the four lists fetched
// and the last of them on the panel.
void VerifyPlayerAndLists(TMainForm &form, const FakeLibrary &library)
{
    QTRY_COMPARE_WITH_TIMEOUT(form.Catalogue().List(ArtistsKind).Count(), library.Artists, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(form.Catalogue().List(AlbumsKind).Count(), library.Albums, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(form.Catalogue().List(GenresKind).Count(), library.Genres, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(
            form.Catalogue().List(PlaylistsKind).Count(), qint32(library.Playlists.size()), 15000);
    QCOMPARE(form.PlayerId(), P);
    QCOMPARE(form.Squeezeboxes->currentData().toByteArray(), P);
    QVERIFY(form.Link().IsUp());
    QVERIFY(form.Link().IsPolling());
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void serverGoneMidPage();
    void serverGoneMidSelection();
    void transportFailure();
    void silentServer();
    void garbageFromServer();
    void hugeLineFromServer();
    void longTitleKeepsPanels();
    void vanishingPanels_data();
    void vanishingPanels();
    void panelThatNeverReads();
    void twoHundredPanelsInWaves();
    void discoveryFlood();
};

void TestFaults::serverGoneMidPage()
{
    Rig rig;
    FakeLibrary library;
    QVERIFY(StartServed(rig, library, [](const QByteArray &line) {
        return line == "artists 100 100 tags:s";
    }));
    FakePanel &panel = *rig.panels.back();

    // The first page of artists arrived; the server went while the second was asked.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.form.Link().IsUp(), 15000);
    QVERIFY(LogHas(rig.form, u"Tx: artists 100 100 tags:s"_s));
    QVERIFY(panel.WaitForLine("Disconnected"_ba));
    QVERIFY(panel.WaitForClose());
    VerifyLinkDown(rig.form);
    // A loss of the link clears no list: the partial fetch stays until the next one.
    QCOMPARE(rig.form.Catalogue().List(ArtistsKind).Count(), 100);
    QVERIFY(!LogHas(rig.form, u"Connect failed"_s));

    // The server is down: the next attempt fails and arms the one after.
    const quint16 port = rig.server.Port();
    rig.server.Close();
    rig.form.ConnectTimerTimer();
    QTRY_COMPARE(LogMessages(rig.form).last(), u"Connect failed"_s);
    QVERIFY(rig.form.Link().ReconnectArmed());
    QVERIFY(!rig.form.Link().IsUp());
    QCOMPARE(rig.form.Link().ReconnectIntervalMs(), 30000);

    // The server is back on its port: the next attempt finds the player,
    // fetches the artists from the start and serves panels again.
    FakeSlimServer again(port);
    QCOMPARE(again.Port(), port);
    ServeLibrary(again, library);
    rig.form.ConnectTimerTimer();
    QTRY_VERIFY(rig.form.Link().IsUp());
    FakePanel &back = rig.AddPanel();
    QVERIFY(rig.greeted);
    VerifyPlayerAndLists(rig.form, library);
    QCOMPARE(again.LinesFrom(0, "artists "_ba),
            (QList<QByteArray>{ "artists 0 100 tags:s"_ba, "artists 100 100 tags:s"_ba,
                    "artists 200 50 tags:s"_ba }));
    QVERIFY(back.WaitForLine("SetListItem| Genre"_ba, 0, 15000)); // the top menu
    // The lists fetched behind it; the panels stay on the top menu.
    QTRY_COMPARE_WITH_TIMEOUT(
            rig.form.Catalogue().List(ArtistsKind).Count(), library.Artists, 15000);
    QCOMPARE(rig.form.Display().Items().last(), "This room"_ba);
    QCOMPARE(rig.form.Squeezeboxes->count(), 1); // each player once, however often listed
    QCOMPARE(rig.form.NoOfClients->text(), u"1"_s);
}

void TestFaults::serverGoneMidSelection()
{
    Rig rig;
    FakeLibrary library;
    bool cutting = true;
    QVERIFY(StartServed(rig, library, [&cutting](const QByteArray &line) {
        return cutting && line == P + " listen 1";
    }));
    FakePanel &panel = *rig.panels.back();

    // The close is seen inside the 2 s pause of the selection; the selection
    // then ends with its queries only logged.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.form.Link().IsUp(), 10000);
    QVERIFY(panel.WaitForClose());
    QTRY_VERIFY_WITH_TIMEOUT(LogHas(rig.form, u"Tx: info total genres ?"_s), 10000);
    VerifyLinkDown(rig.form);
    QVERIFY(!rig.server.Received.contains("playlists 0 0"_ba));
    QCOMPARE(rig.form.PlayerId(), P);
    QCOMPARE(rig.form.Browse().MenuState(), TMenuState::Top);

    // Next connection: the same player, the lists, the panels served.
    cutting = false;
    const qsizetype from = rig.server.Received.size();
    rig.form.ConnectTimerTimer();
    QTRY_VERIFY(rig.form.Link().IsUp());
    FakePanel &back = rig.AddPanel();
    QVERIFY(rig.greeted);
    VerifyPlayerAndLists(rig.form, library);
    QCOMPARE(rig.server.LinesFrom(from, P + " listen 1").size(), 1);
    QCOMPARE(rig.server.LinesFrom(from, "playlists 0 0"_ba).size(), 1);
    QVERIFY(back.WaitForLine("SetListItem| Genre"_ba, 0, 15000)); // the top menu
    // The lists fetched behind it; the panels stay on the top menu.
    QTRY_COMPARE_WITH_TIMEOUT(
            rig.form.Catalogue().List(ArtistsKind).Count(), library.Artists, 15000);
    QCOMPARE(rig.form.Display().Items().last(), "This room"_ba);
}

void TestFaults::transportFailure()
{
    // The link fails as a transport (a time-out or an unreachable host after
    // the server's machine went away) rather than by a close: the socket
    // reports an error and is gone. Loopback cannot make one, so the socket's
    // own report is raised here, after the connection has been dropped.
    Rig rig;
    FakeLibrary library;
    QVERIFY(StartServed(rig, library, {}));
    FakePanel &panel = *rig.panels.back();
    QTRY_COMPARE_WITH_TIMEOUT(
            rig.form.Catalogue().List(ArtistsKind).Count(), library.Artists, 15000);
    // The link's socket, reached the only way a test can: loopback cannot
    // make a transport failure, so the socket's own report is raised.
    auto &socket = const_cast<QTcpSocket &>(rig.form.Link().Socket());
    {
        const QSignalBlocker blocker(socket);
        socket.abort();
    }
    emit socket.errorOccurred(QAbstractSocket::NetworkError);
    QVERIFY(LogMessages(rig.form).last().startsWith(u"Lost the link to 127.0.0.1 port "_s));
    QVERIFY(!rig.form.Link().IsPolling());
    QVERIFY(rig.form.Link().ReconnectArmed());
    QCOMPARE(rig.form.Link().ReconnectIntervalMs(), 30000);

    // The server is back. The reconnection timer's ticks, each as it falls due:
    // a service with nobody at its window must find the server by itself.
    for (int tick = 0; tick < 3; ++tick) {
        if ((rig.form.Link().IsUp() && rig.form.Link().IsPolling())
                || !rig.form.Link().ReconnectArmed())
            break;
        rig.form.ConnectTimerTimer();
        (void)QTest::qWaitFor(
                [&] {
                    return rig.form.Link().IsUp() && rig.form.Link().IsPolling();
                },
                3000);
    }
    QVERIFY(panel.WaitForLine("Disconnected"_ba));
    QVERIFY(rig.form.Link().IsUp() && rig.form.Link().IsPolling());
    VerifyPlayerAndLists(rig.form, library);
}

void TestFaults::silentServer()
{
    Rig rig({ u"/Mac=aa%3A01"_s });
    QVERIFY(rig.Connect());
    FakePanel &one = rig.AddPanel();
    FakePanel &two = rig.AddPanel();
    QVERIFY(rig.greeted);

    // Nothing ever comes back; every press still has its local effect at once
    // and its line goes out, in order.
    qsizetype shown = two.Count();
    const qsizetype oneShown = one.Count();
    qsizetype sent = rig.server.Received.size();
    one.SendLine("Volume 30"_ba);
    QVERIFY(two.WaitForLine("SetVolume| 30"_ba, shown));
    QVERIFY(one.WaitForLine("SetVolume| 30"_ba));
    one.SendLine("ListSelect 1"_ba);
    one.SendLine("Menu"_ba);
    one.SendLine("Next"_ba);
    QTRY_COMPARE(rig.Sent(sent),
            (QList<QByteArray>{
                    P + " mixer volume 30", "info total artists ?"_ba, P + " playlist index +1" }));
    // The volume is the room's; the menu is the panel's own.
    QVERIFY(one.WaitForLine("SetListItem| Genre"_ba, oneShown));
    QVERIFY(!two.LinesFrom(shown).contains("SetListItem| Genre"_ba));
    QCOMPARE(rig.form.Browse().MenuState(), TMenuState::Top);

    // A wait for an answer never holds the window: a timer of the window's
    // thread fires while the server stays silent (how late it is, is a
    // figure of bench_responsiveness).
    bool ticked = false;
    QTimer::singleShot(50, &rig.form, [&ticked] {
        ticked = true;
    });
    QTRY_VERIFY(ticked);
    QVERIFY(rig.form.Link().IsUp());
    QVERIFY(rig.form.Link().IsPolling());
    QCOMPARE(rig.form.Panel().ClientCount(), 2);
}

void TestFaults::garbageFromServer()
{
    Rig rig({ u"/Mac=aa%3A01"_s });
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    QVERIFY(rig.greeted);

    // Random bytes with NULs and line ends among them; they never start with
    // a word the bridge acts on.
    QRandomGenerator random(20030);
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    for (char &c : noise) {
        c = char(random.bounded(256));
        if (c == 'p' || c == 'i' || c == 'a' || c == 's' || c == 'g')
            c = '\0';
    }
    rig.server.Send(noise);
    rig.server.Send("\n"_ba);
    // Invalid UTF-8, raw and escaped; lone CRs; escapes cut short; numbers that
    // do not read; empty lines.
    const QList<QByteArray> lines = {
        P + " title %FF%FE%C3%28\xff\xfe\xc3(",
        P + " artist one\rtwo\r",
        "\r"_ba,
        ""_ba,
        P + " album abc%",
        P + " album abc%4",
        P + " album %G1%",
        P + " duration 99999999999999",
        P + " time \x01\x02",
        P + " mixer volume ",
        P + " playlist shuffle x",
        "player count -5"_ba,
        "player count"_ba,
        "player id"_ba,
        "info total artists 12x"_ba,
        "artists 0 100 id%3A"_ba,
        "songs 0 0 count%3A"_ba,
        "playlists tracks 0 0 count%3A%FF"_ba,
        QByteArray(5000, '%'),
        QByteArray("\0\0\0", 3),
    };
    for (const QByteArray &line : lines)
        rig.server.SendLine(line);
    rig.server.SendLine(P + " title after");
    // A CR inside a value reaches the panels as a blank; an escape cut short
    // by the end takes what remains of it ("%" alone is the character 0); the
    // list title is whatever the garbage page of artists left.
    const QByteArray last = "TrackText| after| one two | %G1\0| "_ba;
    QTRY_VERIFY_WITH_TIMEOUT(!LastLine(panel, last).isEmpty(), 10000);
    QCOMPARE(Containing(panel.Lines, "| abc\0| "_ba).size(), 1);
    QCOMPARE(Containing(panel.Lines, "| abc\x04| "_ba).size(), 1);

    // No display line was cut in two or carries a line end of its own.
    for (const QByteArray &line : std::as_const(panel.Lines))
        QVERIFY2(!line.contains('\r'), line.left(80).toHex().constData());
    QVERIFY(rig.form.Link().IsUp());
    QVERIFY(rig.form.Link().IsPolling());
    QVERIFY(Containing(rig.server.Received, "player id"_ba).isEmpty());
    QVERIFY(LogHas(rig.form, u"Rx: "_s + QString::fromLatin1(P) + u" title after"_s));

    // And the panel side still works.
    const qsizetype sent = rig.server.Received.size();
    panel.SendLine("Volume 12"_ba);
    QTRY_COMPARE(rig.Sent(sent), QList<QByteArray>{ P + " mixer volume 12" });
}

void TestFaults::hugeLineFromServer()
{
    Rig rig({ u"/Mac=aa%3A01"_s });
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    QVERIFY(rig.greeted);

    constexpr int Megabytes = 100;
    const QByteArray chunk(1024 * 1024, 'x');
    const qint64 rssBefore = StatusKb("VmRSS");
    QElapsedTimer clock;
    clock.start();
    bool after = false;
    {
        const TQuietStdout quiet;
        rig.server.Send(P + " title ");
        for (int i = 0; i < Megabytes; ++i) {
            rig.server.Send(chunk);
            // Both ends share this thread: let the bytes through before the next MB.
            for (int turn = 0; turn < 4; ++turn)
                QCoreApplication::processEvents();
        }
        rig.server.Send("\r\n"_ba);
        rig.server.SendLine(P + " title after");
        after = panel.WaitForLine("TrackText| after| | | SqueezeBox| "_ba, 0, 120000);
    }
    QVERIFY(after);
    const qint64 ms = clock.elapsed();
    qInfo("100 MB line: %lld ms from its first byte to the next line on the panel; "
          "RSS %lld kB before, %lld kB after, peak (VmHWM) %lld kB",
            ms, rssBefore, StatusKb("VmRSS"), StatusKb("VmHWM"));

    QVERIFY(rig.form.Link().IsUp());
    QVERIFY(rig.form.Link().IsPolling());
    QVERIFY(panel.IsConnected());
    QCOMPARE(rig.form.Panel().ClientCount(), 1);
    // The line was dropped as it came, and said so; neither the panel nor the
    // window's log got anything of that size.
    const qint64 dropped = (P + " title ").size() + qint64(Megabytes) * chunk.size() + 2;
    QVERIFY(LogHas(rig.form,
            u"Dropped a line of %1 bytes from the server: longer than any reply should be"_s.arg(
                    dropped)));
    for (const QByteArray &line : std::as_const(panel.Lines))
        QVERIFY(line.size() < 1024 * 1024);
    QVERIFY(rig.form.Log->toPlainText().size() < 1024 * 1024);
    const qsizetype sent = rig.server.Received.size();
    panel.SendLine("Volume 5"_ba);
    QTRY_COMPARE(rig.Sent(sent), QList<QByteArray>{ P + " mixer volume 5" });
}

void TestFaults::longTitleKeepsPanels()
{
    // A title of 12 MB (below the cap on received lines) goes to every panel
    // as one display line. The panels read; the line is more than the system
    // takes in one go, and more than the 8 MiB by which the service knows a
    // panel that has stopped reading.
    Rig rig({ u"/Mac=aa%3A01"_s });
    QVERIFY(rig.Connect());
    FakePanel &one = rig.AddPanel();
    FakePanel &two = rig.AddPanel();
    QVERIFY(rig.greeted);

    bool handled = false;
    {
        const TQuietStdout quiet;
        rig.server.SendLine(P + " title " + QByteArray(12 * 1024 * 1024, 't'));
        rig.server.SendLine(P + " title after");
        handled = QTest::qWaitFor([&] {
            return LogHas(rig.form, u"Rx: "_s + QString::fromLatin1(P) + u" title after"_s);
        });
    }
    QVERIFY(handled);
    const QByteArray after = "TrackText| after| | | SqueezeBox| "_ba;
    const bool kept = one.WaitForLine(after, 0, 3000) && two.WaitForLine(after, 0, 3000)
            && rig.form.Panel().ClientCount() == 2;
    QVERIFY2(kept,
            qPrintable(QString::number(rig.form.Panel().ClientCount()) + u" of 2 panels kept"_s));
    QVERIFY(rig.form.Link().IsUp());
    QVERIFY(rig.form.Panel().IsListening());
}

void TestFaults::vanishingPanels_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("reset") << u"reset"_s;
    QTest::newRow("half-open") << u"half-open"_s;
    QTest::newRow("close") << u"close"_s;
}

void TestFaults::vanishingPanels()
{
    QFETCH(QString, how);
    Rig rig({ u"/Mac=aa%3A01"_s });
    QVERIFY(rig.Connect());
    FakePanel &healthy = rig.AddPanel();
    FakePanel &gone = rig.AddPanel();
    QVERIFY(rig.greeted);
    QCOMPARE(rig.form.Panel().ClientCount(), 2);

    // The last words of the panel, then it goes; the bridge sends to it at once.
    const qsizetype sent = rig.server.Received.size();
    gone.SendLine("Volume 7"_ba);
    gone.Socket.flush();
    const int fd = int(gone.Socket.socketDescriptor());
    QVERIFY(fd >= 0);
    if (how == u"reset") {
        // An abort with no linger time: the system sends a reset.
        const linger hard{ 1, 0 };
        QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        gone.Socket.abort();
    } else if (how == u"half-open") {
        // No more data from the panel; it could still read.
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
    } else {
        gone.Close();
    }
    rig.server.SendLine(P + " title still here");

    QTRY_COMPARE(rig.form.Panel().ClientCount(), 1);
    QCOMPARE(rig.form.NoOfClients->text(), u"1"_s);
    QVERIFY(healthy.WaitForLine("SetVolume| 7"_ba));
    QVERIFY(healthy.WaitForLine("TrackText| still here| | | SqueezeBox| "_ba));
    QTRY_COMPARE(rig.Sent(sent), QList<QByteArray>{ P + " mixer volume 7" });

    // The healthy panel is served as before.
    healthy.SendLine("Volume 8"_ba);
    QVERIFY(healthy.WaitForLine("SetVolume| 8"_ba));
    QTRY_COMPARE(rig.Sent(sent).size(), 2);
    QVERIFY(rig.form.Link().IsUp());
    QVERIFY(healthy.IsConnected());
}

void TestFaults::panelThatNeverReads()
{
    Rig rig({ u"/Mac=aa%3A01"_s });
    QVERIFY(rig.Connect());
    FakePanel &healthy = rig.AddPanel();
    FakePanel &stuck = rig.AddPanel();
    QVERIFY(rig.greeted);
    stuck.StopReading();
    healthy.Clear();

    // Titles of 4 kB from the server (the most a panel is sent of a text), each
    // broadcast to both panels, until the service gives up on the one that
    // does not read (at most about 48 MB).
    const QByteArray big(4000, 'x');
    int sent = 0;
    bool ended = false;
    {
        const TQuietStdout quiet;
        while (rig.form.Panel().ClientCount() == 2 && sent < 12000) {
            rig.server.SendLine(P + " title " + big + QByteArray::number(sent));
            ++sent;
            if (sent % 4 == 0)
                QCoreApplication::processEvents();
        }
        ended = QTest::qWaitFor([&] {
            return rig.form.Panel().ClientCount() == 1;
        });
    }
    QVERIFY(ended);
    QCOMPARE(rig.form.Panel().ClientCount(), 1);
    QCOMPARE(rig.form.NoOfClients->text(), u"1"_s);

    // The healthy panel got every title, in order.
    const QByteArray last =
            "TrackText| "_ba + big + QByteArray::number(sent - 1) + "| | | SqueezeBox| ";
    const bool all = healthy.WaitForLine(last, 0, 30000);
    QVERIFY2(!healthy.IsClosed(), "the service ended the panel that reads");
    QVERIFY(all);
    const QList<QByteArray> titles = Containing(healthy.Lines, "TrackText| "_ba);
    QCOMPARE(titles.size(), qsizetype(sent));
    QVERIFY(healthy.IsConnected());
    QVERIFY(rig.form.Link().IsUp());
    qInfo("the stuck panel was ended after %d titles of 4 kB", sent);
}

// 200 panels, all greeted and counted: one broadcast reaches each; then all
// leave at once. (200 panels connecting in the same instant are not all
// served with the listen backlog of 15: bench_panel_burst gives the figure.)
static void ServeAndLeave(Rig &rig, std::vector<std::unique_ptr<FakePanel>> &panels)
{
    const int count = int(panels.size());
    QTRY_COMPARE_WITH_TIMEOUT(rig.form.Panel().ClientCount(), count, 10000);
    QCOMPARE(rig.form.NoOfClients->text(), QString::number(count));
    for (const auto &panel : panels)
        QTRY_VERIFY(panel->Lines.contains("Art| 0| "_ba));

    rig.server.SendLine(P + " title all");
    for (const auto &panel : panels)
        QVERIFY(panel->WaitForLine("TrackText| all| | | SqueezeBox| "_ba));

    for (const auto &panel : panels)
        panel->Close();
    QTRY_COMPARE_WITH_TIMEOUT(rig.form.Panel().ClientCount(), 0, 30000);
    QCOMPARE(rig.form.NoOfClients->text(), u"0"_s);
    QVERIFY(rig.form.Link().IsUp());
    QVERIFY(rig.form.Panel().IsListening());
}

void TestFaults::twoHundredPanelsInWaves()
{
    Rig rig({ u"/Mac=aa%3A01"_s });
    QVERIFY(rig.Connect());
    std::vector<std::unique_ptr<FakePanel>> panels;
    for (int wave = 1; wave <= 20; ++wave) {
        for (int i = 0; i < 10; ++i) {
            panels.push_back(std::make_unique<FakePanel>());
            panels.back()->StartConnect(rig.PanelPort());
        }
        QTRY_COMPARE(rig.form.Panel().ClientCount(), wave * 10);
    }
    ServeAndLeave(rig, panels);
}

void TestFaults::discoveryFlood()
{
    Rig rig({ u"/Mac=aa%3A01"_s });
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    QVERIFY(rig.greeted);
    const quint16 port = rig.PanelPort();

    // The flood comes from outside the window's thread, as from another host:
    // garbage of every size (over the 8 kB limit too), the request with a line
    // end after it, and every tenth datagram a valid request.
    std::atomic<bool> stop{ false };
    std::atomic<int> datagrams{ 0 };
    std::thread flooder([port, &stop, &datagrams] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray request = TDiscoveryResponder::Request();
        QRandomGenerator random(7);
        QByteArray garbage(9000, Qt::Uninitialized);
        for (char &c : garbage)
            c = char(random.bounded(256));
        for (int i = 0; i < 200000 && !stop; ++i) {
            QByteArray data;
            switch (i % 10) {
            case 0:
                data = request;
                break;
            case 1:
                data = request + "\r\n";
                break;
            case 2:
                data = garbage;
                break; // too large
            case 3:
                data = QByteArray();
                break;
            default:
                data = garbage.left(random.bounded(1, 200));
                break;
            }
            ::sendto(fd, data.constData(), size_t(data.size()), 0,
                    reinterpret_cast<const sockaddr *>(&to), sizeof to);
            ++datagrams;
        }
        ::close(fd);
    });

    // Meanwhile the panel's presses go round the window as usual.
    QElapsedTimer flood;
    flood.start();
    qint64 worst = 0;
    int presses = 0;
    while (flood.elapsed() < 2000) {
        const QByteArray level = QByteArray::number(presses++);
        const qsizetype from = panel.Count();
        QElapsedTimer press;
        press.start();
        panel.SendLine("Volume "_ba + level);
        QVERIFY(panel.WaitForLine("SetVolume| "_ba + level, from));
        worst = qMax(worst, press.elapsed());
    }
    stop = true;
    flooder.join();
    qInfo("discovery flood: %d datagrams in %lld ms; %d panel presses meanwhile, the slowest "
          "round trip %lld ms",
            datagrams.load(), flood.elapsed(), presses, worst);

    // Afterwards the responder answers a valid request (one sent during a
    // restart of its socket is lost: ask again until answered).
    QUdpSocket asker;
    QVERIFY(asker.bind(QHostAddress::LocalHost, 0));
    const QByteArray reply =
            "Clipsal Media Server:127.0.0.1:"_ba + QByteArray::number(port) + ":SlimServer:"_ba;
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                while (asker.hasPendingDatagrams()) {
                    const QByteArray data = asker.receiveDatagram().data();
                    if (data == reply)
                        answer = data;
                }
                if (answer.isEmpty())
                    asker.writeDatagram(
                            TDiscoveryResponder::Request(), QHostAddress::LocalHost, port);
                return !answer.isEmpty();
            }(),
            10000);
    QCOMPARE(answer, reply);
    QVERIFY(rig.form.Link().IsUp());
    QCOMPARE(rig.form.Panel().ClientCount(), 1);
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
