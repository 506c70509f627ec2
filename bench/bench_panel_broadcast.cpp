// Broadcast cost of the panel service: 50 panels connected over loopback (in this
// process), 10,000 Set operations. Prints the broadcast lines delivered per second
// and the main thread's time per broadcast (the Set call itself).
#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "panel/Client.h"
#include "support/FakePanel.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int Panels = 50;
constexpr int Operations = 10000;
// Let the panels read now and then, as a real event loop would between server lines.
constexpr int OperationsPerTurn = 20;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<TClient> client = StartedPanelService();
    if (!client) {
        std::fprintf(stderr, "no free port for the panel service\n");
        return 1;
    }
    client->SetDisplayFlags(16383);
    client->Display().SetList({ "Playlist"_ba, "Artist"_ba, "Album"_ba, "Genre"_ba });

    std::vector<std::unique_ptr<FakePanel>> panels;
    for (int i = 0; i < Panels; ++i) {
        panels.push_back(std::make_unique<FakePanel>());
        if (!panels.back()->ConnectTo(client->Port())
                || !panels.back()->WaitForLine("Art| 0| "_ba)) {
            std::fprintf(stderr, "panel %d did not connect\n", i);
            return 1;
        }
        panels.back()->Clear();
    }

    QElapsedTimer total;
    QElapsedTimer inSet;
    qint64 setNs = 0;
    total.start();
    for (int i = 0; i < Operations; ++i) {
        inSet.start();
        switch (i % 4) {
        case 0:
            client->Display().SetElapsed(i * 1000);
            break;
        case 1:
            client->Display().SetTitle("Track number "_ba + QByteArray::number(i));
            break;
        case 2:
            client->Display().SetVolume(i % 101);
            break;
        default:
            client->Display().SetButtonState(i % 2 ? 3903 : 4095);
            break;
        }
        setNs += inSet.nsecsElapsed();
        if (i % OperationsPerTurn == OperationsPerTurn - 1)
            QCoreApplication::processEvents();
    }
    // Until every panel has every line.
    for (const auto &panel : panels) {
        if (!panel->WaitForLines(Operations, 60000)) {
            std::fprintf(stderr, "a panel got %lld of %d lines\n",
                    static_cast<long long>(panel->Count()), Operations);
            return 1;
        }
    }
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    const double lines = double(Panels) * Operations;

    std::printf(
            "panels: %d, Set operations: %d, lines delivered: %.0f\n", Panels, Operations, lines);
    std::printf("wall time: %.3f s (senders and panels share this one thread)\n", seconds);
    std::printf("broadcast lines per second (delivered to panels): %.0f\n", lines / seconds);
    std::printf("main thread time per broadcast (Set call, %d panels): %.2f us\n", Panels,
            double(setNs) / Operations / 1000.0);
    std::printf("main thread time per line written: %.3f us\n", double(setNs) / lines / 1000.0);
    return 0;
}
