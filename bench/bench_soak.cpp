// Soak and load: the real programs under a steady load for minutes.
//
// Starts build/bin/simserver (its trace of received lines to a file) and
// build/bin/morvane --headless connected to it, then N panels that each send
// `rate` "Volume <v>" commands a second. Every such command is exactly one
// server line, "<player> mixer volume <v>", and the bridge passes v through
// unchecked, so v = panel * 1000000 + sequence tells from the server's trace
// which panel sent each line and in which order. Checked and printed:
//   - every command reached the server exactly once, in order per panel;
//   - the bridge's memory (VmRSS of its process, sampled every 2 s): first,
//     last, highest, and its peak (VmHWM);
//   - the longest the bridge's thread kept a panel waiting: a probe panel
//     sends a command every 20 ms and times its own "SetVolume| v" display line
//     coming back (goal: under 100 ms). The bench's own stalls are printed too,
//     since it shares the machine.
// Panels that the bridge ends (it does so to a panel that stops reading) are
// counted. Exit status 0 when every command arrived in order and no panel was
// lost, 1 otherwise, 2 when the run could not be set up.
//
// Options: --minutes X (10), --panels N (50), --rate R (100), --bin-dir DIR
// (where morvane and simserver are; default: this program's folder),
// --keep-logs (keep the server trace, and the bridge's log unless
// --bridge-log names a file for it).
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchSupport.h"
#include "support/FreePort.h"
#include "support/ProcessStatus.h"
#include "wire/LineBuffer.h"

using namespace Qt::StringLiterals;
using namespace Bench;

namespace {

const QByteArray PlayerId = "02%3A00%3A00%3A00%3A00%3A01"_ba; // the simserver's first player
constexpr qint64 PanelBase = 1000000; // v = panel * PanelBase + sequence
constexpr int ProbeEveryMs = 20;
constexpr int TickMs = 10;
constexpr size_t WaveSize = 10; // panels connecting at one time
constexpr int SampleEveryMs = 2000;
constexpr double GoalMs = 100.0;

struct TSoakOptions
{
    double Minutes = 10;
    int Panels = 50;
    int Rate = 100;
    QString BinDir;
    bool KeepLogs = false;
    QString BridgeLog;
};

// Processor time a process has used so far, in seconds (user and system), or -1.
double CpuSeconds(qint64 pid)
{
    QFile stat(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(fields.at(11).toLongLong() + fields.at(12).toLongLong());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

bool ParseOptions(const QStringList &args, TSoakOptions *options)
{
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const auto next = [&](bool *ok) {
            *ok = i + 1 < args.size();
            return *ok ? args.at(++i) : QString();
        };
        bool ok = true;
        if (arg == u"--minutes") {
            options->Minutes = next(&ok).toDouble(&ok);
            ok = ok && options->Minutes > 0;
        } else if (arg == u"--panels") {
            options->Panels = next(&ok).toInt(&ok);
            ok = ok && options->Panels >= 1 && options->Panels <= 2000;
        } else if (arg == u"--rate") {
            options->Rate = next(&ok).toInt(&ok);
            ok = ok && options->Rate >= 1;
        } else if (arg == u"--bin-dir") {
            options->BinDir = next(&ok);
        } else if (arg == u"--bridge-log") {
            options->BridgeLog = next(&ok);
        } else if (arg == u"--keep-logs") {
            options->KeepLogs = true;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr,
                    "usage: bench_soak [--minutes X] [--panels N (1-2000)] [--rate R] "
                    "[--bin-dir DIR] [--bridge-log FILE] [--keep-logs]\n");
            return false;
        }
    }
    if (double(options->Rate) * options->Minutes * 60.0 >= double(PanelBase) * 0.9) {
        std::fprintf(stderr, "bench_soak: rate x minutes too large for the sequence numbers\n");
        return false;
    }
    return true;
}

// One panel under load: it sends, and reads (and drops) what the bridge sends.
struct TLoadPanel
{
    QTcpSocket Socket;
    QByteArray Head; // the first bytes, until the greeting is complete
    bool Greeted = false;
    bool Closed = false;
    qint64 Sent = 0;
    qint64 BytesIn = 0;
};

// The probe: one command at a time, timed until its display line comes back.
struct TProbe
{
    QTcpSocket Socket;
    TLineBuffer Partial;
    bool Greeted = false;
    bool TopMenu = false;
    bool Closed = false;
    qint64 Sent = 0;
    bool Waiting = false;
    QByteArray Expect;
    Clock::time_point SentAt;
    std::vector<double> Latencies;
    int Lost = 0;
};

// The server's trace, read as it grows: received lines of the form
// "hh:mm:ss.zzz #n C> <line><CR><LF>".
class TTraceReader
{
public:
    explicit TTraceReader(int panels)
        : m_expected(size_t(panels) + 1, 0)
    {
    }

    bool Open(const QString &path)
    {
        m_file.setFileName(path);
        return m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void Poll()
    {
        const QByteArray data = m_file.readAll();
        if (data.isEmpty())
            return;
        m_partial.Append(data);
        QByteArray line;
        while (m_partial.TakeLine(line))
            Take(line);
    }

    // The port from "listening on 127.0.0.1:N", once the line is there.
    quint16 Port() const { return m_port; }
    qint64 Lines() const { return m_lines; }
    qint64 Commands() const { return m_commands; }
    qint64 Mismatches() const { return m_mismatches; }
    qint64 Seen(int panel) const { return m_expected[size_t(panel)]; }
    qint64 LastAt() const { return m_lastAt.isValid() ? m_lastAt.elapsed() : -1; }
    QByteArray FirstMismatch() const { return m_firstMismatch; }

private:
    void Take(QByteArrayView line)
    {
        if (m_port == 0 && line.startsWith("listening on ")) {
            m_port = quint16(line.sliced(line.lastIndexOf(':') + 1).toUInt());
            return;
        }
        const qsizetype mark = line.indexOf(" C> ");
        if (mark < 0)
            return;
        ++m_lines;
        if (!m_lastAt.isValid())
            m_lastAt.start();
        else
            m_lastAt.restart();
        QByteArrayView text = line.sliced(mark + 4);
        while (text.endsWith("<CR>") || text.endsWith("<LF>") || text.endsWith("<NUL>"))
            text.chop(text.endsWith("<NUL>") ? 5 : 4);
        const QByteArray head = PlayerId + " mixer volume "_ba;
        if (!text.startsWith(head))
            return;
        bool ok = false;
        const qint64 v = text.sliced(head.size()).toLongLong(&ok);
        if (!ok || v < 0)
            return;
        const qint64 panel = v / PanelBase;
        const qint64 sequence = v % PanelBase;
        if (panel >= qint64(m_expected.size()))
            return;
        ++m_commands;
        qint64 &expected = m_expected[size_t(panel)];
        if (sequence != expected) {
            if (m_mismatches++ == 0)
                m_firstMismatch = "panel "_ba + QByteArray::number(panel) + ": expected "_ba
                        + QByteArray::number(expected) + ", got "_ba + QByteArray::number(sequence);
        }
        expected = sequence + 1;
    }

    QFile m_file;
    TLineBuffer m_partial;
    std::vector<qint64> m_expected; // per panel: the next sequence number
    quint16 m_port = 0;
    qint64 m_lines = 0;
    qint64 m_commands = 0;
    qint64 m_mismatches = 0;
    QByteArray m_firstMismatch;
    QElapsedTimer m_lastAt;
};

// Waits with the event loop running until done() or the time is up.
bool WaitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class TSoak
{
public:
    explicit TSoak(const TSoakOptions &options)
        : m_options(options)
        , m_trace(options.Panels)
    {
    }
    ~TSoak() { Stop(); }

    int Run();

private:
    bool StartServer();
    bool StartBridge();
    bool ConnectPanels();
    void Tick();
    void ProbeTick();
    void ProbeRead();
    void Sample();
    void Stop();
    qint64 TotalSent() const;

    TSoakOptions m_options;
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_bridge;
    quint16 m_panelPort = 0;
    TTraceReader m_trace;
    std::vector<std::unique_ptr<TLoadPanel>> m_panels;
    TProbe m_probe;
    QElapsedTimer m_load;
    Clock::time_point m_lastTick;
    double m_worstTickGap = 0;
    bool m_sending = false;
    std::vector<qint64> m_rss;
    qint64 m_serverRssMax = 0;
};

bool TSoak::StartServer()
{
    m_server.setProgram(m_options.BinDir + u"/simserver"_s);
    // The real server's timing, the same every run.
    m_server.setArguments(
            { u"--port"_s, u"0"_s, u"--seed"_s, u"15"_s, u"--discovery-port"_s, u"off"_s });
    m_server.setStandardOutputFile(m_dir.filePath(u"simserver.trace"_s));
    m_server.setStandardErrorFile(m_dir.filePath(u"simserver.err"_s));
    m_server.start();
    if (!m_server.waitForStarted(5000))
        return false;
    if (!m_trace.Open(m_dir.filePath(u"simserver.trace"_s)))
        return false;
    return WaitFor(
                   [this] {
                       m_trace.Poll();
                       return m_trace.Port() != 0 || m_server.state() == QProcess::NotRunning;
                   },
                   10000)
            && m_trace.Port() != 0;
}

bool TSoak::StartBridge()
{
    m_panelPort = PickFreePort();
    m_bridge.setProgram(m_options.BinDir + u"/morvane"_s);
    m_bridge.setArguments({ u"--headless"_s, u"--panel-port="_s + QString::number(m_panelPort),
            u"/SlimIP=127.0.0.1"_s, u"/SlimPort="_s + QString::number(m_trace.Port()),
            u"/Mac="_s + QString::fromLatin1(PlayerId) });
    // Its activity log (two lines per command) is written as in service, to a
    // file or to nothing.
    QString log = m_options.BridgeLog;
    if (log.isEmpty())
        log = m_options.KeepLogs ? m_dir.filePath(u"morvane.log"_s) : QProcess::nullDevice();
    m_bridge.setStandardOutputFile(log);
    m_bridge.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"MORVANE_STOP_TURN_SECONDS"_s, u"1"_s);
    m_bridge.setProcessEnvironment(environment);
    m_bridge.start();
    return m_bridge.waitForStarted(5000);
}

bool TSoak::ConnectPanels()
{
    // The panel service opens once the bridge has reached the server (2.5 s).
    const auto connectOne = [this](QTcpSocket &socket, int timeoutMs) {
        return WaitFor(
                [&] {
                    if (socket.state() == QAbstractSocket::ConnectedState)
                        return true;
                    if (socket.state() == QAbstractSocket::UnconnectedState)
                        socket.connectToHost(u"127.0.0.1"_s, m_panelPort);
                    return false;
                },
                timeoutMs);
    };
    QObject::connect(&m_probe.Socket, &QIODevice::readyRead, &m_probe.Socket, [this] {
        ProbeRead();
    });
    QObject::connect(&m_probe.Socket, &QAbstractSocket::disconnected, &m_probe.Socket, [this] {
        m_probe.Closed = true;
    });
    if (!connectOne(m_probe.Socket, 20000))
        return false;
    // In waves of ten: a larger burst overflows the bridge's listen backlog
    // (15), and Linux then leaves some panels connected but never accepted.
    for (int i = 0; i < m_options.Panels; ++i) {
        auto panel = std::make_unique<TLoadPanel>();
        TLoadPanel *raw = panel.get();
        QObject::connect(&raw->Socket, &QIODevice::readyRead, &raw->Socket, [raw] {
            const QByteArray data = raw->Socket.readAll();
            raw->BytesIn += data.size();
            if (!raw->Greeted) {
                raw->Head += data;
                raw->Greeted = raw->Head.contains("Art| 0| \r\n");
                if (raw->Greeted)
                    raw->Head.clear();
            }
        });
        QObject::connect(&raw->Socket, &QAbstractSocket::disconnected, &raw->Socket, [raw] {
            raw->Closed = true;
        });
        raw->Socket.connectToHost(u"127.0.0.1"_s, m_panelPort);
        m_panels.push_back(std::move(panel));
        if (m_panels.size() % WaveSize != 0 && i + 1 < m_options.Panels)
            continue;
        const bool greeted = WaitFor(
                [this] {
                    for (const auto &panel : m_panels) {
                        if (!panel->Greeted)
                            return false;
                    }
                    return true;
                },
                10000);
        if (!greeted)
            return false;
    }
    return WaitFor(
            [this] {
                return m_probe.Greeted;
            },
            10000);
}

void TSoak::ProbeRead()
{
    m_probe.Partial.Append(m_probe.Socket.readAll());
    QByteArray line;
    while (m_probe.Partial.TakeLine(line)) {
        if (!m_probe.Greeted && line == "Art| 0| ")
            m_probe.Greeted = true;
        if (line == "SetListItem| Genre")
            m_probe.TopMenu = true;
        if (m_probe.Waiting && line == m_probe.Expect) {
            m_probe.Latencies.push_back(Ms(Clock::now() - m_probe.SentAt));
            m_probe.Waiting = false;
        }
    }
}

void TSoak::ProbeTick()
{
    if (!m_sending || m_probe.Closed)
        return;
    if (m_probe.Waiting) {
        if (Ms(Clock::now() - m_probe.SentAt) < 10000.0)
            return; // still out: its time keeps counting
        ++m_probe.Lost;
        m_probe.Waiting = false;
    }
    const qint64 v = m_probe.Sent++; // panel 0
    m_probe.Expect = "SetVolume| "_ba + QByteArray::number(v);
    m_probe.Waiting = true;
    m_probe.SentAt = Clock::now();
    m_probe.Socket.write("Volume "_ba + QByteArray::number(v) + "\r\n"_ba);
}

void TSoak::Tick()
{
    const Clock::time_point now = Clock::now();
    if (m_lastTick != Clock::time_point{})
        m_worstTickGap = std::max(m_worstTickGap, Ms(now - m_lastTick) - TickMs);
    m_lastTick = now;
    if (!m_sending)
        return;
    const double seconds = double(m_load.nsecsElapsed()) / 1e9;
    const qint64 target = qint64(std::floor(seconds * m_options.Rate));
    for (size_t i = 0; i < m_panels.size(); ++i) {
        TLoadPanel &panel = *m_panels[i];
        if (panel.Closed)
            continue;
        QByteArray lines;
        const qint64 base = qint64(i + 1) * PanelBase;
        while (panel.Sent < target) {
            lines += "Volume "_ba + QByteArray::number(base + panel.Sent) + "\r\n"_ba;
            ++panel.Sent;
        }
        if (!lines.isEmpty())
            panel.Socket.write(lines);
    }
}

void TSoak::Sample()
{
    const qint64 rss = StatusKb(m_bridge.processId(), "VmRSS");
    if (rss > 0)
        m_rss.push_back(rss);
    m_serverRssMax = std::max(m_serverRssMax, StatusKb(m_server.processId(), "VmRSS"));
}

qint64 TSoak::TotalSent() const
{
    qint64 total = m_probe.Sent;
    for (const auto &panel : m_panels)
        total += panel->Sent;
    return total;
}

void TSoak::Stop()
{
    m_panels.clear();
    m_probe.Socket.abort();
    if (m_bridge.state() != QProcess::NotRunning) {
        m_bridge.terminate();
        if (!m_bridge.waitForFinished(10000))
            m_bridge.kill();
        m_bridge.waitForFinished(5000);
    }
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

int TSoak::Run()
{
    if (!m_dir.isValid()) {
        std::fprintf(stderr, "bench_soak: no temporary folder\n");
        return 2;
    }
    m_dir.setAutoRemove(!m_options.KeepLogs);
    if (!StartServer()) {
        std::fprintf(stderr, "bench_soak: the simulated server did not start (%s)\n",
                qPrintable(m_options.BinDir + u"/simserver"_s));
        return 2;
    }
    if (!StartBridge()) {
        std::fprintf(stderr, "bench_soak: morvane did not start (%s)\n",
                qPrintable(m_options.BinDir + u"/morvane"_s));
        return 2;
    }
    if (!ConnectPanels()) {
        std::fprintf(stderr, "bench_soak: the panels could not connect to the bridge\n");
        return 2;
    }
    // Player selection and the library fetch first: the top menu, then quiet.
    WaitFor(
            [this] {
                return m_probe.TopMenu;
            },
            20000);
    WaitFor(
            [this] {
                m_trace.Poll();
                return m_trace.LastAt() > 1000;
            },
            30000);

    const qint64 durationMs = qint64(m_options.Minutes * 60000.0);
    std::printf("soak: %d panels x %d commands/s for %.1f min (%lld s), plus a probe every %d ms\n"
                "      bridge pid %lld, panel port %u; server pid %lld, port %u; trace in %s\n",
            m_options.Panels, m_options.Rate, m_options.Minutes, durationMs / 1000, ProbeEveryMs,
            m_bridge.processId(), unsigned(m_panelPort), m_server.processId(),
            unsigned(m_trace.Port()), qPrintable(m_dir.path()));
    std::fflush(stdout);

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &tick, [this] {
        Tick();
    });
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, &probe, [this] {
        ProbeTick();
    });
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, &sample, [this] {
        Sample();
    });
    QTimer trace;
    QObject::connect(&trace, &QTimer::timeout, &trace, [this] {
        m_trace.Poll();
    });
    QElapsedTimer progress;

    Sample();
    const double bridgeCpuBefore = CpuSeconds(m_bridge.processId());
    const double serverCpuBefore = CpuSeconds(m_server.processId());
    const qint64 commandsBefore = m_trace.Commands();
    m_sending = true;
    m_load.start();
    progress.start();
    tick.start(TickMs);
    probe.start(ProbeEveryMs);
    sample.start(SampleEveryMs);
    trace.start(250);
    const auto bridgeUp = [this] {
        return m_bridge.state() == QProcess::Running;
    };
    while (m_load.elapsed() < durationMs && bridgeUp()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (progress.elapsed() >= 10000) {
            progress.restart();
            const double worst = m_probe.Latencies.empty()
                    ? 0
                    : *std::max_element(m_probe.Latencies.begin(), m_probe.Latencies.end());
            std::printf(
                    "  %4lld s: sent %lld, at the server %lld, RSS %lld kB, worst probe %.1f ms\n",
                    m_load.elapsed() / 1000, TotalSent(), m_trace.Commands() - commandsBefore,
                    m_rss.empty() ? -1 : m_rss.back(), worst);
            std::fflush(stdout);
        }
    }
    m_sending = false;
    const double loadSeconds = double(m_load.elapsed()) / 1000.0;
    const double bridgeCpu = CpuSeconds(m_bridge.processId()) - bridgeCpuBefore;
    const double serverCpu = CpuSeconds(m_server.processId()) - serverCpuBefore;
    const qint64 sent = TotalSent();

    // Let the last lines through, then read the whole trace.
    const bool drained = WaitFor(
            [&] {
                m_trace.Poll();
                return m_trace.Commands() - commandsBefore >= sent || !bridgeUp();
            },
            60000);
    QElapsedTimer settle;
    settle.start();
    WaitFor(
            [&] {
                return settle.elapsed() > 500;
            },
            1000);
    m_trace.Poll();
    Sample();
    const qint64 hwm = StatusKb(m_bridge.processId(), "VmHWM");
    const bool alive = bridgeUp();

    qint64 missing = 0;
    missing += std::max<qint64>(0, m_probe.Sent - m_trace.Seen(0));
    for (size_t i = 0; i < m_panels.size(); ++i)
        missing += std::max<qint64>(0, m_panels[i]->Sent - m_trace.Seen(int(i) + 1));
    int dropped = m_probe.Closed ? 1 : 0;
    qint64 bytesIn = 0;
    for (const auto &panel : m_panels) {
        dropped += panel->Closed ? 1 : 0;
        bytesIn += panel->BytesIn;
    }
    const TSummary latencies = Summarise(m_probe.Latencies);
    const qint64 rssFirst = m_rss.empty() ? -1 : m_rss.front();
    const qint64 rssLast = m_rss.empty() ? -1 : m_rss.back();
    const qint64 rssMax = m_rss.empty() ? -1 : *std::max_element(m_rss.begin(), m_rss.end());
    const qint64 seen = m_trace.Commands() - commandsBefore;

    std::printf("\nsummary (%.0f s of load)\n", loadSeconds);
    std::printf("  commands sent           %lld (%.0f/s)\n", sent, double(sent) / loadSeconds);
    std::printf("  server lines seen       %lld of them (%lld lines received in all)%s\n", seen,
            m_trace.Lines(), drained ? "" : " - not all arrived within 60 s");
    std::printf("  missing                 %lld\n", missing);
    std::printf("  out of order/duplicate  %lld%s%s\n", m_trace.Mismatches(),
            m_trace.Mismatches() ? ", first: " : "", m_trace.FirstMismatch().constData());
    std::printf("  panels ended by bridge  %d of %d (panels read %.1f MB in all)\n", dropped,
            m_options.Panels + 1, double(bytesIn) / 1e6);
    std::printf("  bridge RSS              first %lld kB, last %lld kB, highest %lld kB, "
                "peak (VmHWM) %lld kB\n",
            rssFirst, rssLast, rssMax, hwm);
    std::printf("  server RSS highest      %lld kB\n", m_serverRssMax);
    std::printf("  processor time          bridge %.0f%% of one core, server %.0f%% (machine load "
                "%s)\n",
            100.0 * bridgeCpu / loadSeconds, 100.0 * serverCpu / loadSeconds,
            LoadAverage().constData());
    std::printf("  probe round trips       %d, lost %d; median %.1f ms, p99 %.1f ms, "
                "worst %.1f ms (goal under %.0f ms: %s)\n",
            latencies.Count, m_probe.Lost, latencies.Median, latencies.P99, latencies.Max, GoalMs,
            latencies.Count > 0 && latencies.Max < GoalMs ? "met" : "NOT met");
    std::printf(
            "  bench's own worst stall %.1f ms (its timers late by that much)\n", m_worstTickGap);
    std::printf("  bridge                  %s\n", alive ? "running" : "NOT RUNNING");
    if (m_options.KeepLogs)
        std::printf("  logs kept in            %s\n", qPrintable(m_dir.path()));
    std::fflush(stdout);

    Stop();
    return alive && drained && missing == 0 && m_trace.Mismatches() == 0 && dropped == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    TSoakOptions options;
    options.BinDir = QCoreApplication::applicationDirPath();
    if (!ParseOptions(QCoreApplication::arguments(), &options))
        return 2;
    TSoak soak(options);
    return soak.Run();
}
