// The music-server link against a fake server on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include "app/MainForm.h"
#include "panel/Client.h"
#include "support/FakePanel.h"
#include "support/FakeSlimServer.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/Rig.h"
#include "wire/Ports.h"

using namespace Qt::StringLiterals;

class TestLink : public QObject
{
    Q_OBJECT
private slots:
    void connectsLogsInAndAsksForPlayers();
    void userNameAloneSendsNoLogin();
    void loginEscapesWhatWouldEndTheLine();
    void receivedLinesAreFramed();
    void longLineArrivesWhole();
    void halfLineWaitsForItsRest();
    void serverCloseAfterItsLines();
    void leftoversOfEarlierConnectionDropped();
    void disconnectButton();
    void failedAttemptsArmReconnection_data();
    void failedAttemptsArmReconnection();
    void nonNumericPortMeans9090();
    void pendingReconnectionKeepsItsTime();
    void sendWhileDownOnlyLogs();
    void delayKeepsHandlingLinesInOrder();
    void refusedLoginIsExplained();
    void loginAskedForIsExplained();
    void loginFromTheBoxes();
    void panelServiceFailureIsConnectFailed();
    void attemptsAndLossesNameTheServer();
    void unansweredCountIsReported();
    void silentServerIsProbedThenDropped();
    void probeAnswerKeepsTheLink();
    void attemptThatHangsTimesOut();
    void retriesAfterLossComeQuicklyThenBackOff();
    void linkBackGivesPanelsOnlyFreshState();
    void linkBackDuringPanelWaitKeepsService();
    void serverFoundOnTheNetwork();
};

namespace {

// The test settings, adjusted.
TBridgeSettings Adjusted(const std::function<void(TBridgeSettings &)> &adjust)
{
    TBridgeSettings settings = TestSettings();
    adjust(settings);
    return settings;
}

} // namespace

void TestLink::connectsLogsInAndAsksForPlayers()
{
    Rig bridge({ u"/UserName=my name"_s, u"/Password=se cret"_s });
    FakeSlimServer &server = bridge.server;
    TMainForm &form = bridge.form;
    QVERIFY(bridge.Connect());
    QTRY_COMPARE(server.Received.size(), 2);
    QCOMPARE(server.Received.at(0), "login my%20name se%20cret"_ba);
    QCOMPARE(server.Received.at(1), "player count ?"_ba);
    QVERIFY(server.ReceivedBytes.endsWith("player count ?\r\n"));

    const QStringList log = LogMessages(form);
    QCOMPARE(log.mid(0, 2), (QStringList{ u"Attempt connect"_s, u"Connect to SlimServer"_s }));
    QVERIFY(log.contains(u"Tx: login my%20name ******"_s));
    QVERIFY(!LogText(form).contains(u"cret"_s));
    QVERIFY(log.contains(u"Tx: player count ?"_s));

    QCOMPARE(form.Connect->text(), u"Disconnect from Slimserver"_s);
    QVERIFY(form.Squeezeboxes->isEnabled());
    QVERIFY(form.Panel().IsListening());
    QVERIFY(!form.Link().ReconnectArmed());
}

void TestLink::userNameAloneSendsNoLogin()
{
    Rig bridge({ u"/UserName=me"_s });
    FakeSlimServer &server = bridge.server;
    QVERIFY(bridge.Connect());
    QTRY_COMPARE(server.Received.size(), 1);
    QCOMPARE(server.Received.first(), "player count ?"_ba);
}

void TestLink::loginEscapesWhatWouldEndTheLine()
{
    // The server ends a line at "|", CR, LF and NUL: a password holding one
    // must not cut the login short. "%" goes as it is.
    Rig bridge({ u"/UserName=u"_s, u"/Password=a|b 100%"_s });
    FakeSlimServer &server = bridge.server;
    QVERIFY(bridge.Connect());
    QTRY_COMPARE(server.Received.size(), 2);
    QCOMPARE(server.Received.at(0), "login u a%7Cb%20100%"_ba);
    QVERIFY(LogHas(bridge.form, u"Tx: login u ******"_s));
}

void TestLink::receivedLinesAreFramed()
{
    Rig bridge;
    FakeSlimServer &server = bridge.server;
    QVERIFY(bridge.Connect());
    server.Send("a\r\nb\nc\rd\r\n\n"_ba);
    QTRY_VERIFY(LogHas(bridge.form, u"Rx: "_s));
    const QStringList log = LogMessages(bridge.form);
    const qsizetype a = log.indexOf(u"Rx: a"_s);
    QVERIFY(a >= 0);
    QCOMPARE(log.mid(a, 4), (QStringList{ u"Rx: a"_s, u"Rx: b"_s, u"Rx: c\u240Dd"_s, u"Rx: "_s }));
}

void TestLink::longLineArrivesWhole()
{
    Rig bridge;
    FakeSlimServer &server = bridge.server;
    QVERIFY(bridge.Connect());
    QByteArray line = "artists 0 100 "_ba + QByteArray(3 * 16384, 'x');
    for (qsizetype at = 0; at < line.size(); at += 7000) {
        server.Send(line.mid(at, 7000));
        QTest::qWait(5);
    }
    server.Send("\r\nafter\r\n"_ba);
    QTRY_VERIFY(LogHas(bridge.form, u"Rx: after"_s));
    const QStringList log = LogMessages(bridge.form);
    QCOMPARE(log.filter(u"xxxxxxxx"_s).size(), 1);
    // Handed on once and whole; the window shows the start and the size.
    const QByteArray message = "Rx: "_ba + line;
    QVERIFY(log.contains(QString::fromLatin1(message.left(300)) + u"… ("_s
            + QString::number(message.size()) + u" bytes)"_s));
}

void TestLink::halfLineWaitsForItsRest()
{
    Rig bridge;
    FakeSlimServer &server = bridge.server;
    QVERIFY(bridge.Connect());
    const qsizetype received = LogMessages(bridge.form).filter(u"Rx:"_s).size();
    server.Send("player na"_ba);
    // Taken in, and not handed on.
    QTRY_COMPARE(bridge.form.Link().PendingBytes(), 9);
    QCOMPARE(LogMessages(bridge.form).filter(u"Rx:"_s).size(), received);
    server.Send("me 0 K\r\n"_ba);
    QTRY_VERIFY(LogHas(bridge.form, u"Rx: player name 0 K"_s));
}

void TestLink::serverCloseAfterItsLines()
{
    Rig bridge;
    FakeSlimServer &server = bridge.server;
    TMainForm &form = bridge.form;
    QVERIFY(bridge.Connect());
    server.Send("last\r\nunfinished"_ba);
    server.CloseClient();
    QTRY_VERIFY(!form.Link().IsUp());
    QVERIFY(LogHas(form, u"Rx: last"_s));
    QVERIFY(!LogText(form).contains(u"unfinished"_s));
    QCOMPARE(form.Connect->text(), u"Connect to Slimserver"_s);
    QVERIFY(!form.Squeezeboxes->isEnabled());
    QVERIFY(!form.Link().IsPolling());
    QVERIFY(!form.Panel().IsListening());
    QVERIFY(form.Link().ReconnectArmed());
    QCOMPARE(form.Link().ReconnectIntervalMs(), 30000);
}

void TestLink::leftoversOfEarlierConnectionDropped()
{
    Rig bridge;
    FakeSlimServer &server = bridge.server;
    TMainForm &form = bridge.form;
    QVERIFY(bridge.Connect());
    server.Send("partial"_ba);
    QTRY_COMPARE(form.Link().PendingBytes(), 7);
    form.ConnectClick(); // disconnect
    QVERIFY(!form.Link().IsUp());
    form.ConnectClick(); // connect again
    QTRY_VERIFY(form.Link().IsUp() && server.HasClient());
    server.Send("rest\r\n"_ba);
    QTRY_VERIFY(LogHas(form, u"Rx: rest"_s));
    QVERIFY(!LogText(form).contains(u"partialrest"_s));
}

void TestLink::disconnectButton()
{
    Rig bridge;
    FakeSlimServer &server = bridge.server;
    TMainForm &form = bridge.form;
    QVERIFY(bridge.Connect());
    // One artist and one song held.
    server.SendLine("info total artists 1"_ba);
    server.SendLine("artists 0 1 id%3A1 artist%3AA count%3A1"_ba);
    server.SendLine("songs 0 0 artist_id%3A1 count%3A1"_ba);
    server.SendLine("songs 0 1 artist_id%3A1 id%3A2 title%3AS count%3A1"_ba);
    QTRY_VERIFY(
            form.Catalogue().List(ArtistsKind).Count() == 1 && form.Browse().Songs().Count() == 1);
    form.Connect->click();
    QVERIFY(LogHas(form, u"Disconnect from SlimServer"_s));
    QVERIFY(!form.Link().IsUp());
    QCOMPARE(form.Connect->text(), u"Connect to Slimserver"_s);
    QVERIFY(!form.Squeezeboxes->isEnabled());
    QVERIFY(!form.Panel().IsListening());
    QVERIFY(!form.Link().IsPolling());
    QCOMPARE(form.Catalogue().List(ArtistsKind).Count(), 0);
    QCOMPARE(form.Browse().Songs().Count(), 1); // the songs list is kept
    // The disconnected handling arms the automatic reconnection.
    QVERIFY(form.Link().ReconnectArmed());
    QCOMPARE(form.Link().ReconnectIntervalMs(), 30000);
    QTRY_VERIFY(!server.HasClient());
}

void TestLink::failedAttemptsArmReconnection_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("box"); // the IPAddress box's text

    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString closedPort = QString::number(probe.serverPort());
    probe.close();
    QTest::newRow("refused") << u"127.0.0.1"_s << closedPort << QString();
    QTest::newRow("unresolvable name") << u"no-such-host.invalid"_s << closedPort << QString();
    QTest::newRow("empty option, empty box") << QString() << closedPort << QString();
    QTest::newRow("port 0") << u"127.0.0.1"_s << u"0"_s << QString();
    QTest::newRow("port out of range") << u"127.0.0.1"_s << u"70000"_s << QString();
}

void TestLink::failedAttemptsArmReconnection()
{
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(QString, box);
    TMainForm form({ u"/SlimIP="_s + ip, u"/SlimPort="_s + port }, TestSettings());
    form.show();
    form.IPAddress->setText(box);
    form.ConnectTimerTimer();
    QTRY_VERIFY_WITH_TIMEOUT(LogHas(form, u"Connect failed"_s), 15000);
    const QStringList log = LogMessages(form);
    QCOMPARE(log.first(), u"Attempt connect"_s);
    QCOMPARE(log.at(1), u"Connect to SlimServer"_s);
    QVERIFY(!form.Link().IsUp());
    QVERIFY(form.Link().ReconnectArmed());
    QCOMPARE(form.Link().ReconnectIntervalMs(), 30000);
    QVERIFY(!form.Panel().IsListening());
}

void TestLink::nonNumericPortMeans9090()
{
    // Whether anything listens there or not: the attempt goes to port 9090.
    TMainForm form({ u"/SlimIP=127.0.0.1"_s, u"/SlimPort=abc"_s }, TestSettings());
    form.show();
    form.ConnectTimerTimer();
    QVERIFY(LogHas(form, u"Trying 127.0.0.1 port 9090"_s));
    QCOMPARE(form.Link().ServerName(), "127.0.0.1 port 9090"_ba);
}

void TestLink::pendingReconnectionKeepsItsTime()
{
    TMainForm form({}, TestSettings());
    form.show();
    form.ScheduleReconnect();
    const int first = form.Link().ReconnectRemainingMs();
    QTRY_VERIFY(form.Link().ReconnectRemainingMs() < first - 50);
    const int remaining = form.Link().ReconnectRemainingMs();
    form.ScheduleReconnect();
    QVERIFY(form.Link().ReconnectRemainingMs() <= remaining);
    // A pending start-up attempt is replaced by one 30 s ahead.
    TMainForm early({ u"/SlimIP=127.0.0.1"_s }, TestSettings());
    early.show();
    QCOMPARE(early.Link().ReconnectIntervalMs(), 2500);
    early.ScheduleReconnect();
    QCOMPARE(early.Link().ReconnectIntervalMs(), 30000);
    QVERIFY(early.Link().ReconnectRemainingMs() > 29000);
}

void TestLink::sendWhileDownOnlyLogs()
{
    TMainForm form({}, TestSettings());
    form.show();
    form.SendCommand("p stop"_ba);
    QVERIFY(LogHas(form, u"Tx: p stop"_s));
}

void TestLink::delayKeepsHandlingLinesInOrder()
{
    // Selecting a player waits 2 s. Lines that arrive meanwhile are handled
    // inside the wait, in order and once each, and a second player's reply
    // selects that player inside the first one's pause.
    Rig bridge;
    FakeSlimServer &server = bridge.server;
    TMainForm &form = bridge.form;
    // The server answers the first selection's last query while the bridge
    // waits (the test itself only runs again once the wait is over).
    server.OnLine = [&server](const QByteArray &line) {
        if (line == "aa%3A01 time ?")
            server.Send("one\r\ntwo\r\nplayer id 1 bb%3A02\r\nthree\r\n"_ba);
    };
    QVERIFY(bridge.Connect());
    server.SendLine("player id 0 aa%3A01"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(LogIndex(form, u"Tx: info total genres ?"_s) >= 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(LogIndex(form, u"Tx: info total genres ?"_s,
                                     LogIndex(form, u"Tx: info total genres ?"_s) + 1)
                    >= 0,
            10000);

    const QStringList log = LogMessages(form);
    const qsizetype one = log.indexOf(u"Rx: one"_s);
    const qsizetype two = log.indexOf(u"Rx: two"_s);
    const qsizetype second = log.indexOf(u"Tx: bb%3A02 listen 1"_s);
    const qsizetype three = log.indexOf(u"Rx: three"_s);
    const qsizetype firstLibrary = log.indexOf(u"Tx: playlists 0 0"_s);
    QVERIFY(one >= 0 && one < two && two < second && second < three);
    // All of it happened inside the first selection's pause ...
    QVERIFY(three < firstLibrary);
    // ... and each line was handled once.
    QCOMPARE(log.count(u"Rx: two"_s), 1);
    QCOMPARE(log.count(u"Tx: playlists 0 0"_s), 2);
    QCOMPARE(form.PlayerId(), "bb%3A02"_ba);
    QCOMPARE(form.Squeezeboxes->count(), 2);
}

void TestLink::refusedLoginIsExplained()
{
    Rig bridge({ u"/UserName=u"_s, u"/Password=wrong"_s });
    FakeSlimServer &server = bridge.server;
    server.OnLine = [&server](const QByteArray &line) {
        if (line.startsWith("login "))
            server.CloseClient();
    };
    bridge.form.ConnectTimerTimer();
    QTRY_VERIFY(LogHas(bridge.form, u"Connect failed"_s));
    const QString log = LogMessages(bridge.form).join(u'\n');
    QVERIFY(log.contains(u"refused the login of user \"u\""_s));
    // Every way a password can be given is named.
    for (const QString &way :
            { u"/Password"_s, u"--password-file"_s, u"MORVANE_PASSWORD"_s, u"Password box"_s })
        QVERIFY2(log.contains(way), qPrintable(way));
    QVERIFY(!log.contains(u"wrong"_s));
    // The server never answered: never up, no panel served, the attempts go on.
    QVERIFY(!bridge.form.Link().IsUp());
    QVERIFY(!bridge.form.Panel().IsListening());
    QVERIFY(bridge.form.Link().ReconnectArmed());
}

void TestLink::loginAskedForIsExplained()
{
    // Without a login, a server that wants one echoes the query without a value
    // and closes.
    Rig bridge;
    FakeSlimServer &server = bridge.server;
    server.OnLine = [&server](const QByteArray &line) {
        if (line == "player count ?") {
            server.SendLine("player count"_ba);
            server.CloseClient();
        }
    };
    bridge.form.ConnectTimerTimer();
    QTRY_VERIFY(LogHas(bridge.form, u"Connect failed"_s));
    QVERIFY(!bridge.form.Link().IsUp());
    QVERIFY(!bridge.form.Panel().IsListening());
    QVERIFY(LogMessages(bridge.form).join(u'\n').contains(u"asks for a login"_s));
    QVERIFY(bridge.form.Link().ReconnectArmed()); // the attempts go on
}

void TestLink::loginFromTheBoxes()
{
    // Without the options, what was typed in the boxes logs in.
    FakeSlimServer server;
    TMainForm form({ u"/SlimIP=127.0.0.1"_s, u"/SlimPort="_s + QString::number(server.Port()) },
            TestSettings());
    form.show();
    form.UserName->setText(u"me"_s);
    form.Password->setText(u"pass word"_s);
    form.ConnectTimerTimer();
    QTRY_COMPARE(server.Received.size(), 2);
    QCOMPARE(server.Received.first(), "login me pass%20word"_ba);
    QVERIFY(LogHas(form, u"Tx: login me ******"_s));
    QVERIFY(!LogText(form).contains(u"pass"_s));
}

void TestLink::attemptsAndLossesNameTheServer()
{
    Rig bridge;
    FakeSlimServer &server = bridge.server;
    TMainForm &form = bridge.form;
    QVERIFY(bridge.Connect());
    const QString where = u"127.0.0.1 port "_s + QString::number(server.Port());
    QVERIFY(LogHas(form, u"Trying "_s + where));
    QVERIFY(LogHas(form, u"Connected to "_s + where));
    server.SendLine("player count 0"_ba);
    QTRY_VERIFY(LogHas(form, u"Rx: player count 0"_s));
    server.CloseClient();
    QTRY_VERIFY(!form.Link().IsUp());
    QVERIFY(LogHas(form, u"Lost the link to "_s + where + u": the server closed the connection"_s));

    // A refused attempt names where it went.
    server.Close();
    form.ConnectTimerTimer();
    QTRY_VERIFY(LogHas(form, u"Connect failed"_s));
    QVERIFY(LogMessages(form)
                    .filter(u"Connection error: "_s)
                    .last()
                    .endsWith(u"("_s + where + u")"_s));
}

void TestLink::unansweredCountIsReported()
{
    // A server that accepts and says nothing (frozen, overloaded) is no server
    // for the panels: the attempt fails once the answer is overdue.
    Rig bridge({}, Adjusted([](TBridgeSettings &s) {
        s.Link.AnswerWaitMs = 300;
    }));
    FakeSlimServer &server = bridge.server;
    server.CountAnswer.clear();
    TMainForm &form = bridge.form;
    form.ConnectTimerTimer();
    QTRY_VERIFY(server.Received.contains("player count ?"_ba));
    QCOMPARE(form.Link().State(), TLinkState::Answering);
    QVERIFY(!form.Link().IsUp());
    QVERIFY(!form.Panel().IsListening());
    QCOMPARE(form.Connect->text(), u"Connect to Slimserver"_s);
    QTRY_VERIFY(LogHas(form, u"Connect failed"_s));
    QVERIFY(LogHas(form,
            u"The server at 127.0.0.1 port "_s + QString::number(server.Port())
                    + u" accepted the connection but has not answered \"player count ?\" in 0.3 s"_s));
    QCOMPARE(form.Link().State(), TLinkState::Down);
    QVERIFY(!form.Panel().IsListening());
    QVERIFY(form.Link().ReconnectArmed());
    QTRY_VERIFY(!server.HasClient());

    // An answer, however late, within the wait makes the link up.
    server.OnLine = [&server](const QByteArray &line) {
        if (line == "player count ?")
            QTimer::singleShot(150, &server, [&server] {
                server.SendLine("player count 0"_ba);
            });
    };
    form.ConnectTimerTimer();
    QTRY_VERIFY(form.Link().IsUp());
    QVERIFY(form.Panel().IsListening());
}

void TestLink::silentServerIsProbedThenDropped()
{
    // A server machine that vanishes without closing: nothing more arrives.
    Rig bridge({}, Adjusted([](TBridgeSettings &s) {
        s.Link.IdleProbeMs = 300;
        s.Link.IdleLossMs = 300;
    }));
    FakeSlimServer &server = bridge.server;
    TMainForm &form = bridge.form;
    QVERIFY(bridge.Connect());
    // Reading an option: QAbstractSocket::socketOption() is not const.
    QVERIFY(const_cast<QTcpSocket &>(form.Link().Socket())
                    .socketOption(QAbstractSocket::KeepAliveOption)
                    .toInt()
            != 0);
    server.SendLine("player count 0"_ba);
    QTRY_VERIFY(server.Received.contains("version ?"_ba));
    QVERIFY(form.Link().IsUp());
    QTRY_VERIFY(!form.Link().IsUp());
    QVERIFY(LogMessages(form).join(u'\n').contains(u": no answer for 0.6 s"_s));
    // Asked every few seconds while all is quiet, the probe stays out of the log.
    QVERIFY(!LogHas(form, u"Tx: version ?"_s));
    QVERIFY(!form.Link().IsPolling());
    QVERIFY(form.Link().ReconnectArmed());
    QVERIFY(!form.Panel().IsListening());
    QCOMPARE(server.Received.count("version ?"_ba), 1);
}

void TestLink::probeAnswerKeepsTheLink()
{
    Rig bridge({}, Adjusted([](TBridgeSettings &s) {
        s.Link.IdleProbeMs = 200;
        s.Link.IdleLossMs = 200;
    }));
    FakeSlimServer &server = bridge.server;
    server.OnLine = [&server](const QByteArray &line) {
        if (line == "version ?")
            server.SendLine("version 7.9.0"_ba);
    };
    TMainForm &form = bridge.form;
    QVERIFY(bridge.Connect());
    QTRY_VERIFY(server.Received.count("version ?"_ba) >= 3);
    QVERIFY(form.Link().IsUp());
    QVERIFY(form.Link().IsPolling());
    // Neither the probes nor their answers fill the log.
    QVERIFY(LogMessages(form).filter(u"version"_s).isEmpty());
}

void TestLink::retriesAfterLossComeQuicklyThenBackOff()
{
    Rig bridge({}, Adjusted([](TBridgeSettings &s) {
        s.Link.FirstRetryMs = 100;
        s.Link.QuickRetryMs = 200;
        s.Link.QuickRetryForMs = 1500;
        s.Link.BackoffMs = { 400, 800 };
        s.Link.ReconnectMs = 1000;
        s.Link.RetryReportMs = 600;
    }));
    FakeSlimServer &server = bridge.server;
    TMainForm &form = bridge.form;
    QVERIFY(bridge.Connect());
    const quint16 port = server.Port();

    // The server goes and its port refuses. Each arming of the next attempt is
    // noted by the jump of the time left on the reconnection timer.
    QList<int> waits;
    int lastRemaining = -1;
    QTimer watch;
    connect(&watch, &QTimer::timeout, &watch, [&] {
        const int remaining =
                form.Link().ReconnectArmed() ? form.Link().ReconnectRemainingMs() : -1;
        if (remaining > lastRemaining)
            waits.append(form.Link().ReconnectIntervalMs());
        lastRemaining = remaining;
    });
    watch.start(5);
    const qsizetype logged = LogMessages(form).size();
    server.Close();
    server.CloseClient();
    QTRY_VERIFY(!form.Link().IsUp());
    QVERIFY(form.Link().Retrying());
    QTRY_VERIFY_WITH_TIMEOUT(waits.count(1000) >= 2, 10000);
    watch.stop();

    // 100 ms, then every 200 ms for the quick run's 1.5 s, then 400 and 800 ms,
    // then the usual pace. Never a spin.
    QCOMPARE(waits.first(), 100);
    const qsizetype backoff = waits.indexOf(400);
    QVERIFY2(backoff >= 5, qPrintable(QString::number(backoff)));
    QCOMPARE(waits.mid(1, backoff - 1), QList<int>(backoff - 1, 200));
    QCOMPARE(waits.mid(backoff, 4), (QList<int>{ 400, 800, 1000, 1000 }));

    // The first two attempts are logged as usual; the quick run's later ones,
    // failing the same way, as one line now and then; after the quick run
    // every attempt again.
    const QStringList log = LogMessages(form).mid(logged);
    const qsizetype quick = backoff - 2;
    QCOMPARE(log.filter(u"Still no link to 127.0.0.1 port "_s).size() >= 1, true);
    QCOMPARE(log.count(u"Attempt connect"_s), 2 + waits.size() - backoff);
    QVERIFY(log.count(u"Connect failed"_s) < 2 + quick);

    // The server is back on its port: the next attempt finds it, and says so.
    FakeSlimServer again(port);
    QTRY_VERIFY_WITH_TIMEOUT(form.Link().IsUp(), 3000);
    QVERIFY(!form.Link().Retrying());
    QVERIFY(LogMessages(form).filter(u" is back, "_s).size() == 1);
    QVERIFY(form.Panel().IsListening());
}

void TestLink::linkBackGivesPanelsOnlyFreshState()
{
    // A panel that stays through a restart of the server must not be shown
    // what played before it: it waits, told "Disconnected", until the
    // player's answers are in, then gets the whole state at once.
    Rig bridge({}, Adjusted([](TBridgeSettings &s) {
        s.StopTurnSeconds = 100; // the panel stays through the outage
        s.Link.FirstRetryMs = 300;
    }));
    FakeSlimServer &server = bridge.server;
    QByteArray title = "Old%20Song"_ba;
    QByteArray mode = "play"_ba;
    server.OnLine = [&](const QByteArray &line) {
        const QByteArray id = "aa%3A01"_ba;
        if (line == "player count ?")
            server.SendLine("player count 1"_ba);
        else if (line == "player id 0 ?")
            server.SendLine("player id 0 "_ba + id);
        else if (line == id + " title ?")
            server.SendLine(id + " title "_ba + title);
        else if (line == id + " mode ?")
            server.SendLine(id + " mode "_ba + mode);
        else if (line == id + " duration ?")
            server.SendLine(id + " duration 200"_ba);
        else if (line == id + " time ?")
            server.SendLine(id + " time 12.5"_ba);
    };
    QVERIFY(bridge.Connect());
    FakePanel panel;
    QVERIFY(panel.ConnectTo(bridge.PanelPort()));
    QVERIFY(panel.WaitForLine("TrackInfo| 1| 12000| 200000| "_ba));

    title = "New%20Song"_ba;
    mode = "stop"_ba;
    server.CloseClient();
    QVERIFY(panel.WaitForLine("Disconnected"_ba));
    const qsizetype told = panel.Lines.lastIndexOf("Disconnected"_ba) + 1;
    QVERIFY(panel.WaitForLine("TrackText| New Song| | | SqueezeBox| "_ba, told));
    const QList<QByteArray> after = panel.LinesFrom(told);
    // Nothing before the whole state, and nothing of the old song in it.
    QCOMPARE(after.first(), "ClearList"_ba);
    for (const QByteArray &line : after)
        QVERIFY2(!line.contains("Old Song") && !line.startsWith("TrackInfo| 1|"), line.constData());
    QVERIFY(after.contains("TrackInfo| 0| 12000| 200000| "_ba));
    QCOMPARE(bridge.form.Panel().HeldCount(), 0);
}

void TestLink::attemptThatHangsTimesOut()
{
    // A connection attempt that nobody answers, as to a machine switched off
    // behind a router: a listening socket whose queue is full drops the
    // handshake, so the system's connect would go on for minutes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    socklen_t length = sizeof address;
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    QVERIFY(::listen(listener, 0) == 0);
    const quint16 port = ntohs(address.sin_port);
    QTcpSocket filler; // takes the queue's one place
    filler.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(filler.waitForConnected(2000));

    TBridgeSettings settings = TestSettings();
    settings.Link.ConnectTimeoutMs = 300;
    TMainForm form({ u"/SlimIP=127.0.0.1"_s, u"/SlimPort="_s + QString::number(port) }, settings);
    form.show();
    form.ConnectTimerTimer();
    QTRY_VERIFY_WITH_TIMEOUT(LogHas(form, u"Connect failed"_s), 5000);
    QVERIFY(LogHas(form,
            u"Connection error: no answer from 127.0.0.1 port "_s + QString::number(port)
                    + u" in 0.3 s"_s));
    QVERIFY(!form.Link().IsUp());
    QVERIFY(form.Link().ReconnectArmed());
    QCOMPARE(form.Link().Socket().state(), QAbstractSocket::UnconnectedState);
    ::close(listener);
}

void TestLink::linkBackDuringPanelWaitKeepsService()
{
    // The server goes and a panel stays. The next attempt is armed before the
    // panels are told, and it runs inside their wait: the link comes back,
    // the wait ends and the service stays open for the panel.
    Rig bridge({}, Adjusted([](TBridgeSettings &s) {
        s.StopTurnSeconds = 100; // as in service: nobody waits that out here
        s.Link.ReconnectMs = 600;
    }));
    FakeSlimServer &server = bridge.server;
    TMainForm &form = bridge.form;
    QVERIFY(bridge.Connect());
    server.SendLine("player count 0"_ba);
    FakePanel panel;
    QVERIFY(panel.ConnectTo(bridge.PanelPort()));
    QVERIFY(panel.WaitForLine("Art| 0| "_ba));
    QTRY_COMPARE(form.Panel().ClientCount(), 1);

    server.CloseClient();
    QVERIFY(panel.WaitForLine("Disconnected"_ba));
    const qsizetype told = panel.Lines.indexOf("Disconnected"_ba) + 1;
    QTRY_VERIFY_WITH_TIMEOUT(form.Link().IsUp() && form.Link().IsPolling(), 5000);
    QCOMPARE(server.Connections(), 2);
    QVERIFY(form.Panel().IsListening());
    QCOMPARE(form.Panel().ClientCount(), 1);
    QVERIFY(!panel.IsClosed());
    // Told "Disconnected", the panel gets the whole state again.
    QVERIFY(panel.WaitForLine("TrackInfo| 0| 0| 0| "_ba, told));
    QCOMPARE(panel.LinesFrom(told).mid(0, 5),
            (QList<QByteArray>{ "ClearList"_ba, "ButtonState| 4095| "_ba,
                    "SetStatus| 0| 0| 0| | | | 0| 0| SqueezeBox| 4095| 0| 0| "_ba,
                    "TrackText| | | | SqueezeBox| "_ba, "TrackInfo| 0| 0| 0| "_ba }));
    // A panel that arrives while the link is down hears that it is down. (The
    // wait for the panels runs the event loop inside the test's own wait, so
    // the late panel is started by a timer that fires inside it.)
    FakePanel late;
    QTimer::singleShot(150, &late, [&] {
        late.StartConnect(bridge.PanelPort());
    });
    server.CloseClient();
    QTRY_VERIFY_WITH_TIMEOUT(late.Lines.contains("Disconnected"_ba), 5000);
    const qsizetype art = late.Lines.indexOf("Art| 0| "_ba);
    QVERIFY(art >= 0);
    QCOMPARE(late.Lines.value(art + 1), "Disconnected"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(form.Link().IsUp() && form.Link().IsPolling(), 5000);
    QCOMPARE(form.Panel().ClientCount(), 2);

    // Each arrival and departure is logged with the panel's address.
    late.Close();
    QTRY_COMPARE(form.Panel().ClientCount(), 1);
    QVERIFY(LogHas(form, u"Panel connected: 127.0.0.1 (2 connected)"_s));
    QVERIFY(LogHas(form, u"Panel disconnected: 127.0.0.1 (1 connected)"_s));
}

void TestLink::panelServiceFailureIsConnectFailed()
{
    // The panel port is taken: the connected handling fails part-way.
    FakeSlimServer server;
    QTcpServer blocker;
    const quint16 port = PickFreePort();
    QVERIFY(blocker.listen(QHostAddress::Any, port));
    TBridgeSettings settings = TestSettings();
    settings.PanelPort = port;
    TMainForm form(ServerArgs(server), settings);
    form.show();
    form.ConnectTimerTimer();
    QTRY_VERIFY(LogHas(form, u"Connect failed"_s));
    QVERIFY(form.Link().IsUp()); // up, without connection
    QVERIFY(!form.Link().IsPolling());
    QCOMPARE(form.Link().ReconnectIntervalMs(), 30000);
    QVERIFY(form.Link().ReconnectArmed());
    QTRY_VERIFY(!server.HasClient());
    // The next tick runs the disconnect half, and the automatic attempts go on.
    form.ConnectTimerTimer();
    QVERIFY(!form.Link().IsUp());
    QVERIFY(form.Link().ReconnectArmed());
    QCOMPARE(form.Link().ReconnectIntervalMs(), 30000);
}

void TestLink::serverFoundOnTheNetwork()
{
    // Neither "/SlimIP" nor the address box: the servers that answer the
    // discovery request are logged, and the first one is connected to on the
    // command-line port its answer names; the box shows where.
    FakeSlimServer server;
    QUdpSocket responder;
    QVERIFY(responder.bind(QHostAddress::LocalHost, 0));
    const QByteArray port = QByteArray::number(server.Port());
    connect(&responder, &QIODevice::readyRead, &responder, [&] {
        while (responder.hasPendingDatagrams()) {
            const QNetworkDatagram request = responder.receiveDatagram();
            if (!request.data().startsWith('e'))
                continue;
            responder.writeDatagram(request.makeReply("ENAME\x02vmVERS\x05"
                                                      "7.9.0CLIP"_ba
                    + char(port.size()) + port));
            responder.writeDatagram(request.makeReply("ENAME\x04lab"_ba)); // repeated below
            responder.writeDatagram(request.makeReply("ECLIP\x05"
                                                      "123"_ba)); // cut off
        }
    });
    TBridgeSettings settings = TestSettings();
    settings.ServerDiscoveryPort = responder.localPort();
    TMainForm form({}, settings);
    form.show();
    form.ConnectTimerTimer();
    QTRY_VERIFY_WITH_TIMEOUT(form.Link().IsUp(), 5000);
    QCOMPARE(form.IPAddress->text(), u"127.0.0.1"_s);
    const QString log = LogMessages(form).join(u'\n');
    QVERIFY(log.contains(u"looking for the music server on the local network"_s));
    QVERIFY(log.contains(u"Found the music server vm at 127.0.0.1 (command-line port "_s
            + QString::number(server.Port()) + u")"_s));
    QVERIFY(log.contains(u"Ignored a discovery answer from 127.0.0.1: cut off"_s));
    QTRY_VERIFY(server.Received.contains("player count ?"_ba));

    // The server restarts: the next attempt goes to the same address and port.
    server.CloseClient();
    QTRY_VERIFY(!form.Link().IsUp());
    form.ConnectTimerTimer();
    QTRY_VERIFY_WITH_TIMEOUT(form.Link().IsUp(), 5000);
    QCOMPARE(server.Connections(), 2);
}

QTEST_MAIN(TestLink)
#include "tst_link.moc"
