/*
 * Times samples for the benchmarks, sums them up, starts the bridge and follows a child process.
 * TSampler counts arrivals and sleeps in TWait's event loop until the last one, and Summarise
 * turns collected times into figures. Those go to Out, so SetUpOutput has to run before anything
 * is printed there. In a split run TellServerPort writes a line that TChild::Read, on the parent's
 * side, offers to OnLine, where ServerPortIn can decode it.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include "app/MainForm.h"
#include "support/FakePanel.h"
#include "support/FakeSlimServer.h"
#include "support/Rig.h"

using namespace Qt::StringLiterals;

namespace Bench {

FILE *Out = stdout;

void SetUpOutput(bool showLog)
{
    if (showLog)
        return;
    // Text still buffered would otherwise be written after the switch and end in /dev/null.
    std::fflush(stdout);
    const int copy = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (copy < 0 || null < 0)
        return;
    Out = fdopen(copy, "w");
    // The copy must exist by now: from here on the standard output descriptor is /dev/null, and
    // the old output is reached through Out.
    dup2(null, STDOUT_FILENO);
    close(null);
}

QByteArray LoadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return "?"_ba;
    const QList<QByteArray> fields = file.readLine().split(' ');
    return fields.mid(0, 3).join(' ');
}

double Percentile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    // Ranks count from 1: for five figures and p = 0.9, ceil(4.5) is 5 and the index 4. The clamp
    // lifts rank 0, from p = 0, to the first figure.
    const size_t rank = size_t(std::ceil(p * double(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

TSummary Summarise(std::vector<double> ms)
{
    TSummary s;
    s.Count = int(ms.size());
    if (ms.empty())
        return s;
    // Sorts its own copy, so the caller's order stays. The front, the back, the median and
    // Percentile below all rely on it.
    std::sort(ms.begin(), ms.end());
    s.Min = ms.front();
    s.Median = ms[ms.size() / 2];
    s.P90 = Percentile(ms, 0.90);
    s.P99 = Percentile(ms, 0.99);
    s.Max = ms.back();
    double sum = 0;
    for (double v : ms)
        sum += v;
    s.Mean = sum / double(ms.size());
    return s;
}

TWait::TWait()
{
    m_guard.setSingleShot(true);
    QObject::connect(&m_guard, &QTimer::timeout, &m_loop, &QEventLoop::quit);
}

void TWait::Done()
{
    m_done = true;
    m_loop.quit();
}

bool TWait::Wait(int timeoutMs)
{
    // A Done() that came before the wait is remembered in m_done, since quit() on a loop that is
    // not running has no effect. A time-out quits the loop too but leaves m_done false.
    if (!m_done) {
        m_guard.start(timeoutMs);
        m_loop.exec();
        m_guard.stop();
    }
    return m_done;
}

void TSampler::Arrived()
{
    // Run sets m_pending to 0 when a sample ends, so arrivals between samples are ignored.
    if (m_pending <= 0)
        return;
    m_last = Clock::now();
    if (m_first == Clock::time_point{})
        m_first = m_last;
    if (--m_pending == 0)
        m_wait.Done();
}

void TSampler::Abort()
{
    m_aborted = true;
    m_wait.Done();
}

// The count of arrivals must be at least 1, or m_first is not set. *first and *last are written
// only on success.
bool TSampler::Run(int arrivals, const std::function<void()> &send, double *first, double *last)
{
    m_pending = arrivals;
    m_first = m_last = {};
    m_aborted = m_timedOut = false;
    m_wait.Reset();
    const Clock::time_point start = Clock::now();
    send();
    // send() may already have brought all arrivals or an Abort(); then there is nothing to wait
    // for.
    if (m_pending > 0 && !m_aborted)
        m_timedOut = !m_wait.Wait(m_timeoutMs);
    const bool ok = m_pending == 0 && !m_aborted;
    m_pending = 0;
    if (ok) {
        *first = Ms(m_first - start);
        *last = Ms(m_last - start);
    }
    return ok;
}

bool TArgs::Is(QStringView option, QString *value)
{
    // Moves on only when the option fits and a value follows, so a failed test leaves the position
    // for the next one in the chain.
    if (!Is(option) || m_at + 1 >= m_args.size())
        return false;
    *value = m_args.at(++m_at);
    return true;
}

bool TBridgeOptions::Take(TArgs &args)
{
    QString value;
    if (args.Is(u"--split")) {
        Split = true;
    } else if (args.Is(u"--peers", &value)) {
        Peers = true;
        PeerPanelPort = quint16(value.toUInt());
    } else if (args.Is(u"--show-log")) {
        ShowLog = true;
    } else if (args.Is(u"--no-window-log")) {
        WindowLog = false;
    } else if (args.Is(u"--hidden")) {
        Hidden = true;
    } else {
        return false;
    }
    return true;
}

QStringList TBridgeOptions::WindowArgs() const
{
    QStringList args;
    if (!WindowLog)
        args << u"--no-window-log"_s;
    if (Hidden)
        args << u"--hidden"_s;
    return args;
}

QByteArray TBridgeOptions::WindowNote() const
{
    QByteArray note;
    if (!WindowLog)
        note += "; window log off"_ba;
    if (Hidden)
        note += "; window hidden"_ba;
    return note;
}

TBridgeSettings BridgeSettings(const TBridgeOptions &options, quint16 panelPort)
{
    TBridgeSettings settings = TestSettings();
    if (panelPort != 0)
        settings.PanelPort = panelPort;
    settings.ShowWindowLog = options.WindowLog;
    return settings;
}

void ApplyWindowOptions(const TBridgeOptions &options, TMainForm &form)
{
    if (options.Hidden)
        form.hide(); // after the first show, which starts the panel service
}

std::unique_ptr<TMainForm> StartBridge(
        const TBridgeOptions &options, const QStringList &args, const TBridgeSettings &settings)
{
    auto form = std::make_unique<TMainForm>(args, settings);
    form->show();
    ApplyWindowOptions(options, *form);
    form->ConnectTimerTimer();
    return form;
}

QStringList ServerAt(quint16 port)
{
    return { u"/SlimIP=127.0.0.1"_s, u"/SlimPort="_s + QString::number(port) };
}

bool AddPanels(std::vector<std::unique_ptr<FakePanel>> &panels, int count, quint16 port)
{
    for (int i = 0; i < count; ++i) {
        panels.push_back(std::make_unique<FakePanel>());
        FakePanel &panel = *panels.back();
        // The panel service opens once the bridge has heard the server answer:
        // a first try may come before that.
        const bool greeted = QTest::qWaitFor(
                [&] {
                    if (panel.ConnectTo(port, 500) && panel.WaitForLine("Art| 0| "_ba, 0, 2000))
                        return true;
                    // Drops the failed try's connection, so that the next one starts afresh.
                    panel.Socket.abort();
                    return false;
                },
                15000);
        if (!greeted)
            return false;
    }
    return true;
}

void TellServerPort(quint16 port)
{
    std::fprintf(Out, "slim %u\n", unsigned(port));
    // Output to a pipe is buffered in blocks; without the flush the parent could go on waiting for
    // the port.
    std::fflush(Out);
}

quint16 ServerPortIn(const QByteArray &line)
{
    return line.startsWith("slim ") ? quint16(line.mid(5).trimmed().toUInt()) : 0;
}

bool WaitForBridge(const FakeSlimServer &server)
{
    if (QTest::qWaitFor(
                [&] {
                    return server.HasClient() && !server.Received.isEmpty();
                },
                15000))
        return true;
    std::fprintf(stderr, "peers: the bridge did not connect\n");
    return false;
}

TChild::TChild()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // m_loop is the context of these connections and is destroyed before m_process, so signals
    // from the process's own destruction no longer reach the lambdas.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_loop, [this] {
        Read();
    });
    QObject::connect(&m_process, &QProcess::finished, &m_loop, [this] {
        m_finished = true;
        m_loop.quit();
    });
    QObject::connect(
            &m_process, &QProcess::errorOccurred, &m_loop, [this](QProcess::ProcessError error) {
                // No finished() follows a failed start, so the loop in Wait must be ended here.
                if (error == QProcess::FailedToStart) {
                    m_failedToStart = true;
                    m_loop.quit();
                }
            });
}

void TChild::Start(const QString &program, const QStringList &args)
{
    m_process.start(program, args);
}

void TChild::StartAgain(const QStringList &args)
{
    Start(QCoreApplication::applicationFilePath(), args);
}

void TChild::Read()
{
    // Takes whole lines only; a part of one stays in the buffer until its end arrives or Wait
    // fetches the rest.
    while (m_process.canReadLine()) {
        const QByteArray line = m_process.readLine();
        if (OnLine && OnLine(line))
            continue;
        std::fwrite(line.constData(), 1, size_t(line.size()), Out);
        std::fflush(Out);
    }
}

int TChild::Wait(int failed)
{
    // A child that has already ended sends no further finished(), and the loop would not be quit.
    if (Running() && !m_failedToStart)
        m_loop.exec();
    Read();
    // A last line without its end.
    const QByteArray rest = m_process.readAllStandardOutput();
    std::fwrite(rest.constData(), 1, size_t(rest.size()), Out);
    std::fflush(Out);
    return m_finished ? m_process.exitCode() : failed;
}

} // namespace Bench
