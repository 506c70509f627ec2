// The panelsim tool against a running panel service on 127.0.0.1.
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "panel/Client.h"
#include "support/ClientEvents.h"
#include "support/FakePanel.h"
#include "support/Paths.h"

using namespace Qt::StringLiterals;

// Runs the panelsim executable as a child process against a panel service held in m_client, and
// checks its output, its exit code and the commands that reach the service. QTest calls init() and
// cleanup() around each test function, so a test starts with its own service and hands that
// service's port to the child on the command line. The service works through this thread's event
// loop, so waiting is done with QSignalSpy, qWaitFor and the QTRY macros, not with QProcess's
// blocking calls.
class TestPanelSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void discoverOnly();
    void noAnswer();
    void session();
    void typedLines();

private:
    // Runs panelsim and waits (event loop running) until it ends.
    bool Run(QProcess &process, const QStringList &arguments, int timeoutMs = 10000);
    // Starts panelsim connected to the service and waits until the service has
    // it; the levels of its Volume commands go to *volumes.
    bool StartConnected(QProcess &process, QList<qint32> *volumes);

    QString m_program;
    std::unique_ptr<TClient> m_client;
};

void TestPanelSim::initTestCase()
{
    m_program = BinaryDir() + QStringLiteral("/bin/panelsim");
    // A skip in initTestCase() skips all the test functions, so a build without the tool does not
    // count as a failure.
    if (!QFile::exists(m_program))
        QSKIP("panelsim is not built (build the panelsim target)");
}

void TestPanelSim::init()
{
    m_client = StartedPanelService();
    QVERIFY(m_client);
    m_client->SetServerName("SlimServer"_ba);
    m_client->SetDisplayFlags(16383);
}

void TestPanelSim::cleanup()
{
    m_client.reset();
}

bool TestPanelSim::Run(QProcess &process, const QStringList &arguments, int timeoutMs)
{
    // A process that cannot be started does not emit finished(), so that case ends in false too,
    // after the full timeout.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(m_program, arguments);
    return finished.wait(timeoutMs);
}

bool TestPanelSim::StartConnected(QProcess &process, QList<qint32> *volumes)
{
    TClientEvents events;
    // The handler keeps the caller's pointer, so levels go on arriving in the list after this
    // method has returned.
    events.OnVolume = [volumes](qint32 level) {
        *volumes << level;
    };
    SetEvents(*m_client, events);
    process.start(m_program,
            { u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(m_client->Port()) });
    return QTest::qWaitFor([this] {
        return m_client->ClientCount() == 1;
    });
}

void TestPanelSim::discoverOnly()
{
    QProcess process;
    QVERIFY(Run(process,
            { u"--discover-only"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
                    QString::number(m_client->Port()) }));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(),
            "Clipsal Media Server:127.0.0.1:"_ba + QByteArray::number(m_client->Port())
                    + ":SlimServer:\n"_ba);
}

void TestPanelSim::noAnswer()
{
    m_client->StopService();
    QProcess process;
    QVERIFY(Run(process,
            { u"--discover-only"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
                    QString::number(m_client->Port()), u"--timeout"_s, u"300"_s }));
    // Exit code 1 with nothing printed is how a caller tells "no answer" from the 0 and one line
    // of discoverOnly().
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void TestPanelSim::session()
{
    m_client->Display().SetList({ "Playlist"_ba });

    QList<qint32> volumes;
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    QVERIFY(StartConnected(process, &volumes));
    process.write("Volume 42\n");
    // Waits for the level before the input is closed, so the command is known to work during the
    // session and not just at its end.
    QTRY_COMPARE(volumes, QList<qint32>{ 42 });
    process.closeWriteChannel(); // end of input: panelsim leaves
    QVERIFY(finished.wait(10000));
    QCOMPARE(process.exitCode(), 0);
    QTRY_COMPARE(m_client->ClientCount(), 0);
    // The list item comes from SetList() above, 16383 from init(), and the last line follows from
    // the typed Volume 42.
    QCOMPARE(process.readAllStandardOutput(),
            "SetListItem| Playlist\n"
            "ButtonState| 4095| \n"
            "SetStatus| 0| 0| 0| | | | 0| 0| | 4095| 0| 0| \n"
            "InitDisplay| 16383| 1\n"
            "Art| 0| \n"
            "SetVolume| 42\n"_ba);
}

// Typed lines may end in CR LF or LF; what is left at the end of the input, typed
// without a line end, is sent as a line too.
void TestPanelSim::typedLines()
{
    QList<qint32> volumes;
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    QVERIFY(StartConnected(process, &volumes));
    // Ends in the middle of a word: only 7 may arrive now, and "Vol" has to be kept until "ume 8"
    // completes it.
    process.write("Volume 7\r\nVol");
    QTRY_COMPARE(volumes, QList<qint32>{ 7 });
    process.write("ume 8\nVolume 9");
    process.closeWriteChannel();
    QVERIFY(finished.wait(10000));
    QCOMPARE(process.exitCode(), 0);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    QTRY_COMPARE(volumes, (QList<qint32>{ 7, 8, 9 }));
}

QTEST_GUILESS_MAIN(TestPanelSim)
#include "tst_panel_sim.moc"
