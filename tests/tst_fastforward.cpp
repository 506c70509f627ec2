// Holding fast-forward against the simulated server with the real server's
// timing: a seek that leaves about ten seconds or less makes it move on to the
// next song by itself, and its answers come a varying while after each step.

#include <QTest>
#include <QTimer>

#include "support/FakePanel.h"
#include "support/Rig.h"
#include "tools/simserver/SimOptions.h"
#include "tools/simserver/SimPlayer.h"
#include "tools/simserver/SimServer.h"

class TestFastForward : public QObject
{
    Q_OBJECT
private slots:
    void holdingNeverLeavesTheSong_data();
    void holdingNeverLeavesTheSong();
};

void TestFastForward::holdingNeverLeavesTheSong_data()
{
    // Seeds whose timing once made a step land in the last ten seconds.
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : { 4u, 7u, 9u, 10u })
        QTest::newRow(qPrintable(u"seed %1"_s.arg(seed))) << seed;
}

void TestFastForward::holdingNeverLeavesTheSong()
{
    QFETCH(quint32, seed);
    TSimOptions options;
    options.Port = 0;
    options.Quiet = true;
    options.Timing = TPlayerTiming::Realistic(seed);
    options.Library.TrackSeconds = 40;
    options.Autoplay = true;
    TSimServer server(options);
    QVERIFY(server.Listen());

    TBridgeSettings settings = TestSettings();
    TMainForm form(
            { u"/SlimIP=127.0.0.1"_s, u"/SlimPort="_s + QString::number(server.Port()) }, settings);
    form.show();
    form.ConnectTimerTimer();
    QTRY_VERIFY_WITH_TIMEOUT(form.Link().IsUp(), 10000);
    FakePanel panel;
    QTRY_VERIFY_WITH_TIMEOUT(panel.ConnectTo(settings.PanelPort, 500), 15000);
    QVERIFY(panel.WaitForLine("Art| 0| "_ba, 0, 5000));
    TSimPlayer *player = server.Player(0);
    QTRY_VERIFY_WITH_TIMEOUT(player->Elapsed() > 2 && form.Display().Duration() == 40000, 15000);

    // Hold 4 s, wait 1.5 s: still the same song, and no step went closer to
    // its end than 12 s. Each step shows as a jump of the player's position;
    // where it lands is noted (the song plays on after the last one, for as
    // long as the button is held, however long the steps took).
    const int start = player->Position();
    double last = player->Elapsed();
    double landed = 0;
    int steps = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, &watch, [&] {
        const double now = player->Elapsed();
        if (now > last + 2.5) {
            ++steps;
            landed = qMax(landed, now);
        }
        last = now;
    });
    watch.start(10);
    panel.SendLine("FFPress"_ba);
    QTest::qWait(4000);
    panel.SendLine("FFRelease"_ba);
    QTest::qWait(1500);
    watch.stop();
    QCOMPARE(player->Position(), start);
    QVERIFY2(steps >= 2, qPrintable(QString::number(steps)));
    QVERIFY2(player->Elapsed() > 10, qPrintable(QString::number(player->Elapsed())));
    QVERIFY2(landed <= 40 - 12 + 0.5, qPrintable(QString::number(landed)));
}

QTEST_MAIN(TestFastForward)
#include "tst_fastforward.moc"
