// Latency through the bridge with rooms: a music server with 8 players and 40
// panels, 5 moved into each player's room through the top menu's Players
// entry, over loopback. Measured one line at a time, the rooms taken in turn:
//   - a panel's button ("Next", "Volume <n>") until the music server receives
//     that room's line ("<id> playlist index +1", "<id> mixer volume <n>"); the
//     same line for another player is a wrong-room line;
//   - a server notification for one player ("<id> title T<n>",
//     "<id> mixer volume <n>") until all 5 panels of its room show it; any line
//     that reaches a panel of another room is a leak.
// Default: the fake music server, the bridge and the panels share this process
// and its one event loop. --split runs the bridge alone in this process and
// the fake server and the panels in a child process (this program again), so
// that each side has its own event loop. After the figures the one-room
// figures of bench_latency (10 panels, the same options) follow for
// comparison, run as a separate program once this bridge is gone.
//
// Exit status: 0 when every sample arrived in its own room only; 1 with
// wrong-room lines, leaks or samples that timed out; 2 when the rooms could not
// be set up. The timing never fails a run.
//
// Options: --samples N (2000), --split, --no-compare (bench_latency not run),
// --show-log (the bridge's activity log on standard output); to see what the
// window costs: --no-window-log (the activity log not kept in the window),
// --hidden (the window never painted).
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include "app/MainForm.h"
#include "bridge/Room.h"
#include "panel/Client.h"
#include "support/FakePanel.h"
#include "support/FakeSlimServer.h"
#include "support/FreePort.h"
#include "support/Rig.h"

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PlayerCount = 8;
constexpr int PanelsPerRoom = 5;
constexpr int WarmUp = 100; // samples run before each series and not counted
constexpr int SampleTimeoutMs = 2000;
constexpr int SetUpTimeoutMs = 15000;
constexpr double GoalMs = 5.0;
constexpr int LeaksShown = 5; // leaked lines printed as examples
constexpr int MaxFailures = 20; // a series stops after this many failed samples

struct TBenchOptions
{
    int Samples = 2000;
    bool Split = false; // the bridge here, its peers in a child process
    quint16 PeersOf = 0; // this is that child: the bridge's panel port
    bool Compare = true;
    bool ShowLog = false;
    bool WindowLog = true; // false: --no-window-log, the log goes to standard output only
    bool Hidden = false; // --hidden: the window is not shown (no painting)
};

// The player at index i, as the server writes its id (escaped) and its name.
QByteArray PlayerIdAt(int i)
{
    return "02%3A00%3A00%3A00%3A01%3A"_ba + QByteArray::number(i + 1, 16).rightJustified(2, '0');
}

QByteArray PlayerNameAt(int i)
{
    return "Room%20"_ba + QByteArray::number(i + 1);
}

// Figures go to the original standard output; the bridge's log line by line
// to /dev/null unless --show-log (the write calls are still made).
FILE *Out = stdout;

void SetUpOutput(bool showLog)
{
    if (showLog)
        return;
    std::fflush(stdout);
    const int copy = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (copy < 0 || null < 0)
        return;
    Out = fdopen(copy, "w");
    dup2(null, STDOUT_FILENO);
    close(null);
}

QByteArray LoadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return "?"_ba;
    // The 1, 5 and 15 minute averages.
    const QList<QByteArray> fields = file.readLine().split(' ');
    return fields.mid(0, 3).join(' ');
}

// The fake server's answers: the player listing, an empty library (so that no
// list is fetched) and the idle probe. Queries to the players stay unanswered.
void Answer(FakeSlimServer &server, const QByteArray &line)
{
    if (!line.endsWith(" ?")) {
        if (line == "playlists 0 0")
            server.SendLine("playlists 0 0 count%3A0"_ba);
        return;
    }
    const QByteArray query = line.chopped(2);
    if (query == "player count") {
        server.SendLine("player count "_ba + QByteArray::number(PlayerCount));
    } else if (query.startsWith("player id ")) {
        const QByteArray which = query.mid(10);
        bool ok = false;
        const int i = which.toInt(&ok);
        server.SendLine(ok && i >= 0 && i < PlayerCount
                        ? "player id "_ba + which + ' ' + PlayerIdAt(i)
                        : "player id "_ba + which);
    } else if (query.startsWith("player name ")) {
        // By index or by id.
        const QByteArray which = query.mid(12);
        for (int i = 0; i < PlayerCount; ++i) {
            if (which == QByteArray::number(i) || which == PlayerIdAt(i)) {
                server.SendLine("player name "_ba + which + ' ' + PlayerNameAt(i));
                return;
            }
        }
        server.SendLine("player name "_ba + which);
    } else if (query.startsWith("info total ")) {
        server.SendLine(query + " 0"_ba);
    } else if (query == "version") {
        server.SendLine("version 7.9.0"_ba);
    }
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The p-th fraction of sorted figures (nearest rank).
double Rank(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    const size_t rank = size_t(std::ceil(p * double(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

struct TFigures
{
    std::vector<double> Ms;

    double P99() const { return Rank(Sorted(), 0.99); }
    std::vector<double> Sorted() const
    {
        std::vector<double> sorted = Ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    void Print(const char *name) const
    {
        const std::vector<double> s = Sorted();
        std::fprintf(Out, "  %-46s n=%-5zu p50 %6.3f  p90 %6.3f  p99 %6.3f  max %7.3f ms\n", name,
                s.size(), Rank(s, 0.5), Rank(s, 0.9), Rank(s, 0.99), s.empty() ? 0.0 : s.back());
    }
};

// One player's room as the benchmark sees it: its panels and the volume level
// it shows last (a level equal to the one shown is not shown again).
struct TBenchRoom
{
    QByteArray PlayerId;
    std::vector<FakePanel *> Panels;
    int Level = 0;

    QByteArray NextLevel() { return QByteArray::number(Level = Level % 100 + 1); }
};

// A set-up that failed: said why; the exit status for it.
int SetUpFailed(const char *why)
{
    std::fprintf(stderr, "set-up: %s\n", why);
    return 2;
}

// The bridge's peers: the fake music server and the panels, moved into their
// rooms. They may share the bridge's process or have one of their own.
class TPeers
{
public:
    TPeers()
    {
        m_server.OnLine = [this](const QByteArray &line) {
            Answer(m_server, line);
        };
        for (int i = 0; i < PlayerCount; ++i)
            m_rooms[size_t(i)].PlayerId = PlayerIdAt(i);
    }

    // Connects the panels from 127.0.0.2 on to the bridge's panel port and
    // moves each into its room: 127.0.0.2 to .6 into the first player's, and
    // so on; false (said why on standard error) on failure.
    bool AddPanels(quint16 port)
    {
        for (int k = 0; k < PlayerCount * PanelsPerRoom; ++k) {
            m_panels.push_back(std::make_unique<FakePanel>());
            FakePanel &panel = *m_panels.back();
            panel.SetLocalAddress(QHostAddress(u"127.0.0."_s + QString::number(k + 2)));
            if (!panel.ConnectTo(port) || !panel.WaitForLine("Art| 0| "_ba)) {
                SetUpFailed("a panel was not greeted");
                return false;
            }
            const int room = k / PanelsPerRoom;
            if (!Choose(panel, room)) {
                SetUpFailed("a panel could not choose its player");
                return false;
            }
            m_rooms[size_t(room)].Panels.push_back(&panel);
            m_roomOf.push_back(room);
        }
        return true;
    }

    FakeSlimServer &Server() { return m_server; }
    TBenchRoom &Room(int i) { return m_rooms[size_t(i)]; }
    const std::vector<std::unique_ptr<FakePanel>> &Panels() const { return m_panels; }
    int RoomOfPanel(size_t k) const { return m_roomOf[k]; }

private:
    // Menu, the Players entry (the fifth), then the player at index.
    static bool Choose(FakePanel &panel, int index)
    {
        qsizetype from = panel.Count();
        panel.SendLine("Menu"_ba);
        if (!panel.WaitForLine("SetListItem| Players"_ba, from))
            return false;
        from = panel.Count();
        panel.SendLine("ListSelect 4"_ba);
        if (!QTest::qWaitFor([&] {
                return panel.LinesFrom(from).join('\n').contains("| Players| ");
            }))
            return false;
        from = panel.Count();
        panel.SendLine("ListSelect "_ba + QByteArray::number(index));
        // The room's whole state comes, ending with the track info.
        return panel.WaitForLine("ButtonState| 4095| "_ba, from) && QTest::qWaitFor([&] {
            return panel.LinesFrom(from).join('\n').contains("SetStatus| ");
        });
    }

    FakeSlimServer m_server;
    std::array<TBenchRoom, PlayerCount> m_rooms;
    std::vector<std::unique_ptr<FakePanel>> m_panels;
    std::vector<int> m_roomOf; // the room of each panel, by its place in m_panels
};

// What one sample waits for, and what it must not see.
struct TExpect
{
    int Room = -1; // the room the sample is about; other rooms must see nothing
    QByteArray ServerLine; // the server must receive this line ...
    QByteArray ServerSuffix; // ... and no other line ending with this
    std::function<bool(const QByteArray &)> PanelLine; // each panel of Room sees one such line
};

// Runs samples one at a time and checks every line the server and the panels
// receive against the sample under way. The event loop blocks in poll() and
// wakes at once when a socket has data, as the program's own loop does
// (QTest::qWaitFor would add sleeps of up to 10 ms between turns).
class TProbe
{
public:
    explicit TProbe(TPeers &peers)
        : m_peers(peers)
    {
        m_guard.setSingleShot(true);
        QObject::connect(&m_guard, &QTimer::timeout, &m_loop, [this] {
            m_timedOut = true;
            m_loop.quit();
        });
        QObject::connect(&peers.Server(), &FakeSlimServer::LineReceived, &m_context,
                [this](const QByteArray &line) {
                    ServerLine(line);
                });
        for (size_t k = 0; k < peers.Panels().size(); ++k) {
            QObject::connect(peers.Panels()[k].get(), &FakePanel::LineReceived, &m_context,
                    [this, k](const QByteArray &line) {
                        PanelLine(k, line);
                    });
        }
    }

    // One sample: send() after the expectations are set; false when it timed
    // out or a line went to the wrong room. first/last: the first and the last
    // arrival, in ms.
    bool Run(const TExpect &expect, int arrivals, const std::function<void()> &send, double *first,
            double *last)
    {
        m_expect = expect;
        m_pending = arrivals;
        m_wrong = m_timedOut = false;
        m_first = m_last = {};
        const Clock::time_point start = Clock::now();
        send();
        if (m_pending > 0 && !m_wrong) {
            m_guard.start(SampleTimeoutMs);
            m_loop.exec();
            m_guard.stop();
        }
        const bool ok = m_pending == 0 && !m_wrong;
        if (m_timedOut)
            ++TimedOut;
        m_pending = 0;
        if (ok) {
            *first = Ms(m_first - start);
            *last = Ms(m_last - start);
        }
        return ok;
    }

    // The lines the server received for another player than the room's.
    int WrongRoom = 0;
    // The lines that reached a panel of another room than the sample's.
    int Leaks = 0;
    QList<QByteArray> LeakExamples;
    int TimedOut = 0;

private:
    void Arrived()
    {
        if (m_pending <= 0)
            return;
        m_last = Clock::now();
        if (m_first == Clock::time_point{})
            m_first = m_last;
        if (--m_pending == 0)
            m_loop.quit();
    }

    void ServerLine(const QByteArray &line)
    {
        if (m_expect.ServerSuffix.isEmpty() || !line.endsWith(m_expect.ServerSuffix))
            return;
        if (line == m_expect.ServerLine) {
            Arrived();
            return;
        }
        ++WrongRoom;
        std::fprintf(Out, "  wrong room at the server: '%s' (expected '%s')\n", line.constData(),
                m_expect.ServerLine.constData());
        m_wrong = true;
        m_loop.quit();
    }

    void PanelLine(size_t k, const QByteArray &line)
    {
        if (m_expect.Room < 0)
            return;
        const int room = m_peers.RoomOfPanel(k);
        if (room != m_expect.Room) {
            ++Leaks;
            if (LeakExamples.size() < LeaksShown)
                LeakExamples.append("panel 127.0.0."_ba + QByteArray::number(qsizetype(k) + 2)
                        + " (room " + QByteArray::number(room + 1) + ", sample in room "
                        + QByteArray::number(m_expect.Room + 1) + "): " + line);
            return;
        }
        if (m_expect.PanelLine && m_expect.PanelLine(line))
            Arrived();
    }

    TPeers &m_peers;
    QObject m_context;
    QEventLoop m_loop;
    QTimer m_guard;
    TExpect m_expect;
    int m_pending = 0;
    bool m_wrong = false;
    bool m_timedOut = false;
    Clock::time_point m_first, m_last;
};

// A series: warm-up, then samples, the rooms in turn (sample n in room n % 8,
// from its panel n / 8 % 5). make(n, room, panel, &send) sets the expectation
// and the action of sample n and returns how many arrivals end it.
struct TSeries
{
    TFigures First, Last;
    std::array<TFigures, PlayerCount> LastByRoom;
    int Failures = 0;
};

using TMake = std::function<int(
        int n, TBenchRoom &room, FakePanel &panel, TExpect &expect, std::function<void()> &send)>;

TSeries RunSeries(TPeers &peers, TProbe &probe, int samples, const TMake &make)
{
    TSeries series;
    for (int n = 0; n < WarmUp + samples; ++n) {
        const int r = n % PlayerCount;
        TBenchRoom &room = peers.Room(r);
        TExpect expect;
        expect.Room = r;
        std::function<void()> send;
        const int arrivals =
                make(n, room, *room.Panels[size_t(n / PlayerCount % PanelsPerRoom)], expect, send);
        double first = 0, last = 0;
        if (!probe.Run(expect, arrivals, send, &first, &last)) {
            // A bridge that loses lines would make each sample wait its full time.
            if (++series.Failures >= MaxFailures)
                break;
            continue;
        }
        if (n < WarmUp)
            continue;
        series.First.Ms.push_back(first);
        series.Last.Ms.push_back(last);
        series.LastByRoom[size_t(r)].Ms.push_back(last);
    }
    // The panels keep every line; they forget between series.
    for (const auto &panel : peers.Panels())
        panel->Clear();
    return series;
}

// A panel's button: one line to the server for the room's player.
TMake Button(const QByteArray &suffix, bool volume)
{
    return [suffix, volume](int, TBenchRoom &room, FakePanel &panel, TExpect &expect,
                   std::function<void()> &send) {
        const QByteArray level = volume ? room.NextLevel() : QByteArray();
        const QByteArray press = volume ? "Volume "_ba + level : "Next"_ba;
        expect.ServerSuffix = suffix + level;
        expect.ServerLine = room.PlayerId + expect.ServerSuffix;
        send = [&panel, press] {
            panel.SendLine(press);
        };
        return 1;
    };
}

// A server notification for the room's player: a line on each of its panels.
TMake Notice(FakeSlimServer &server, bool volume)
{
    return [&server, volume](int n, TBenchRoom &room, FakePanel &, TExpect &expect,
                   std::function<void()> &send) {
        QByteArray notice;
        if (volume) {
            const QByteArray level = room.NextLevel();
            notice = " mixer volume "_ba + level;
            const QByteArray shown = "SetVolume| "_ba + level;
            expect.PanelLine = [shown](const QByteArray &line) {
                return line == shown;
            };
        } else {
            const QByteArray text = "T"_ba + QByteArray::number(n);
            notice = " title "_ba + text;
            const QByteArray prefix = "TrackText| "_ba + text + "| "_ba;
            expect.PanelLine = [prefix](const QByteArray &line) {
                return line.startsWith(prefix);
            };
        }
        send = [&server, line = room.PlayerId + notice] {
            server.SendLine(line);
        };
        return PanelsPerRoom;
    };
}

void PrintByRoom(const char *name, const TSeries &series)
{
    std::fprintf(Out, "  %-46s", name);
    for (const TFigures &room : series.LastByRoom)
        std::fprintf(Out, " %6.3f", room.P99());
    std::fprintf(Out, " ms\n");
}

// The measurements, given the peers in their rooms; the bridge may or may not
// be in this process (mode says).
int Measure(const TBenchOptions &options, TPeers &peers, const char *mode)
{
    const QByteArray loadBefore = LoadAverage();
    TProbe probe(peers);
    const int samples = options.Samples;
    const TSeries next = RunSeries(peers, probe, samples, Button(" playlist index +1"_ba, false));
    const TSeries volumeUp = RunSeries(peers, probe, samples, Button(" mixer volume "_ba, true));
    const TSeries title = RunSeries(peers, probe, samples, Notice(peers.Server(), false));
    const TSeries volume = RunSeries(peers, probe, samples, Notice(peers.Server(), true));

    std::fprintf(Out,
            "bridge latency with rooms over loopback (%s)\n"
            "  %d players, %d panels (%d in each player's room), %d samples per series after "
            "%d warm-up, the rooms in turn%s%s\n",
            mode, PlayerCount, PlayerCount * PanelsPerRoom, PanelsPerRoom, samples, WarmUp,
            options.WindowLog ? "" : "; window log off", options.Hidden ? "; window hidden" : "");
    next.Last.Print("panel Next -> server '<id> playlist index +1'");
    volumeUp.Last.Print("panel Volume -> server '<id> mixer volume N'");
    title.First.Print("server title -> first panel of the room");
    title.Last.Print("server title -> all 5 panels of the room");
    volume.First.Print("server volume -> first panel of the room");
    volume.Last.Print("server volume -> all 5 panels of the room");
    std::fprintf(Out, "  p99 by room (rooms 1 to %d):\n", PlayerCount);
    PrintByRoom("panel Next -> server", next);
    PrintByRoom("server volume -> all 5 panels", volume);
    std::fprintf(Out, "  load average: %s before, %s after\n", loadBefore.constData(),
            LoadAverage().constData());

    std::fprintf(Out,
            "  lines for another room's player at the server: %d; lines leaked to panels "
            "of other rooms: %d; samples timed out (%d ms): %d\n",
            probe.WrongRoom, probe.Leaks, SampleTimeoutMs, probe.TimedOut);
    for (const QByteArray &leak : probe.LeakExamples)
        std::fprintf(Out, "    leak: %s\n", leak.constData());
    const int failures = next.Failures + volumeUp.Failures + title.Failures + volume.Failures;
    for (const TSeries *series : { &next, &volumeUp, &title, &volume }) {
        if (series->Failures >= MaxFailures)
            std::fprintf(Out, "  a series stopped after %d failed samples\n", MaxFailures);
    }
    const bool apart = probe.WrongRoom == 0 && probe.Leaks == 0 && failures == 0;

    const double toServer = std::max(next.Last.P99(), volumeUp.Last.P99());
    const double toPanels = std::max(title.Last.P99(), volume.Last.P99());
    const char *verdict = toServer < GoalMs && toPanels < GoalMs ? "met" : "NOT met";
    if (failures > 0)
        verdict = "not judged, samples failed";
    std::fprintf(Out,
            "goal p99 < %.0f ms both ways: panel->server p99 %.3f ms, server->room's panels "
            "p99 %.3f ms: %s; rooms kept apart: %s\n",
            GoalMs, toServer, toPanels, verdict, apart ? "yes" : "NO");
    std::fflush(Out);
    return apart ? 0 : 1;
}

// bench_latency (one room) with the same number of samples; its figures are
// printed as they come. Waits in an event loop for it to end.
void CompareWithOneRoom(const TBenchOptions &options)
{
    const QString program = QCoreApplication::applicationDirPath() + u"/bench_latency"_s;
    std::fprintf(Out, "\none room, for comparison: bench_latency with the same options\n");
    std::fflush(Out);
    QProcess latency;
    latency.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&latency, &QProcess::readyReadStandardOutput, &loop, [&] {
        const QByteArray bytes = latency.readAllStandardOutput();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), Out);
        std::fflush(Out);
    });
    QObject::connect(&latency, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&latency, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            std::fprintf(Out, "  (could not start %s)\n", qPrintable(program));
            loop.quit();
        }
    });
    QStringList args{ u"--samples"_s, QString::number(options.Samples) };
    if (options.Split)
        args << u"--split"_s;
    if (!options.WindowLog)
        args << u"--no-window-log"_s;
    if (options.Hidden)
        args << u"--hidden"_s;
    latency.start(program, args);
    loop.exec();
    const QByteArray rest = latency.readAllStandardOutput();
    std::fwrite(rest.constData(), 1, size_t(rest.size()), Out);
    std::fflush(Out);
}

// The bridge following the last player listed (nothing pinned), shown and
// told to connect.
std::unique_ptr<TMainForm> StartBridge(
        const TBenchOptions &options, const QStringList &args, quint16 panelPort = 0)
{
    TBridgeSettings settings = TestSettings();
    if (panelPort != 0)
        settings.PanelPort = panelPort;
    settings.SelectionPauseSeconds = 0.2;
    settings.ShowWindowLog = options.WindowLog;
    auto form = std::make_unique<TMainForm>(args, settings);
    form->show();
    if (options.Hidden)
        form->hide(); // after the first show, which starts the panel service
    form->ConnectTimerTimer();
    return form;
}

bool PlayersKnown(const TMainForm &form)
{
    const TPlayers &players = form.Players();
    if (players.Count() != PlayerCount || form.PlayerId() != PlayerIdAt(PlayerCount - 1))
        return false;
    for (int i = 0; i < PlayerCount; ++i) {
        if (players.At(i).Name.isEmpty())
            return false;
    }
    return true;
}

// Every room holds its 5 panels and the default room none.
bool RoomsFilled(TMainForm &form)
{
    for (int i = 0; i < PlayerCount; ++i) {
        const TRoom *room = form.RoomOf(PlayerIdAt(i));
        if (!room || form.Panel().PanelsOn(&room->Display()) != PanelsPerRoom)
            return false;
    }
    return form.Panel().PanelsOn(&form.Panel().Display()) == 0;
}

// Whether the bridge is ready for the panels: with several players each one
// listed is selected in turn, each selection inside the pause of the one
// before, and each ends with the top menu; a panel that chose meanwhile would
// be sent back to it. The bridge is ready when the players are known and the
// wait below them has returned (no selection still pausing).
bool BridgeReady(const TMainForm &form)
{
    return form.Link().IsPolling() && PlayersKnown(form);
}

int RunInProcess(const TBenchOptions &options)
{
    TPeers peers;
    const std::unique_ptr<TMainForm> form = StartBridge(options, ServerArgs(peers.Server()));
    if (!QTest::qWaitFor(
                [&] {
                    return BridgeReady(*form);
                },
                SetUpTimeoutMs))
        return SetUpFailed("the bridge did not connect and list the 8 players");
    if (!peers.AddPanels(form->Settings().PanelPort))
        return 2;
    if (!RoomsFilled(*form))
        return SetUpFailed("the rooms do not hold 5 panels each");
    return Measure(options, peers, "one process: server, bridge and panels share one event loop");
}

// --split, the child: the fake server and the panels. Tells the parent its
// server port on standard output ("slim <port>"), then waits for the parent
// to say on standard input that the bridge is ready.
int RunPeers(const TBenchOptions &options)
{
    TPeers peers;
    std::fprintf(Out, "slim %u\n", unsigned(peers.Server().Port()));
    std::fflush(Out);
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    char ready = 0;
    if (!QTest::qWaitFor(
                [&] {
                    return read(STDIN_FILENO, &ready, 1) == 1;
                },
                SetUpTimeoutMs))
        return SetUpFailed("peers: the bridge did not connect and list the 8 players");
    if (!peers.AddPanels(options.PeersOf))
        return 2;
    return Measure(options, peers, "two processes: bridge alone; server and panels in another");
}

// --split, the parent: the bridge alone in this process.
int RunSplit(const TBenchOptions &options)
{
    const quint16 panelPort = PickFreePort();
    if (panelPort == 0)
        return SetUpFailed("no free port");
    QStringList args{ u"--peers"_s, QString::number(panelPort), u"--samples"_s,
        QString::number(options.Samples) };
    // The window options act here, in the bridge's process; the child names them.
    if (!options.WindowLog)
        args << u"--no-window-log"_s;
    if (options.Hidden)
        args << u"--hidden"_s;
    QProcess peers;
    peers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peers.start(QCoreApplication::applicationFilePath(), args);
    if (!QTest::qWaitFor(
                [&] {
                    return peers.canReadLine() || peers.state() == QProcess::NotRunning;
                },
                SetUpTimeoutMs))
        return SetUpFailed("the peers did not start");
    const QByteArray slim = peers.readLine();
    if (!slim.startsWith("slim "))
        return SetUpFailed("the peers did not start");
    const std::unique_ptr<TMainForm> form = StartBridge(options,
            { u"/SlimIP=127.0.0.1"_s,
                    u"/SlimPort="_s + QString::fromLatin1(slim.mid(5).trimmed()) },
            panelPort);
    if (!QTest::qWaitFor(
                [&] {
                    return BridgeReady(*form);
                },
                SetUpTimeoutMs))
        return SetUpFailed("the bridge did not connect and list the 8 players");
    peers.write("ready\n");

    // The child's figures, as they come, until it ends.
    int status = 2;
    QEventLoop loop;
    const auto forward = [&] {
        const QByteArray bytes = peers.readAllStandardOutput();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), Out);
        std::fflush(Out);
    };
    QObject::connect(&peers, &QProcess::readyReadStandardOutput, &loop, forward);
    QObject::connect(&peers, &QProcess::finished, &loop, [&](int code) {
        forward();
        status = code;
        loop.quit();
    });
    if (peers.state() != QProcess::NotRunning)
        loop.exec();
    return status;
}

TBenchOptions ParseBenchOptions(const QStringList &args)
{
    TBenchOptions options;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == u"--samples"_s && i + 1 < args.size()) {
            options.Samples = std::max(1, args.at(++i).toInt());
        } else if (a == u"--split"_s) {
            options.Split = true;
        } else if (a == u"--peers"_s && i + 1 < args.size()) {
            options.PeersOf = quint16(args.at(++i).toUInt());
        } else if (a == u"--no-compare"_s) {
            options.Compare = false;
        } else if (a == u"--show-log"_s) {
            options.ShowLog = true;
        } else if (a == u"--no-window-log"_s) {
            options.WindowLog = false;
        } else if (a == u"--hidden"_s) {
            options.Hidden = true;
        }
    }
    return options;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const TBenchOptions options = ParseBenchOptions(QCoreApplication::arguments());
    SetUpOutput(options.ShowLog);
    if (options.PeersOf != 0)
        return RunPeers(options);
    const int status = options.Split ? RunSplit(options) : RunInProcess(options);
    if (options.Compare && status != 2)
        CompareWithOneRoom(options);
    return status;
}
