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
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>

#include "BenchSupport.h"
#include "app/MainForm.h"
#include "bridge/Room.h"
#include "panel/Client.h"
#include "support/FakePanel.h"
#include "support/FakeSlimServer.h"
#include "support/FreePort.h"
#include "support/Rig.h"

using namespace Qt::StringLiterals;
using namespace Bench;

namespace {

constexpr int PlayerCount = 8;
constexpr int PanelsPerRoom = 5;
constexpr int WarmUp = 100; // samples run before each series and not counted
constexpr int SampleTimeoutMs = 2000;
constexpr int SetUpTimeoutMs = 15000;
constexpr double GoalMs = 5.0;
constexpr int LeaksShown = 5; // leaked lines printed as examples
constexpr int MaxFailures = 20; // a series stops after this many failed samples

// The bridge benchmarks' options (TBridgeOptions) and these.
struct TBenchOptions : TBridgeOptions
{
    int Samples = 2000;
    bool Compare = true; // bench_latency's figures follow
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

struct TFigures
{
    std::vector<double> Ms;

    double P99() const { return Percentile(Sorted(), 0.99); }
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
                s.size(), Percentile(s, 0.5), Percentile(s, 0.9), Percentile(s, 0.99),
                s.empty() ? 0.0 : s.back());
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

// Runs samples one at a time (TSampler) and checks every line the server and
// the panels receive against the sample under way.
class TProbe
{
public:
    explicit TProbe(TPeers &peers)
        : m_peers(peers)
    {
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
        const bool ok = m_sampler.Run(arrivals, send, first, last);
        if (m_sampler.TimedOut())
            ++TimedOut;
        return ok;
    }

    // The lines the server received for another player than the room's.
    int WrongRoom = 0;
    // The lines that reached a panel of another room than the sample's.
    int Leaks = 0;
    QList<QByteArray> LeakExamples;
    int TimedOut = 0;

private:
    void ServerLine(const QByteArray &line)
    {
        if (m_expect.ServerSuffix.isEmpty() || !line.endsWith(m_expect.ServerSuffix))
            return;
        if (line == m_expect.ServerLine) {
            m_sampler.Arrived();
            return;
        }
        ++WrongRoom;
        std::fprintf(Out, "  wrong room at the server: '%s' (expected '%s')\n", line.constData(),
                m_expect.ServerLine.constData());
        m_sampler.Abort();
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
            m_sampler.Arrived();
    }

    TPeers &m_peers;
    QObject m_context;
    TSampler m_sampler{ SampleTimeoutMs };
    TExpect m_expect;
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
            "%d warm-up, the rooms in turn%s\n",
            mode, PlayerCount, PlayerCount * PanelsPerRoom, PanelsPerRoom, samples, WarmUp,
            options.WindowNote().constData());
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
    QStringList args{ u"--samples"_s, QString::number(options.Samples) };
    if (options.Split)
        args << u"--split"_s;
    TChild latency;
    latency.Start(program, args + options.WindowArgs());
    latency.Wait(1);
    if (latency.FailedToStart())
        std::fprintf(Out, "  (could not start %s)\n", qPrintable(program));
}

// The bridge following the last player listed (nothing pinned), shown and
// told to connect.
std::unique_ptr<TMainForm> StartBridgeForRooms(
        const TBenchOptions &options, const QStringList &args, quint16 panelPort = 0)
{
    TBridgeSettings settings = BridgeSettings(options, panelPort);
    settings.SelectionPauseSeconds = 0.2;
    return StartBridge(options, args, settings);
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
    const std::unique_ptr<TMainForm> form =
            StartBridgeForRooms(options, ServerArgs(peers.Server()));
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
    TellServerPort(peers.Server().Port());
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    char ready = 0;
    if (!QTest::qWaitFor(
                [&] {
                    return read(STDIN_FILENO, &ready, 1) == 1;
                },
                SetUpTimeoutMs))
        return SetUpFailed("peers: the bridge did not connect and list the 8 players");
    if (!peers.AddPanels(options.PeerPanelPort))
        return 2;
    return Measure(options, peers, "two processes: bridge alone; server and panels in another");
}

// --split, the parent: the bridge alone in this process.
int RunSplit(const TBenchOptions &options)
{
    const quint16 panelPort = PickFreePort();
    if (panelPort == 0)
        return SetUpFailed("no free port");
    TChild peers;
    quint16 serverPort = 0;
    peers.OnLine = [&serverPort](const QByteArray &line) {
        if (serverPort != 0)
            return false;
        serverPort = ServerPortIn(line);
        return serverPort != 0;
    };
    // The window options act here, in the bridge's process; the child names them.
    peers.StartAgain(QStringList{ u"--peers"_s, QString::number(panelPort), u"--samples"_s,
                             QString::number(options.Samples) }
            + options.WindowArgs());
    if (!QTest::qWaitFor(
                [&] {
                    return serverPort != 0 || !peers.Running();
                },
                SetUpTimeoutMs)
            || serverPort == 0)
        return SetUpFailed("the peers did not start");
    const std::unique_ptr<TMainForm> form =
            StartBridgeForRooms(options, ServerAt(serverPort), panelPort);
    if (!QTest::qWaitFor(
                [&] {
                    return BridgeReady(*form);
                },
                SetUpTimeoutMs))
        return SetUpFailed("the bridge did not connect and list the 8 players");
    peers.Write("ready\n");
    // The child's figures, as they come, until it ends.
    return peers.Wait(2);
}

TBenchOptions ParseBenchOptions(const QStringList &arguments)
{
    TBenchOptions options;
    QString value;
    for (TArgs args(arguments); args.Next();) {
        if (options.Take(args))
            continue;
        if (args.Is(u"--samples", &value))
            options.Samples = std::max(1, value.toInt());
        else if (args.Is(u"--no-compare"))
            options.Compare = false;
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
    if (options.Peers)
        return RunPeers(options);
    const int status = options.Split ? RunSplit(options) : RunInProcess(options);
    if (options.Compare && status != 2)
        CompareWithOneRoom(options);
    return status;
}
