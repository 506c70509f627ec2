#pragma once

// What the benchmark programs share: where their figures go, the machine's
// load, times in ms and their summaries, waiting in the event loop for
// samples, and for the benchmarks that run the bridge, their common options,
// the bridge itself and the child process of --split. (A process's memory,
// which the tests read too, is in tests/support/ProcessStatus.h.)
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTimer>

class FakePanel;
class FakeSlimServer;
class TMainForm;
struct TBridgeSettings;

namespace Bench {

using Clock = std::chrono::steady_clock;

// Figures go to the original standard output. The bridge writes its activity
// log line by line to standard output as well; unless showLog, SetUpOutput
// sends that to /dev/null (the write calls are still made, as in the real
// program).
extern FILE *Out;
void SetUpOutput(bool showLog);

// The machine's 1, 5 and 15 minute load averages ("?" when unknown): other
// work on it shows in the tails.
QByteArray LoadAverage();

inline double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The p-th fraction (0 to 1) of sorted figures, by nearest rank; 0 for none.
double Percentile(const std::vector<double> &sorted, double p);

// Figures in ms, summed up. The median is the figure in the middle of the
// sorted ones, the upper of the two middle ones for an even count; p90 and p99
// are by nearest rank.
struct TSummary
{
    int Count = 0;
    double Min = 0, Median = 0, P90 = 0, P99 = 0, Mean = 0, Max = 0;
};

TSummary Summarise(std::vector<double> ms);

// The event loop runs until Done() or the time-out. It blocks in poll() and
// wakes at once on socket activity, as the program's own loop does
// (QTest::qWaitFor would sleep up to 10 ms a turn).
class TWait
{
public:
    TWait();
    void Reset() { m_done = false; }
    void Done();
    // True when Done() came (before or during the wait).
    bool Wait(int timeoutMs);

private:
    QEventLoop m_loop;
    QTimer m_guard;
    bool m_done = false;
};

// One sample at a time: started by send(), ended when Arrived() has counted
// the arrivals down to zero, or failed by Abort() or the time-out.
class TSampler
{
public:
    explicit TSampler(int timeoutMs)
        : m_timeoutMs(timeoutMs)
    {
    }

    // A counted arrival; the last one ends the sample.
    void Arrived();
    // Ends the sample under way as failed.
    void Abort();
    // Runs one sample; false when it failed. first/last: the time to the first
    // and to the last arrival, in ms.
    bool Run(int arrivals, const std::function<void()> &send, double *first, double *last);
    // The last sample ran out of time.
    bool TimedOut() const { return m_timedOut; }

private:
    TWait m_wait;
    int m_timeoutMs;
    int m_pending = 0;
    bool m_aborted = false;
    bool m_timedOut = false;
    Clock::time_point m_first, m_last;
};

// The command line, one argument at a time (the program's name passed over).
class TArgs
{
public:
    explicit TArgs(const QStringList &args)
        : m_args(args)
    {
    }

    // Moves to the next argument; false past the last.
    bool Next() { return ++m_at < m_args.size(); }
    bool Is(QStringView option) const { return m_args.at(m_at) == option; }
    // The option with a value: the argument after it, taken into *value.
    // False for another option, or when no value follows.
    bool Is(QStringView option, QString *value);

private:
    QStringList m_args;
    qsizetype m_at = 0;
};

// The options of the benchmarks that run the bridge: --split (the bridge here,
// its peers, the fake server and the panels, in a child process: this program
// again with --peers PORT, the bridge's panel port), --show-log (the bridge's
// activity log on standard output) and, to see what the window costs,
// --no-window-log (the activity log not kept in the window) and --hidden (the
// window never painted).
struct TBridgeOptions
{
    bool Split = false;
    bool Peers = false; // this is that child process
    quint16 PeerPanelPort = 0; // the child: the bridge's panel port
    bool ShowLog = false;
    bool WindowLog = true;
    bool Hidden = false;

    // Takes the current argument when it is one of these options.
    bool Take(TArgs &args);
    // The window options, for a child process: they act in the bridge's process.
    QStringList WindowArgs() const;
    // The window options in force, for a heading ("; window log off").
    QByteArray WindowNote() const;
};

// The bridge's settings for a run: a free panel port (or panelPort) and the
// short waits of the tests; the activity log in the window unless
// --no-window-log.
TBridgeSettings BridgeSettings(const TBridgeOptions &options, quint16 panelPort = 0);
// After the window's first show, which starts the panel service: hidden with
// --hidden.
void ApplyWindowOptions(const TBridgeOptions &options, TMainForm &form);
// The bridge with these arguments and settings, shown and told to connect.
std::unique_ptr<TMainForm> StartBridge(
        const TBridgeOptions &options, const QStringList &args, const TBridgeSettings &settings);
// The arguments for a bridge whose music server listens on port of 127.0.0.1.
QStringList ServerAt(quint16 port);
// count more panels connected to port and greeted.
bool AddPanels(std::vector<std::unique_ptr<FakePanel>> &panels, int count, quint16 port);

// --split. The child tells the parent its fake server's port on standard
// output ("slim <port>"); ServerPortIn reads that line (0 for another line).
void TellServerPort(quint16 port);
quint16 ServerPortIn(const QByteArray &line);
// The child: waits for the bridge to connect to the server and send a line;
// false (said on standard error) when it does not.
bool WaitForBridge(const FakeSlimServer &server);

// A child process (the peers of --split, or another benchmark) whose figures
// are printed as they come: each line of its standard output goes to Out
// unless OnLine takes it (returns true). Its standard error is ours.
class TChild
{
public:
    TChild();

    std::function<bool(const QByteArray &line)> OnLine;

    void Start(const QString &program, const QStringList &args);
    // This program again.
    void StartAgain(const QStringList &args);
    void Write(const QByteArray &bytes) { m_process.write(bytes); }
    bool Running() const { return m_process.state() != QProcess::NotRunning; }
    bool FailedToStart() const { return m_failedToStart; }
    // Runs the event loop until the child ends; its exit code, or failed
    // when it did not start.
    int Wait(int failed);

private:
    void Read();

    QProcess m_process;
    QEventLoop m_loop;
    bool m_finished = false;
    bool m_failedToStart = false;
};

} // namespace Bench
