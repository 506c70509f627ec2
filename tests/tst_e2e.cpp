// The real programs end to end: build/bin/morvane (headless) against the
// simulated music server, with scripted panels.

#include <QNetworkDatagram>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include "support/FakePanel.h"
#include "support/FreePort.h"
#include "support/Paths.h"

using namespace Qt::StringLiterals;

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void connectDiscoverBrowsePlay();
    void serverRestartAndReconnect();
    void terminateTellsPanels();

private:
    bool StartServer(quint16 port = 0);
    bool StartBridge(const QStringList &extra = {});
    // A panel connected and greeted, that leaves when told "Disconnected"
    // as a real one does.
    FakePanel *AddPanel();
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

bool TestEndToEnd::StartServer(quint16 port)
{
    m_server = std::make_unique<QProcess>();
    m_server->setProgram(BinaryDir() + u"/bin/simserver"_s);
    // The real server's timing, the same every run.
    m_server->setArguments({ u"--port"_s, QString::number(port), u"--quiet"_s, u"--size"_s,
                             u"small"_s, u"--track-seconds"_s, u"60"_s, u"--seed"_s, u"15"_s,
                             u"--discovery-port"_s, u"off"_s });
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->start();
    if (!m_server->waitForStarted(5000))
        return false;
    if (!QTest::qWaitFor([this] { return m_server->canReadLine(); }, 10000))
        return false;
    const QByteArray first = m_server->readLine().trimmed(); // "listening on 127.0.0.1:N"
    m_serverPort = quint16(first.mid(first.lastIndexOf(':') + 1).toUInt());
    return m_serverPort != 0;
}

bool TestEndToEnd::StartBridge(const QStringList &extra)
{
    m_panelPort = PickFreePort();
    m_bridge = std::make_unique<QProcess>();
    m_bridge->setProgram(BinaryDir() + u"/bin/morvane"_s);
    m_bridge->setArguments(QStringList { u"--headless"_s, u"/SlimIP=127.0.0.1"_s,
                                         u"/SlimPort="_s + QString::number(m_serverPort),
                                         u"--panel-port="_s + QString::number(m_panelPort) }
                           + extra);
    m_bridge->setProcessChannelMode(QProcess::SeparateChannels);
    // When the link goes down the bridge waits for the panels to leave, 100 s
    // a turn; a second here.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"MORVANE_STOP_TURN_SECONDS"_s, u"1"_s);
    m_bridge->setProcessEnvironment(environment);
    m_bridge->start();
    return m_bridge->waitForStarted(5000);
}

FakePanel *TestEndToEnd::AddPanel()
{
    auto panel = std::make_unique<FakePanel>();
    FakePanel *raw = panel.get();
    connect(raw, &FakePanel::LineReceived, raw, [raw](const QByteArray &line) {
        if (line == "Disconnected")
            raw->Close();
    });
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

    // The player is found and selected; the lists arrive after the top menu.
    QVERIFY(panel->WaitForLine("SetListItem| Genre"_ba, 0, 15000));
    QVERIFY(panel->WaitForLine("TrackText| | | | Genres| "_ba, 0, 15000));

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

void TestEndToEnd::serverRestartAndReconnect()
{
    QVERIFY(StartServer());
    QVERIFY(StartBridge());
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

    // It comes back on the same port; the bridge tries again 30 s after the
    // loss, finds the player and shows the top menu to the panels.
    QVERIFY(StartServer(port));
    FakePanel *again = AddPanel();
    if (!again)
        again = AddPanel();
    QVERIFY(again);
    QVERIFY(again->WaitForLine("SetListItem| Genre"_ba, 0, 15000));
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
    QVERIFY(m_bridge->waitForFinished(10000));
    QCOMPARE(m_bridge->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_bridge->exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
