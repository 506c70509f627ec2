// How soon panels show the truth again after the music server went away and
// came back, and how soon a server that goes silent is noticed.
//
// The simulated server (simserver, beside this program) plays a track; the
// bridge runs here with its real waits, and a panel that stays connected
// through the outage (it ignores "Disconnected", as wall panels may). Each
// outage stops the server process and starts it again on the same port after
// the given time. The figure is the time from the port's return (the new
// server's "listening on" line) to the panel's first line after
// "Disconnected" that shows the player's state again (the whole state, sent
// at once once the player's answers are in).
//
// The silence figures freeze the server (SIGSTOP) right after a line came
// from it, and time until the bridge counts the link as lost.
//
//   bench_outage [--outages 5,60,300] [--freezes 3] [--show-log]
#include <csignal>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include "BenchSupport.h"
#include "app/MainForm.h"
#include "support/FakePanel.h"
#include "support/Rig.h"

using namespace Qt::StringLiterals;

namespace {

// The simulated server as a child process, on a port it keeps.
class TServer
{
public:
    bool Start(quint16 port)
    {
        m_process.setProgram(QCoreApplication::applicationDirPath() + u"/simserver"_s);
        m_process.setArguments({ u"--port"_s, QString::number(port), u"--autoplay"_s, u"--quiet"_s,
                u"--discovery-port"_s, u"off"_s });
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        // Its first line names the port it listens on.
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < 10000)
            m_process.waitForReadyRead(100);
        const QByteArray line = m_process.readLine().trimmed();
        m_listeningAt = Bench::Clock::now();
        m_port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
        return line.startsWith("listening on") && m_port != 0;
    }
    void Stop()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    void Freeze() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    void Thaw() { ::kill(pid_t(m_process.processId()), SIGCONT); }
    quint16 Port() const { return m_port; }
    Bench::Clock::time_point ListeningAt() const { return m_listeningAt; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    Bench::Clock::time_point m_listeningAt;
};

// Waits until ready() or the time-out, the event loop running.
bool WaitUntil(const std::function<bool()> &ready, int timeoutMs)
{
    return QTest::qWaitFor(ready, timeoutMs);
}

// The first line of the panel from index from on that shows the player's
// state again: a track info with the player playing.
qsizetype TruthFrom(const FakePanel &panel, qsizetype from)
{
    for (qsizetype i = from; i < panel.Lines.size(); ++i) {
        if (panel.Lines.at(i).startsWith("TrackInfo| 1|"))
            return i;
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QList<int> outages{ 5, 60, 300 };
    int freezes = 3;
    bool showLog = false;
    Bench::TArgs args(QCoreApplication::arguments());
    while (args.Next()) {
        QString value;
        if (args.Is(u"--outages", &value)) {
            outages.clear();
            for (const QString &part : value.split(u','))
                outages.append(part.toInt());
        } else if (args.Is(u"--freezes", &value)) {
            freezes = value.toInt();
        } else if (args.Is(u"--show-log")) {
            showLog = true;
        } else {
            std::fprintf(stderr,
                    "usage: bench_outage [--outages 5,60,300] [--freezes N] [--show-log]\n");
            return 2;
        }
    }
    Bench::SetUpOutput(showLog);

    TServer server;
    if (!server.Start(0)) {
        std::fprintf(stderr, "bench_outage: the simulated server did not start\n");
        return 1;
    }
    // The bridge's own waits, but for the panel port and the wait for panels
    // to leave (a panel that stays is what is measured).
    TBridgeSettings settings = TestSettings();
    settings.Link = TLinkSettings{};
    settings.StopTurnSeconds = 1000;
    TMainForm form(
            { u"/SlimIP=127.0.0.1"_s, u"/SlimPort="_s + QString::number(server.Port()) }, settings);
    form.show();
    form.ConnectTimerTimer();
    FakePanel panel;
    if (!WaitUntil(
                [&] {
                    return form.Link().IsUp();
                },
                10000)
            || !panel.ConnectTo(form.Settings().PanelPort)
            || !WaitUntil(
                    [&] {
                        return TruthFrom(panel, 0) >= 0;
                    },
                    20000)) {
        std::fprintf(stderr, "bench_outage: the panel never showed the player\n");
        return 1;
    }
    std::fprintf(Bench::Out,
            "# bench_outage: simulated server stopped and started again under a panel that "
            "stays; load %s\n",
            Bench::LoadAverage().constData());
    std::fprintf(Bench::Out, "outage_s  port_back_to_truth_ms\n");
    // The bridge's wait for panels to leave runs the event loop under this
    // code's own waits, and returns only once the link is back: everything the
    // benchmark does to the server is done from timers, and what the panel
    // sees is noted as it comes.
    int failures = 0;
    qsizetype told = -1; // the panel's first line after "Disconnected"
    Bench::Clock::time_point truthAt;
    bool truth = false;
    QObject::connect(&panel, &FakePanel::LineReceived, &panel, [&](const QByteArray &line) {
        if (line == "Disconnected") {
            told = panel.Lines.size();
            truth = false;
        } else if (told >= 0 && !truth && line.startsWith("TrackInfo| 1|")) {
            truth = true;
            truthAt = Bench::Clock::now();
        }
    });
    for (const int seconds : std::as_const(outages)) {
        const quint16 port = server.Port();
        truth = false;
        told = -1;
        QTimer::singleShot(0, &panel, [&server] {
            server.Stop();
        });
        QTimer::singleShot(seconds * 1000, &panel, [&server, port] {
            if (!server.Start(port))
                std::fprintf(stderr, "bench_outage: the server did not start again on port %u\n",
                        unsigned(port));
        });
        const bool back = WaitUntil(
                [&] {
                    return truth;
                },
                (seconds + 60) * 1000);
        const double ms = back ? Bench::Ms(truthAt - server.ListeningAt()) : -1;
        if (!back)
            ++failures;
        std::fprintf(Bench::Out, "%8d  %21.0f%s\n", seconds, ms, back ? "" : " (not back)");
        std::fflush(Bench::Out);
    }

    // Silence: freeze the server just after a line came from it.
    std::fprintf(Bench::Out, "\nfreeze  noticed_after_ms\n");
    for (int i = 0; i < freezes; ++i) {
        WaitUntil(
                [&] {
                    return form.Link().IsUp() && form.Link().IsPolling();
                },
                60000);
        // A line from the server: its answer to a press of the panel.
        const qsizetype before = panel.Lines.size();
        panel.SendLine("Volume "_ba + QByteArray::number(40 + i));
        WaitUntil(
                [&] {
                    return panel.Lines.size() > before;
                },
                5000);
        QTest::qWait(300); // the server's answers to the volume have come by now
        Bench::Clock::time_point frozen, noticedAt;
        bool noticed = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
            if (!noticed && !form.Link().IsUp()) {
                noticed = true;
                noticedAt = Bench::Clock::now();
                // From here, not after the wait below: the bridge's wait for
                // the panels holds that one until the link is back.
                QTimer::singleShot(300, &panel, [&server] {
                    server.Thaw();
                });
            }
        });
        server.Freeze();
        frozen = Bench::Clock::now();
        watch.start(5);
        WaitUntil(
                [&] {
                    return noticed;
                },
                60000);
        watch.stop();
        const double ms = noticed ? Bench::Ms(noticedAt - frozen) : -1;
        std::fprintf(Bench::Out, "%6d  %16.0f%s\n", i + 1, ms, noticed ? "" : " (not noticed)");
        std::fflush(Bench::Out);
        WaitUntil(
                [&] {
                    return form.Link().IsUp();
                },
                60000);
    }
    server.Stop();
    return failures == 0 ? 0 : 1;
}
