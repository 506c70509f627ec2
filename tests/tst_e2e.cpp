// The real programs end to end: build/bin/morvane (headless) against the
// simulated music server, with scripted panels.

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include "support/FakePanel.h"
#include "support/FreePort.h"
#include "support/Paths.h"

using namespace Qt::StringLiterals;

namespace {

// Settings in the bridge's environment that shorten its waits.
using TSettings = QList<std::pair<QString, QString>>;

// When the link goes down the bridge waits for the panels to leave, 100 s a
// turn: a second here.
TSettings StopTurnOfASecond()
{
    return { { u"MORVANE_STOP_TURN_SECONDS"_s, u"1"_s } };
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void connectDiscoverBrowsePlay();
    void pickedSongPlaysForAnArtistOfTwoAlbums();
    void serverRestartAndReconnect();
    void restartRecoveryForPanelThatStays();
    void terminateTellsPanels();
    void startupMistakesExplained_data();
    void startupMistakesExplained();
    void serverFoundWithoutAddress();

private:
    // extra: more of the simulated server's options.
    bool StartServer(quint16 port = 0, const QStringList &extra = {});
    // settings: environment settings that shorten the bridge's waits.
    bool StartBridge(
            const QStringList &extra = {}, const TSettings &settings = StopTurnOfASecond());
    // A panel connected and greeted, that leaves when told "Disconnected"
    // as some panels do; or stays connected, as others do.
    FakePanel *AddPanel(bool leavesWhenDisconnected = true);
    QByteArray LastLine(FakePanel *panel, const QByteArray &prefix) const;

    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_bridge;
    quint16 m_serverPort = 0;
    quint16 m_panelPort = 0;
    std::vector<std::unique_ptr<FakePanel>> m_panels;
};

void TestEndToEnd::init()
{
    if (!QFile::exists(BinaryDir() + u"/bin/morvane"_s)
            || !QFile::exists(BinaryDir() + u"/bin/simserver"_s))
        QSKIP("the programs are not built");
}

void TestEndToEnd::cleanup()
{
    m_panels.clear();
    for (auto *process : { m_bridge.get(), m_server.get() }) {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    m_bridge.reset();
    m_server.reset();
}

bool TestEndToEnd::StartServer(quint16 port, const QStringList &extra)
{
    m_server = std::make_unique<QProcess>();
    m_server->setProgram(BinaryDir() + u"/bin/simserver"_s);
    // The real server's timing, the same every run.
    m_server->setArguments(
            QStringList{ u"--port"_s, QString::number(port), u"--quiet"_s, u"--size"_s, u"small"_s,
                    u"--track-seconds"_s, u"60"_s, u"--seed"_s, u"15"_s }
            + (extra.isEmpty() ? QStringList{ u"--discovery-port"_s, u"off"_s } : extra));
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->start();
    if (!m_server->waitForStarted(5000))
        return false;
    if (!QTest::qWaitFor(
                [this] {
                    return m_server->canReadLine();
                },
                10000))
        return false;
    const QByteArray first = m_server->readLine().trimmed(); // "listening on 127.0.0.1:N"
    m_serverPort = quint16(first.mid(first.lastIndexOf(':') + 1).toUInt());
    return m_serverPort != 0;
}

bool TestEndToEnd::StartBridge(const QStringList &extra, const TSettings &settings)
{
    m_panelPort = PickFreePort();
    m_bridge = std::make_unique<QProcess>();
    m_bridge->setProgram(BinaryDir() + u"/bin/morvane"_s);
    m_bridge->setArguments(QStringList{ u"--headless"_s, u"/SlimIP=127.0.0.1"_s,
                                   u"/SlimPort="_s + QString::number(m_serverPort),
                                   u"--panel-port="_s + QString::number(m_panelPort) }
            + extra);
    m_bridge->setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : settings)
        environment.insert(name, value);
    m_bridge->setProcessEnvironment(environment);
    m_bridge->start();
    return m_bridge->waitForStarted(5000);
}

FakePanel *TestEndToEnd::AddPanel(bool leavesWhenDisconnected)
{
    auto panel = std::make_unique<FakePanel>();
    FakePanel *raw = panel.get();
    if (leavesWhenDisconnected) {
        connect(raw, &FakePanel::LineReceived, raw, [raw](const QByteArray &line) {
            if (line == "Disconnected")
                raw->Close();
        });
    }
    // The panel service opens once the bridge has reached the server.
    const bool connected = QTest::qWaitFor(
            [&] {
                if (raw->ConnectTo(m_panelPort, 500) && raw->WaitForLine("Art| 0| "_ba, 0, 2000))
                    return true;
                raw->Socket.abort();
                return false;
            },
            20000);
    if (!connected)
        return nullptr;
    m_panels.push_back(std::move(panel));
    return raw;
}

QByteArray TestEndToEnd::LastLine(FakePanel *panel, const QByteArray &prefix) const
{
    for (qsizetype i = panel->Lines.size() - 1; i >= 0; --i) {
        if (panel->Lines.at(i).startsWith(prefix))
            return panel->Lines.at(i);
    }
    return {};
}

void TestEndToEnd::connectDiscoverBrowsePlay()
{
    QVERIFY(StartServer());
    QVERIFY(StartBridge());
    FakePanel *panel = AddPanel();
    QVERIFY(panel);

    // Discovery answers on the panel port.
    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
    udp.writeDatagram("Clipsal Media Player Control Server Identification Request"_ba,
            QHostAddress::LocalHost, m_panelPort);
    QTRY_VERIFY(udp.hasPendingDatagrams());
    QCOMPARE(udp.receiveDatagram().data(),
            "Clipsal Media Server:127.0.0.1:"_ba + QByteArray::number(m_panelPort)
                    + ":SlimServer:"_ba);

    // The player is found and selected; the lists are fetched behind the top
    // menu, which stays.
    QVERIFY(panel->WaitForLine("SetListItem| Genre"_ba, 0, 15000));

    // Artist, the first artist, its second song.
    qsizetype from = panel->Count();
    panel->SendLine("ListSelect 1"_ba);
    QVERIFY(panel->WaitForLine("TrackText| | | | Artists| "_ba, from, 10000));
    from = panel->Count();
    panel->SendLine("ListSelect 0"_ba);
    QVERIFY(panel->WaitForLine("TrackText| | | | Songs| "_ba, from, 10000));
    QTRY_VERIFY(panel->LinesFrom(from).count() > 3);
    QList<QByteArray> songs;
    for (const QByteArray &line : panel->LinesFrom(from)) {
        if (line.startsWith("SetListItem| "))
            songs.append(line.mid(13));
    }
    QVERIFY(songs.size() >= 2);
    from = panel->Count();
    panel->SendLine("ListSelect 1"_ba);

    // The panel shows the song playing, with its title.
    QTRY_VERIFY_WITH_TIMEOUT(LastLine(panel, "TrackInfo| 1| ").size() > 0
                    && panel->LinesFrom(from).join('\n').contains(
                            "TrackText| " + songs.at(1) + "| "),
            10000);
}

void TestEndToEnd::pickedSongPlaysForAnArtistOfTwoAlbums()
{
    // The simulated server lists and queues as the real one does: by track
    // number the two albums of this artist interleave, while a load of the
    // artist queues album by album. Whatever song is picked is the one that
    // plays, and it is the one highlighted.
    QVERIFY(StartServer());
    QVERIFY(StartBridge());
    FakePanel *panel = AddPanel();
    QVERIFY(panel);
    QVERIFY(panel->WaitForLine("SetListItem| Genre"_ba, 0, 15000));
    qsizetype from = panel->Count();
    panel->SendLine("ListSelect 1"_ba);
    QVERIFY(panel->WaitForLine("ButtonState| 4095| "_ba, from + 1, 10000));
    QTRY_VERIFY(panel->LinesFrom(from).join('\n').contains("| Artists| "));
    qint32 artist = -1;
    qint32 line = 0;
    for (const QByteArray &shown : panel->LinesFrom(from)) {
        if (shown == "ClearList")
            line = 0;
        else if (shown.startsWith("SetListItem| ") && artist < 0
                && shown.mid(13).startsWith("Caf\xE9 M\xFCller & \xD8rsted"))
            artist = line;
        if (shown.startsWith("SetListItem| "))
            ++line;
    }
    QVERIFY(artist >= 0);
    from = panel->Count();
    panel->SendLine("ListSelect "_ba + QByteArray::number(artist));
    QTRY_VERIFY_WITH_TIMEOUT(panel->LinesFrom(from).join('\n').contains("| Songs| "), 10000);
    QTRY_VERIFY(panel->LinesFrom(from).count("ButtonState| 4095| "_ba) >= 1);
    QList<QByteArray> songs;
    for (const QByteArray &shown : panel->LinesFrom(from)) {
        if (shown == "ClearList")
            songs.clear();
        else if (shown.startsWith("SetListItem| "))
            songs.append(shown.mid(13));
    }
    QCOMPARE(songs.size(), 25);
    for (const int pick : { 2, 13 }) { // in the first album, then in the second
        from = panel->Count();
        panel->SendLine("ListSelect "_ba + QByteArray::number(pick));
        QTRY_VERIFY_WITH_TIMEOUT(
                panel->LinesFrom(from).join('\n').contains("TrackText| " + songs.at(pick) + "| "),
                10000);
        QVERIFY(panel->WaitForLine("HighlightLine| "_ba + QByteArray::number(pick), from, 10000));
    }
}

void TestEndToEnd::serverRestartAndReconnect()
{
    QVERIFY(StartServer());
    QVERIFY((StartBridge({},
            { { u"MORVANE_STOP_TURN_SECONDS"_s, u"1"_s },
                    { u"MORVANE_RECONNECT_SECONDS"_s, u"2"_s } })));
    FakePanel *panel = AddPanel();
    QVERIFY(panel);
    QVERIFY(panel->WaitForLine("SetListItem| Genre"_ba, 0, 15000));

    // The server goes away: the panels are told and the service closes.
    const quint16 port = m_serverPort;
    m_server->kill();
    m_server->waitForFinished(5000);
    QVERIFY(panel->WaitForLine("Disconnected"_ba, 0, 10000));
    QVERIFY(panel->WaitForClose(10000));
    // Once the panels have gone the service closes.
    QTRY_VERIFY_WITH_TIMEOUT(!FakePanel().ConnectTo(m_panelPort, 200), 10000);

    // It comes back on the same port; the bridge tries again (every 30 s,
    // 2 s here), finds the player and shows the top menu to the panels.
    QVERIFY(StartServer(port));
    FakePanel *again = AddPanel();
    if (!again)
        again = AddPanel();
    QVERIFY(again);
    QVERIFY(again->WaitForLine("SetListItem| Genre"_ba, 0, 15000));
    QVERIFY(m_bridge->state() == QProcess::Running);
}

void TestEndToEnd::restartRecoveryForPanelThatStays()
{
    // A panel that ignores "Disconnected" stays connected while the bridge
    // waits for it (100 s turns, unshortened). The reconnection runs inside
    // that wait: when the server is back, the panel gets the whole state
    // again and then the player's.
    QVERIFY(StartServer());
    QVERIFY((StartBridge({}, { { u"MORVANE_RECONNECT_SECONDS"_s, u"3"_s } })));
    FakePanel *panel = AddPanel(false);
    QVERIFY(panel);
    QVERIFY(panel->WaitForLine("SetListItem| Genre"_ba, 0, 15000));

    const quint16 port = m_serverPort;
    m_server->kill();
    m_server->waitForFinished(5000);
    QVERIFY(panel->WaitForLine("Disconnected"_ba, 0, 10000));
    const qsizetype told = panel->Count();
    QTest::qWait(1000); // the server stays away for a while
    QVERIFY(!panel->IsClosed());

    QElapsedTimer back;
    QVERIFY(StartServer(port));
    back.start();
    // The whole state first (list, buttons, status, texts), then the player's.
    QVERIFY(panel->WaitForLine("ButtonState| 4095| "_ba, told, 40000));
    QVERIFY(panel->LinesFrom(told).join('\n').contains("SetStatus| "));
    const qsizetype refreshed = panel->Count();
    QVERIFY(panel->WaitForLine("SetListItem| Genre"_ba, refreshed, 40000));
    qInfo("Server back to state on the panel: %.1f s (reconnection every 3 s here)",
            back.elapsed() / 1000.0);
    QVERIFY(!panel->IsClosed());
    QVERIFY(m_bridge->state() == QProcess::Running);
}

void TestEndToEnd::terminateTellsPanels()
{
    QVERIFY(StartServer());
    QVERIFY(StartBridge());
    FakePanel *panel = AddPanel();
    QVERIFY(panel);
    m_bridge->terminate(); // SIGTERM
    QVERIFY(panel->WaitForLine("Disconnected"_ba, 0, 10000));
    // It may have finished while the panel read its last line: waitForFinished
    // answers false for a process that has already gone.
    QVERIFY(m_bridge->state() == QProcess::NotRunning || m_bridge->waitForFinished(10000));
    QCOMPARE(m_bridge->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_bridge->exitCode(), 0);
    // The log tells where it went and when it stopped.
    const QByteArray log = m_bridge->readAllStandardOutput();
    QVERIFY(log.contains("Trying 127.0.0.1 port " + QByteArray::number(m_serverPort)));
    QVERIFY(log.contains("Panel connected: 127.0.0.1 (1 connected)"));
    QVERIFY(log.trimmed().endsWith("Morvane stopping"));
}

void TestEndToEnd::startupMistakesExplained_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("display"); // QT_QPA_PLATFORM=offscreen stands in for one
    QTest::addColumn<int>("exitCode"); // -1: still running after the check
    QTest::addColumn<QStringList>("said"); // on standard error

    QTest::newRow("typing error without display")
            << QStringList{ u"--hedless"_s, u"/SlimIP=127.0.0.1"_s } << false << 2
            << QStringList{ u"morvane: unknown option --hedless"_s,
                   u"morvane: no display to open the window on"_s,
                   u"morvane --headless /SlimIP=host"_s };
    // Without an address the service looks for the server, and goes on.
    QTest::newRow("headless without address") << QStringList{ u"--headless"_s, u"--panel-port=1"_s,
        u"--hedless"_s } << false << -1 << QStringList{ u"morvane: unknown option --hedless"_s };
    QTest::newRow("typing error goes on") << QStringList{ u"--headless"_s, u"/SlimIP=127.0.0.1"_s,
        u"--sever=x"_s } << false << -1 << QStringList{ u"morvane: unknown option --sever=x"_s };
    QTest::newRow("bad panel port") << QStringList{ u"--headless"_s, u"--panel-port=0"_s } << false
                                    << 2 << QStringList{ u"--panel-port needs"_s };
}

void TestEndToEnd::startupMistakesExplained()
{
    QFETCH(QStringList, args);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);
    QProcess bridge;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QString::fromLatin1(name));
    // A search for the server stays on this machine.
    environment.insert(
            u"MORVANE_SERVER_DISCOVERY"_s, u"127.0.0.1:"_s + QString::number(PickFreePort()));
    if (display)
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    bridge.setProcessEnvironment(environment);
    bridge.start(BinaryDir() + u"/bin/morvane"_s, args);
    QVERIFY(bridge.waitForStarted(5000));
    QByteArray error;
    if (exitCode >= 0) {
        QVERIFY(bridge.waitForFinished(10000));
        QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
        QCOMPARE(bridge.exitCode(), exitCode);
        error = bridge.readAllStandardError();
    } else {
        QTRY_VERIFY((error += bridge.readAllStandardError()).contains(said.last().toLocal8Bit()));
        QCOMPARE(bridge.state(), QProcess::Running);
        bridge.terminate();
        QVERIFY(bridge.waitForFinished(10000));
        error += bridge.readAllStandardError();
    }
    for (const QString &text : said)
        QVERIFY2(error.contains(text.toLocal8Bit()), error.constData());
}

void TestEndToEnd::serverFoundWithoutAddress()
{
    // No address given: the service asks with the server's discovery request,
    // finds the simulated server and serves the panels.
    QVERIFY(StartServer(0, { u"--discovery-port"_s, u"0"_s }));
    QByteArray discoveryPort;
    QVERIFY(QTest::qWaitFor(
            [&] {
                while (m_server->canReadLine()) {
                    const QByteArray line = m_server->readLine().trimmed();
                    if (line.startsWith("discovery on udp port "))
                        discoveryPort = line.mid(22);
                }
                return !discoveryPort.isEmpty();
            },
            10000));
    m_panelPort = PickFreePort();
    m_bridge = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
            u"MORVANE_SERVER_DISCOVERY"_s, u"127.0.0.1:"_s + QString::fromLatin1(discoveryPort));
    m_bridge->setProcessEnvironment(environment);
    m_bridge->start(BinaryDir() + u"/bin/morvane"_s,
            { u"--headless"_s, u"--panel-port="_s + QString::number(m_panelPort) });
    QVERIFY(m_bridge->waitForStarted(5000));
    FakePanel *panel = AddPanel();
    QVERIFY(panel);
    QVERIFY(panel->WaitForLine("SetListItem| Genre"_ba, 0, 15000));
    QByteArray log;
    QTRY_VERIFY((log += m_bridge->readAllStandardOutput()).contains("Found the music server "));
    QVERIFY(log.contains("looking for the music server on the local network"));
    QVERIFY(log.contains("Trying 127.0.0.1 port " + QByteArray::number(m_serverPort)));
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
