// Panels that all connect in the same instant (a power cut ends and every wall
// panel comes back at once): how many the panel service greets, and how soon.
// With the listen backlog of 15, Linux completes some handshakes only on the
// panel's side (SYN cookies, the last packet dropped while the accept queue is
// full): those panels wait for a greeting that never comes. Panels that come in
// waves are all served (tst_faults).
//   bench_panel_burst [panels]   (default 200)
#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include "panel/Client.h"
#include "support/FakePanel.h"

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? qMax(1, atoi(argv[1])) : 200;
    std::unique_ptr<TClient> client = StartedPanelService();
    if (!client) {
        std::fprintf(stderr, "no free port for the panel service\n");
        return 1;
    }
    std::vector<std::unique_ptr<FakePanel>> panels;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        panels.push_back(std::make_unique<FakePanel>());
        panels.back()->StartConnect(client->Port());
    }
    qint64 allAt = -1;
    (void)QTest::qWaitFor(
            [&] {
                if (client->ClientCount() == count && allAt < 0)
                    allAt = clock.elapsed();
                return allAt >= 0;
            },
            10000);
    int greeted = 0;
    for (const auto &panel : panels)
        greeted += panel->Lines.contains("Art| 0| "_ba) ? 1 : 0;
    std::printf("%d panels connecting at once: %d greeted within 10 s (%d counted)", count, greeted,
            client->ClientCount());
    if (allAt >= 0)
        std::printf(", all of them after %lld ms\n", allAt);
    else
        std::printf("; the others wait for a greeting that does not come (listen backlog 15)\n");
    return 0;
}
