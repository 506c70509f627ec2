// Latency through the bridge over loopback, one line at a time:
//   - a panel's "Next" until the music server receives "<id> playlist index +1";
//   - a server notification ("<id> title T<n>", "<id> mixer volume <n>") until
//     the panels receive their display line;
// next to the bare loopback round trip (a QTcpSocket echo pair) measured in the
// same run. Both bridge paths cross two TCP connections, as the echo does.
//
// Default: the fake music server, the bridge and 10 fake panels share this
// process and its one event loop. --split runs the bridge alone in this process
// and the fake server, the panels and the echo client in a child process (this
// program again), so that each side has its own event loop.
//
// Options: --samples N (2000), --panels N (10), --split, --show-log; to see
// what the window costs: --no-window-log (the activity log not kept in the
// window), --hidden (the window never painted).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "BenchSupport.h"
#include "app/MainForm.h"
#include "panel/Client.h"
#include "support/FakePanel.h"
#include "support/FakeSlimServer.h"
#include "support/FreePort.h"
#include "support/Rig.h"

using namespace Qt::StringLiterals;
using namespace Bench;

namespace {

const QByteArray P = "aa%3A01"_ba;
constexpr int WarmUp = 100; // samples run before each series and not counted
constexpr int SampleTimeoutMs = 2000;
constexpr double GoalMs = 5.0;

// The bridge benchmarks' options (TBridgeOptions) and these.
struct TBenchOptions : TBridgeOptions
{
    int Samples = 2000;
    int Panels = 10;
    quint16 PeerEchoPort = 0; // the child: the bridge process's echo server
};

void PrintRow(const char *name, const TSummary &s)
{
    std::fprintf(Out,
            "  %-42s n=%-5d median %6.3f  p90 %6.3f  p99 %6.3f  mean %6.3f  max %7.3f ms\n", name,
            s.Count, s.Median, s.P90, s.P99, s.Mean, s.Max);
}

// A series: warm-up, then samples; the per-sample figures of the samples.
struct TSeries
{
    std::vector<double> First, Last;
    int Failures = 0;
};

TSeries RunSeries(
        TSampler &sampler, int samples, int arrivals, const std::function<void(int n)> &send)
{
    TSeries series;
    for (int n = 0; n < WarmUp + samples; ++n) {
        double first = 0, last = 0;
        if (!sampler.Run(
                    arrivals,
                    [&] {
                        send(n);
                    },
                    &first, &last)) {
            ++series.Failures;
            if (series.Failures >= 5)
                break;
            continue;
        }
        if (n >= WarmUp) {
            series.First.push_back(first);
            series.Last.push_back(last);
        }
    }
    return series;
}

// The bare loopback round trip: a line written, echoed by a QTcpServer's
// socket, read back. echoPort 0: the echo server lives in this process.
class TEcho : public QObject
{
public:
    bool Start(quint16 echoPort)
    {
        if (echoPort == 0) {
            if (!m_server.listen(QHostAddress::LocalHost, 0))
                return false;
            echoPort = m_server.serverPort();
            connect(&m_server, &QTcpServer::newConnection, this, [this] {
                Accept(m_server);
            });
        }
        m_client.connectToHost(QHostAddress(QHostAddress::LocalHost), echoPort);
        if (!QTest::qWaitFor([this] {
                return m_client.state() == QAbstractSocket::ConnectedState;
            }))
            return false;
        return true;
    }

    // The echo side: every line written back as it is, like the bridge writes
    // (buffered; the socket sends when the event loop turns).
    static void Accept(QTcpServer &server)
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            socket->setParent(&server);
            QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
                while (socket->canReadLine())
                    socket->write(socket->readLine());
            });
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    TSeries Measure(TSampler &sampler, int samples)
    {
        const auto reader = connect(&m_client, &QIODevice::readyRead, this, [this, &sampler] {
            while (m_client.canReadLine()) {
                m_client.readLine();
                sampler.Arrived();
            }
        });
        TSeries series = RunSeries(sampler, samples, 1, [this](int n) {
            // As a panel sends: written and flushed at once.
            m_client.write("ping "_ba + QByteArray::number(n) + "\r\n"_ba);
            m_client.flush();
        });
        disconnect(reader);
        return series;
    }

private:
    QTcpServer m_server;
    QTcpSocket m_client;
};

// The measurements, given a connected bridge: server, panels and echo client
// are in this process; the bridge may or may not be.
int Measure(const TBenchOptions &options, FakeSlimServer &server,
        std::vector<std::unique_ptr<FakePanel>> &panels, TEcho &echo, const char *mode)
{
    TSampler sampler(SampleTimeoutMs);
    const int count = int(panels.size());

    // What the current series waits for.
    QByteArray serverLine; // a server line equal to this
    std::function<bool(const QByteArray &)> panelLine; // a panel line that passes this
    QObject context;
    QObject::connect(&server, &FakeSlimServer::LineReceived, &context, [&](const QByteArray &line) {
        if (!serverLine.isEmpty() && line == serverLine)
            sampler.Arrived();
    });
    for (const auto &panel : panels) {
        QObject::connect(
                panel.get(), &FakePanel::LineReceived, &context, [&](const QByteArray &line) {
                    if (panelLine && panelLine(line))
                        sampler.Arrived();
                });
    }
    // The panels keep every line; let them forget between series.
    const auto forget = [&] {
        for (const auto &panel : panels)
            panel->Clear();
    };

    const TSeries loop = echo.Measure(sampler, options.Samples);

    serverLine = P + " playlist index +1";
    const TSeries next = RunSeries(sampler, options.Samples, 1, [&](int n) {
        panels[size_t(n % count)]->SendLine("Next"_ba);
    });
    serverLine.clear();
    forget();

    const TSeries title = RunSeries(sampler, options.Samples, count, [&](int n) {
        const QByteArray text = "T"_ba + QByteArray::number(n);
        const QByteArray prefix = "TrackText| "_ba + text + "| "_ba;
        panelLine = [prefix](const QByteArray &line) {
            return line.startsWith(prefix);
        };
        server.SendLine(P + " title " + text);
    });
    forget();

    const TSeries volume = RunSeries(sampler, options.Samples, count, [&](int n) {
        // Each level differs from the one before: an unchanged level is not shown.
        const QByteArray level = QByteArray::number(n % 100 + 1);
        const QByteArray shown = "SetVolume| "_ba + level;
        panelLine = [shown](const QByteArray &line) {
            return line == shown;
        };
        server.SendLine(P + " mixer volume " + level);
    });
    panelLine = nullptr;
    forget();

    const int failures = loop.Failures + next.Failures + title.Failures + volume.Failures;
    std::fprintf(Out,
            "bridge latency over loopback (%s), %d panels, %d samples per series "
            "after %d warm-up%s\n",
            mode, count, options.Samples, WarmUp, options.WindowNote().constData());
    PrintRow("loopback echo round trip (QTcpSocket pair)", Summarise(loop.Last));
    PrintRow("panel Next -> server 'playlist index +1'", Summarise(next.Last));
    PrintRow("server title -> first panel TrackText", Summarise(title.First));
    PrintRow("server title -> all panels TrackText", Summarise(title.Last));
    PrintRow("server volume -> first panel SetVolume", Summarise(volume.First));
    PrintRow("server volume -> all panels SetVolume", Summarise(volume.Last));
    std::fprintf(Out, "  load average: %s\n", LoadAverage().constData());
    if (failures > 0)
        std::fprintf(Out, "  samples timed out (%d ms): %d\n", SampleTimeoutMs, failures);

    const double toServer = Summarise(next.Last).P99;
    const double toPanels = std::max(Summarise(title.Last).P99, Summarise(volume.Last).P99);
    std::fprintf(Out,
            "goal p99 < %.0f ms both ways: panel->server p99 %.3f ms, "
            "server->all panels p99 %.3f ms: %s\n",
            GoalMs, toServer, toPanels, toServer < GoalMs && toPanels < GoalMs ? "met" : "NOT met");
    std::fflush(Out);
    return 0;
}

int RunInProcess(const TBenchOptions &options)
{
    Rig rig({ u"/Mac="_s + QString::fromLatin1(P) }, BridgeSettings(options));
    ApplyWindowOptions(options, rig.form);
    if (!rig.Connect()) {
        std::fprintf(stderr, "the bridge did not connect to the fake server\n");
        return 1;
    }
    for (int i = 0; i < options.Panels; ++i) {
        rig.AddPanel();
        if (!rig.greeted) {
            std::fprintf(stderr, "panel %d was not greeted\n", i);
            return 1;
        }
    }
    TEcho echo;
    if (!echo.Start(0)) {
        std::fprintf(stderr, "echo pair did not connect\n");
        return 1;
    }
    return Measure(options, rig.server, rig.panels, echo,
            "one process: server, bridge and panels share one event loop");
}

// --split, the child: fake server, panels and echo client. Tells the parent its
// server port on standard output ("slim <port>"), then waits for the bridge.
int RunPeers(const TBenchOptions &options)
{
    FakeSlimServer server;
    TellServerPort(server.Port());
    if (!WaitForBridge(server))
        return 1;
    std::vector<std::unique_ptr<FakePanel>> panels;
    if (!AddPanels(panels, options.Panels, options.PeerPanelPort)) {
        std::fprintf(stderr, "peers: a panel did not connect\n");
        return 1;
    }
    TEcho echo;
    if (!echo.Start(options.PeerEchoPort)) {
        std::fprintf(stderr, "peers: echo pair did not connect\n");
        return 1;
    }
    return Measure(options, server, panels, echo,
            "two processes: bridge alone; server, panels and echo client in another");
}

// --split, the parent: the bridge (and the echo server) alone in this process.
int RunSplit(const TBenchOptions &options)
{
    const quint16 panelPort = PickFreePort();
    QTcpServer echoServer;
    if (panelPort == 0 || !echoServer.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "no free port\n");
        return 1;
    }
    QObject::connect(&echoServer, &QTcpServer::newConnection, &echoServer, [&echoServer] {
        TEcho::Accept(echoServer);
    });

    TChild peers;
    std::unique_ptr<TMainForm> form;
    peers.OnLine = [&](const QByteArray &line) {
        const quint16 serverPort = ServerPortIn(line);
        if (form || serverPort == 0)
            return false;
        form = StartBridge(options,
                ServerAt(serverPort) + QStringList{ u"/Mac="_s + QString::fromLatin1(P) },
                BridgeSettings(options, panelPort));
        return true;
    };
    QStringList args{ u"--peers"_s, QString::number(panelPort), u"--echo"_s,
        QString::number(echoServer.serverPort()), u"--samples"_s, QString::number(options.Samples),
        u"--panels"_s, QString::number(options.Panels) };
    if (options.ShowLog)
        args << u"--show-log"_s;
    peers.StartAgain(args + options.WindowArgs());
    const int status = peers.Wait(1);
    form.reset();
    return status;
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
        else if (args.Is(u"--panels", &value))
            options.Panels = std::max(1, value.toInt());
        else if (args.Is(u"--echo", &value))
            options.PeerEchoPort = quint16(value.toUInt());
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
    if (options.Split)
        return RunSplit(options);
    return RunInProcess(options);
}
