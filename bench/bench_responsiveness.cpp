// Figures that tests only bound loosely, printed here:
// - how late a 50 ms timer of the window's thread fires while the bridge waits
//   on a music server that has gone silent and a panel presses buttons;
// - how fast the simulated server's time runs at --speed 20 (track seconds
//   per wall-clock second).
//
//   bench_responsiveness [--samples N]
#include <algorithm>

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include "BenchSupport.h"
#include "support/Rig.h"
#include "tools/simserver/SimPlayer.h"
#include "tools/simserver/SimServer.h"

using namespace Qt::StringLiterals;

namespace {

const QByteArray P = "02%3A00%3A00%3A00%3A00%3A01"_ba;

// The late ticks of a 50 ms timer, in ms, with a silent server and a panel
// pressing Volume meanwhile.
std::vector<double> TimerLateness(int samples)
{
    std::vector<double> late;
    Rig rig({ u"/Mac="_s + QString::fromLatin1(P) });
    if (!rig.Connect())
        return late;
    FakePanel &panel = rig.AddPanel();
    for (int i = 0; i < samples; ++i) {
        panel.SendLine("Volume "_ba + QByteArray::number(i % 100));
        QElapsedTimer clock;
        clock.start();
        bool ticked = false;
        QTimer::singleShot(50, &rig.form, [&ticked] {
            ticked = true;
        });
        (void)QTest::qWaitFor([&ticked] {
            return ticked;
        });
        late.push_back(double(clock.elapsed()) - 50.0);
    }
    return late;
}

// Track seconds per wall-clock second at speed 20.
double SimulatedSpeed()
{
    TSimOptions options;
    options.Port = 0;
    options.Quiet = true;
    options.Timing.Speed = 20;
    options.Autoplay = true;
    TSimServer server(options);
    if (!server.Listen())
        return 0;
    TSimPlayer *player = server.Player(0);
    (void)QTest::qWaitFor([player] {
        return player->Elapsed() > 1;
    });
    const double startTrack = player->Elapsed();
    QElapsedTimer wall;
    wall.start();
    (void)QTest::qWaitFor([player, startTrack] {
        return player->Elapsed() >= startTrack + 10;
    });
    return (player->Elapsed() - startTrack) / (double(wall.elapsed()) / 1000.0);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int samples = 50;
    Bench::TArgs args(QCoreApplication::arguments());
    while (args.Next()) {
        QString value;
        if (args.Is(u"--samples", &value)) {
            samples = qMax(1, value.toInt());
        } else {
            std::fprintf(stderr, "usage: bench_responsiveness [--samples N]\n");
            return 2;
        }
    }
    Bench::SetUpOutput(false);
    std::fprintf(Bench::Out, "# bench_responsiveness; load %s\n", Bench::LoadAverage().constData());
    const Bench::TSummary late = Bench::Summarise(TimerLateness(samples));
    std::fprintf(Bench::Out,
            "50 ms timer with a silent server: %d samples, late by median %.1f ms, p99 %.1f "
            "ms, max %.1f ms\n",
            late.Count, late.Median, late.P99, late.Max);
    std::fprintf(Bench::Out, "simulated server at --speed 20: %.1f track seconds per second\n",
            SimulatedSpeed());
    return 0;
}
