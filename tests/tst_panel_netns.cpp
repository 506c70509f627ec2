// Discovery by a real LAN broadcast: the service runs in one network namespace,
// panelsim in another, joined by a veth pair (10.77.0.1/24 and 10.77.0.2/24).
// These addresses exist only inside the two namespaces made here, which are
// removed again at the end. Needs root and iproute2; skipped otherwise.
//
// The same program, started as "tst_panel_netns --panel-responder PORT", is the
// service inside the first namespace.
#include <cstring>

#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "panel/Client.h"
#include "support/Paths.h"
#include "wire/Ports.h"

using namespace Qt::StringLiterals;

namespace {

// Inside the namespace no one else uses the port, so the real one serves.
constexpr quint16 Port = Wire::PanelPort;

// The service until its standard input closes (or a minute has passed).
int RunResponder(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TClient client(Port);
    client.SetServerName("SlimServer"_ba);
    // Comes back as the first field of InitDisplay, where sessionFoundByBroadcast looks for it.
    client.SetDisplayFlags(16383);
    try {
        client.StartService();
    } catch (const std::exception &error) {
        // The message goes to standard error, which initTestCase puts into its failure text.
        // Leaving with 1 also ends WaitFor early, since it gives up once the process is no longer
        // running.
        std::fprintf(stderr, "responder: %s\n", error.what());
        return 1;
    }
    // Standard input is a pipe from the test process. It reaches its end when cleanupTestCase
    // closes it, and also when the test process dies, so the responder does not outlive the run.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[256];
        // The read also takes away what was sent; unread input would fire the notifier again and
        // again. A result of 0 is the end of input, a negative one an error, and both quit.
        if (::read(STDIN_FILENO, chunk, sizeof chunk) <= 0)
            QCoreApplication::quit();
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    // Printed after StartService has opened the ports, so a panel started on this word finds the
    // service. Output to a pipe is buffered, and without the flush the word would stay here.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

} // namespace

// The namespaces and the responder are made once in initTestCase and shared by the tests. Each
// test starts its own panelsim in the second namespace.
class TestPanelNetns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void discovery_data();
    void discovery();
    void sessionFoundByBroadcast();

private:
    // Runs ip with the arguments; false (and the message) on failure.
    bool Ip(const QStringList &arguments, QString *message = nullptr);
    // Adds the standard output of the process to *output until text is in it. False on time-out or
    // when the process has ended; what was read stays in *output, so further calls can go on with
    // the same buffer.
    bool WaitFor(
            QProcess &process, const QByteArray &text, QByteArray *output, int timeoutMs = 10000);

    QString m_ip;
    QString m_panelsim;
    QString m_serviceNs;
    QString m_panelNs;
    // True once the first namespace exists; cleanupTestCase deletes nothing otherwise.
    bool m_made = false;
    QProcess m_responder;
};

bool TestPanelNetns::Ip(const QStringList &arguments, QString *message)
{
    QProcess ip;
    ip.start(m_ip, arguments);
    // waitForFinished also returns false when ip could not be started, so a missing program counts
    // as a failure like a non-zero exit code.
    const bool ok = ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit
            && ip.exitCode() == 0;
    if (message)
        *message = QString::fromLocal8Bit(ip.readAllStandardError()).trimmed();
    return ok;
}

bool TestPanelNetns::WaitFor(
        QProcess &process, const QByteArray &text, QByteArray *output, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!output->contains(text)) {
        if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
            return false;
        QSignalSpy spy(&process, &QProcess::readyReadStandardOutput);
        // Short waits let the loop notice the time-out or the end of the process even when no
        // output comes. The result is not needed, as the output is read either way.
        spy.wait(200);
        *output += process.readAllStandardOutput();
    }
    return true;
}

void TestPanelNetns::initTestCase()
{
    // A skip in initTestCase leaves out all tests of the class.
    if (::geteuid() != 0)
        QSKIP("network namespaces need root");
    m_ip = QStandardPaths::findExecutable(u"ip"_s);
    if (m_ip.isEmpty())
        QSKIP("the ip program (iproute2) is not installed");
    m_panelsim = BinaryDir() + u"/bin/panelsim"_s;
    if (!QFile::exists(m_panelsim))
        QSKIP("panelsim is not built (build the panelsim target)");

    // The process id keeps the names apart when two runs overlap on one machine.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    m_serviceNs = u"mvn-s-"_s + pid;
    m_panelNs = u"mvn-p-"_s + pid;
    // Linux allows 15 characters in an interface name, so the prefix is kept short: three letters
    // and a seven-digit id make 10.
    const QString serviceEnd = u"mvs"_s + pid;
    const QString panelEnd = u"mvp"_s + pid;
    QString message;
    if (!Ip({ u"netns"_s, u"add"_s, m_serviceNs }, &message))
        QSKIP(qPrintable(u"cannot make a network namespace: "_s + message));
    // Set before the remaining steps, so that cleanupTestCase clears up even when one of them
    // fails.
    m_made = true;
    QVERIFY2(Ip({ u"netns"_s, u"add"_s, m_panelNs }, &message), qPrintable(message));
    const QList<QStringList> steps = {
        { u"link"_s, u"add"_s, serviceEnd, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, panelEnd },
        { u"link"_s, u"set"_s, serviceEnd, u"netns"_s, m_serviceNs },
        { u"link"_s, u"set"_s, panelEnd, u"netns"_s, m_panelNs },
        { u"-n"_s, m_serviceNs, u"addr"_s, u"add"_s, u"10.77.0.1/24"_s, u"broadcast"_s, u"+"_s,
                u"dev"_s, serviceEnd },
        { u"-n"_s, m_panelNs, u"addr"_s, u"add"_s, u"10.77.0.2/24"_s, u"broadcast"_s, u"+"_s,
                u"dev"_s, panelEnd },
        { u"-n"_s, m_serviceNs, u"link"_s, u"set"_s, u"lo"_s, u"up"_s },
        { u"-n"_s, m_panelNs, u"link"_s, u"set"_s, u"lo"_s, u"up"_s },
        { u"-n"_s, m_serviceNs, u"link"_s, u"set"_s, serviceEnd, u"up"_s },
        { u"-n"_s, m_panelNs, u"link"_s, u"set"_s, panelEnd, u"up"_s },
        // 255.255.255.255 needs a route; in the panel's namespace everything goes
        // to the veth, behind which there is only the service's namespace.
        { u"-n"_s, m_panelNs, u"route"_s, u"add"_s, u"default"_s, u"dev"_s, panelEnd },
    };
    for (const QStringList &step : steps) {
        if (!Ip(step, &message)) {
            // Being unable to make a veth pair is put down to the system and skips the tests; any
            // other failing step is an error.
            if (step.first() == u"link"_s && step.value(1) == u"add"_s)
                QSKIP(qPrintable(u"cannot make a veth pair: "_s + message));
            QFAIL(qPrintable(step.join(u' ') + u": "_s + message));
        }
    }

    // Starts this same program inside the first namespace, where main sees the option and calls
    // RunResponder.
    m_responder.start(m_ip,
            { u"netns"_s, u"exec"_s, m_serviceNs, QCoreApplication::applicationFilePath(),
                    u"--panel-responder"_s });
    QByteArray output;
    QVERIFY2(WaitFor(m_responder, "ready"_ba, &output),
            m_responder.readAllStandardError().constData());
}

void TestPanelNetns::cleanupTestCase()
{
    if (m_responder.state() != QProcess::NotRunning) {
        // End of input makes the responder quit by itself; kill is for one that does not within 5
        // seconds. It must be gone before the namespace is deleted, because a running process
        // keeps its namespace alive.
        m_responder.closeWriteChannel();
        if (!m_responder.waitForFinished(5000))
            m_responder.kill();
        m_responder.waitForFinished(5000);
    }
    if (m_made) {
        Ip({ u"netns"_s, u"del"_s, m_serviceNs }); // takes the veth pair with it
        // May fail when this namespace was never made; the result is ignored.
        Ip({ u"netns"_s, u"del"_s, m_panelNs });
    }
}

void TestPanelNetns::discovery_data()
{
    QTest::addColumn<QStringList>("arguments");
    // No --host: panelsim sends to its default address, and the packet leaves by the default route
    // set up in initTestCase.
    QTest::newRow("broadcast to 255.255.255.255") << QStringList{};
    QTest::newRow("broadcast to the subnet") << QStringList{ u"--host"_s, u"10.77.0.255"_s };
    QTest::newRow("sent to the service's address") << QStringList{ u"--host"_s, u"10.77.0.1"_s };
}

void TestPanelNetns::discovery()
{
    QFETCH(QStringList, arguments);

    QProcess panel;
    // Created before start, so that a quick exit cannot be missed.
    QSignalSpy finished(&panel, &QProcess::finished);
    panel.start(m_ip,
            QStringList{ u"netns"_s, u"exec"_s, m_panelNs, m_panelsim, u"--discover-only"_s }
                    + arguments);
    QVERIFY(finished.wait(10000));
    QCOMPARE(panel.exitCode(), 0);
    // The reply names the address the request came in on, never 127.0.1.1.
    QCOMPARE(
            panel.readAllStandardOutput(), "Clipsal Media Server:10.77.0.1:20030:SlimServer:\n"_ba);
}

void TestPanelNetns::sessionFoundByBroadcast()
{
    QProcess panel;
    QSignalSpy finished(&panel, &QProcess::finished);
    panel.start(m_ip, { u"netns"_s, u"exec"_s, m_panelNs, m_panelsim });
    QByteArray output;
    // The last line of the greeting, so the session is complete before the command goes out.
    QVERIFY(WaitFor(panel, "Art| 0| \n"_ba, &output));
    panel.write("Volume 9\n");
    // The service answers a volume command by sending the new volume to its panels, which shows
    // that the connection works in both directions.
    QVERIFY(WaitFor(panel, "SetVolume| 9\n"_ba, &output));
    panel.closeWriteChannel();
    QVERIFY(finished.wait(10000));
    QCOMPARE(panel.exitCode(), 0);
    // No list is set in the responder, so the greeting begins with ButtonState directly after the
    // discovery reply.
    QVERIFY(output.startsWith("Clipsal Media Server:10.77.0.1:20030:SlimServer:\n"
                              "ButtonState| 4095| \n"_ba));
    QVERIFY(output.contains("InitDisplay| 16383| 1\n"_ba));
}

int main(int argc, char *argv[])
{
    // Decided before any application object is made: RunResponder creates its own
    // QCoreApplication, and a process may have just one.
    if (argc >= 2 && std::strcmp(argv[1], "--panel-responder") == 0)
        return RunResponder(argc, argv);
    QCoreApplication app(argc, argv);
    TestPanelNetns test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_panel_netns.moc"
