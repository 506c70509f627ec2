// Against a server that behaves like the recorded real one: notifications
// replayed from the recordings, queries answered from the player's state as
// the recordings show, and what the panels end up showing checked.

#include <QTest>

#include "support/LogReader.h"
#include "support/Rig.h"

class TestInterop : public QObject
{
    Q_OBJECT
private slots:
    void trackChangeShownWhenHeard();
    void seeksEndAtThePlayersPosition();
    void pauseAndResumeShown();
    void foreignVolumeSteps();
    void fastForwardStepsWhileHeld();
    void fastForwardStopsShortOfTheEnd();
    void fastForwardWaitsForThePosition();
    void rewindStepsBack();
    void trackChangesShowNoFalseState_data();
    void trackChangesShowNoFalseState();
    void realStopIsShown();
    void newPanelAsksForThePosition();
};

namespace {

const QByteArray P = "02%3A00%3A00%3A00%3A00%3A01"_ba;
const QByteArray OpenNext = P
        + " playlist open "
          "file%3A%2F%2F%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-A-Tokyo-100%2F12-resund.flac";
const QByteArray OpenSame = P
        + " playlist open "
          "file%3A%2F%2F%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-A-Tokyo-100%2F01-Prlude.flac";

// The player as the server reports it when asked.
struct PlayerState
{
    QByteArray title = "Pr%C3%A9lude"_ba;
    QByteArray artist = "Caf%C3%A9%20M%C3%BCller%20%26%20%C3%98rsted%20%CE%A9"_ba;
    QByteArray album = "Side%20A%3A%20Tokyo%2F%E6%97%A5%E6%9C%AC%20100%25"_ba;
    QByteArray duration = "20"_ba;
    QByteArray index = "0"_ba;
    QByteArray mode = "play"_ba;
    QByteArray time = "0"_ba;
};

struct InteropRig : Rig
{
    explicit InteropRig(const TBridgeSettings &settings = TestSettings())
        : Rig({ u"/Mac="_s + QString::fromLatin1(P) }, settings)
    {
        server.OnLine = [this](const QByteArray &line) {
            if (line.startsWith("marker ")) {
                // Sent by the test through the bridge: comes back as a line
                // the panels show, after every answer sent before it.
                server.SendLine(P + " mixer volume " + line.mid(7));
                return;
            }
            if (line.startsWith(P + " time +") || line.startsWith(P + " time -")) {
                // A step: echoed to every listener as the server writes it,
                // and the player moves; the stream restarts on the same song.
                const QByteArray step = line.mid(P.size() + 6);
                state.time = QByteArray::number(state.time.toDouble() + step.toDouble());
                furthest = qMax(furthest, state.time.toDouble());
                server.SendLine(P + " time " + (step.startsWith('+') ? "%2B" + step.mid(1) : step));
                if (restartsOnSeek) {
                    server.SendLine(OpenSame);
                    server.SendLine(OpenSame);
                    server.SendLine(P + " playlist newsong " + state.title + ' ' + state.index);
                }
                return;
            }
            if (line == P + " time ?" && timeAnswerDelayMs > 0) {
                QTimer::singleShot(timeAnswerDelayMs, &server, [this] {
                    server.SendLine(P + " time " + state.time);
                });
                return;
            }
            if (!line.startsWith(P + ' ') || !line.endsWith(" ?"))
                return;
            const QByteArray query = line.mid(P.size() + 1).chopped(2);
            const QByteArray value = query == "title" ? state.title
                    : query == "artist"               ? state.artist
                    : query == "album"                ? state.album
                    : query == "duration"             ? state.duration
                    : query == "playlist index"       ? state.index
                    : query == "mode"                 ? state.mode
                    : query == "time"                 ? state.time
                                                      : QByteArray();
            server.SendLine(P + ' ' + query + ' ' + value);
        };
    }
    bool Start()
    {
        if (!Connect())
            return false;
        panel = &AddPanel();
        return true;
    }
    // The last line of the panel that starts with prefix.
    QByteArray Last(const QByteArray &prefix) const
    {
        for (qsizetype i = panel->Lines.size() - 1; i >= 0; --i) {
            if (panel->Lines.at(i).startsWith(prefix))
                return panel->Lines.at(i);
        }
        return {};
    }
    // Sends the lines, then waits until the bridge has handled them and
    // everything it asked meanwhile has been answered: once the last line is
    // handled, a marker goes out behind the bridge's queries and comes back
    // behind their answers.
    void Replay(const QList<QByteArray> &lines)
    {
        const QString last =
                lines.isEmpty() ? QString() : u"Rx: "_s + QString::fromLatin1(lines.last());
        const qsizetype before = LogMessages(form).count(last);
        for (const QByteArray &line : lines)
            server.SendLine(line);
        if (!lines.isEmpty())
            QTRY_VERIFY(LogMessages(form).count(last) > before);
        const QByteArray level = QByteArray::number(++markers + 100);
        form.SendCommand("marker "_ba + level);
        panel->WaitForLine("SetVolume| "_ba + level);
    }
    // The bridge's lines to the server from index from on, the test's markers left out.
    QList<QByteArray> Sent(qsizetype from = 0) const
    {
        QList<QByteArray> lines = Rig::Sent(from);
        lines.removeIf([](const QByteArray &line) {
            return line.startsWith("marker ");
        });
        return lines;
    }
    // Waits until the bridge has sent at least count lines equal to line
    // since index from.
    bool WaitForSent(qsizetype from, const QByteArray &line, qsizetype count = 1)
    {
        return QTest::qWaitFor([&] {
            return Sent(from).count(line) >= count;
        });
    }
    PlayerState state;
    FakePanel *panel = nullptr;
    int markers = 0;
    bool restartsOnSeek = false; // open, open, newsong after each step, as the server does
    int timeAnswerDelayMs = 0; // "time ?" answered this much later
    double furthest = 0; // the furthest position a step reached
};

// Fast-forward and rewind step every 50 ms instead of every half second.
TBridgeSettings QuickSteps()
{
    TBridgeSettings settings = TestSettings();
    settings.SeekIntervalMs = 50;
    return settings;
}

// The panel's TrackInfo lines from index from on, as (state, elapsed).
QList<std::pair<int, int>> TrackInfos(const FakePanel &panel, qsizetype from)
{
    QList<std::pair<int, int>> infos;
    for (const QByteArray &line : panel.LinesFrom(from)) {
        const QList<QByteArray> fields = line.split('|');
        if (line.startsWith("TrackInfo|") && fields.size() >= 3)
            infos.append({ fields.at(1).trimmed().toInt(), fields.at(2).trimmed().toInt() });
    }
    return infos;
}

} // namespace

void TestInterop::trackChangeShownWhenHeard()
{
    InteropRig rig;
    QVERIFY(rig.Start());
    rig.state.time = "12.3"_ba;
    rig.Replay({ P + " playlist newsong Pr%C3%A9lude 0" });
    QCOMPARE(rig.Last("TrackText|"),
            "TrackText| Pr\xE9lude| Caf\xE9 M\xFCller & \xD8rsted ?| Side A: Tokyo/?? 100%| SqueezeBox| "_ba);
    QCOMPARE(rig.Last("TrackInfo|"), "TrackInfo| 1| 12000| 20000| "_ba);

    // The next track starts streaming ten seconds before the end; the old one
    // is still heard: nothing changes on the panels, nothing is asked.
    qsizetype shown = rig.panel->Count();
    qsizetype asked = rig.server.Received.size();
    rig.Replay({ OpenNext, OpenNext });
    QCOMPARE(rig.panel->LinesFrom(shown).size(), 1); // the end marker only
    QCOMPARE(rig.Sent(asked), QList<QByteArray>{});

    // Ten seconds later it is heard: the panels follow.
    rig.state = PlayerState{};
    rig.state.title = "%C3%98resund"_ba;
    rig.state.index = "11"_ba;
    rig.state.time = "0.2"_ba;
    const qsizetype from = rig.server.Received.size();
    rig.Replay({ P + " playlist newsong %C3%98resund 11" });
    QCOMPARE(rig.Last("TrackText|"),
            "TrackText| \xD8resund| Caf\xE9 M\xFCller & \xD8rsted ?| Side A: Tokyo/?? 100%| SqueezeBox| "_ba);
    QCOMPARE(rig.Last("TrackInfo|"), "TrackInfo| 1| 0| 20000| "_ba);
    QCOMPARE(rig.Sent(from).mid(0, 7),
            (QList<QByteArray>{ P + " title ?", P + " artist ?", P + " album ?", P + " duration ?",
                    P + " playlist index ?", P + " mode ?", P + " time ?" }));
}

void TestInterop::seeksEndAtThePlayersPosition()
{
    InteropRig rig;
    QVERIFY(rig.Start());
    // An absolute seek, echoed, then the stream restarts on the same song.
    rig.state.time = "8.02"_ba;
    rig.Replay({ P + " time 8", OpenSame, OpenSame, P + " playlist newsong Pr%C3%A9lude 0" });
    QCOMPARE(rig.Last("TrackInfo|"), "TrackInfo| 1| 8000| 20000| "_ba);

    // Relative seeks are echoed as steps; they are not positions.
    rig.state.time = "4.36"_ba;
    rig.Replay({ P + " time -5", OpenSame, OpenSame, P + " playlist newsong Pr%C3%A9lude 0" });
    QCOMPARE(rig.Last("TrackInfo|"), "TrackInfo| 1| 4000| 20000| "_ba);
    rig.state.time = "11.2"_ba;
    rig.Replay({ P + " time %2B5", OpenSame, OpenSame, P + " playlist newsong Pr%C3%A9lude 0" });
    QCOMPARE(rig.Last("TrackInfo|"), "TrackInfo| 1| 11000| 20000| "_ba);

    for (const QByteArray &line : rig.panel->Lines) {
        if (line.startsWith("TrackInfo|"))
            QVERIFY2(!line.split('|').at(2).trimmed().startsWith('-'), line.constData());
    }
}

void TestInterop::pauseAndResumeShown()
{
    InteropRig rig;
    QVERIFY(rig.Start());
    rig.state.time = "8.57658515167236"_ba;
    rig.Replay({ P + " time 8.57658515167236" });

    rig.state.mode = "pause"_ba;
    rig.state.time = "9.11268894767761"_ba;
    rig.Replay({ P + " pause   ", P + " playlist pause 1",
            P + " menustatus ARRAY(0x55a1fdb0c118) add " + P });
    QCOMPARE(rig.Last("TrackInfo|"), "TrackInfo| 2| 9000| 0| "_ba);

    rig.state.mode = "play"_ba;
    rig.Replay({ P + " play ", P + " playlist pause 0",
            P + " menustatus ARRAY(0x55a1fdd1a680) add " + P });
    QCOMPARE(rig.Last("TrackInfo|"), "TrackInfo| 1| 9000| 0| "_ba);
}

void TestInterop::foreignVolumeSteps()
{
    InteropRig rig;
    QVERIFY(rig.Start());
    const qsizetype from = rig.panel->Count();
    rig.server.SendLine(P + " mixer volume %2B5"_ba);
    rig.server.SendLine(P + " prefset server volume 55"_ba);
    rig.server.SendLine(P + " mixer volume -10"_ba);
    rig.server.SendLine(P + " prefset server volume 45"_ba);
    rig.server.SendLine(P + " mixer muting toggle"_ba);
    rig.server.SendLine(P + " prefset server mute 1"_ba);
    rig.server.SendLine(P + " prefset server volume -45"_ba); // muted
    rig.server.SendLine(P + " prefset server volume 45"_ba); // unchanged: nothing
    rig.server.SendLine(P + " mixer volume 45"_ba); // nothing either
    rig.server.SendLine(P + " title End"_ba);
    QVERIFY(rig.panel->WaitForLine("TrackText| End| | | SqueezeBox| "_ba, from));
    QCOMPARE(rig.panel->LinesFrom(from),
            (QList<QByteArray>{ "SetVolume| 55"_ba, "SetVolume| 45"_ba,
                    "TrackText| End| | | SqueezeBox| "_ba }));
    QCOMPARE(rig.form.Display().Volume(), 45);
}

void TestInterop::fastForwardStepsWhileHeld()
{
    InteropRig rig(QuickSteps());
    rig.state.duration = "300"_ba;
    rig.state.time = "30.5"_ba;
    QVERIFY(rig.Start());
    rig.Replay({ P + " duration 300", P + " time 30.5" });
    const qsizetype from = rig.server.Received.size();
    rig.panel->SendLine("FFPress"_ba);
    QVERIFY(rig.WaitForSent(from, P + " time +5", 3));
    rig.panel->SendLine("FFRelease"_ba);
    QVERIFY(rig.WaitForSent(from, P + " rate 1"));
    QTRY_COMPARE(rig.Sent(from).last(), P + " time ?");

    // rate 4, the position asked, steps of 5 s, then rate 1 and the position.
    QList<QByteArray> sent;
    for (const QByteArray &line : rig.Sent(from)) {
        if (line != P + " time ?" || sent.isEmpty() || sent.last() != line)
            sent.append(line);
    }
    QCOMPARE(sent.first(), P + " rate 4");
    QCOMPARE(sent.at(1), P + " time ?");
    const qsizetype release = sent.indexOf(P + " rate 1");
    QVERIFY(release > 0);
    QCOMPARE(sent.mid(release), (QList<QByteArray>{ P + " rate 1", P + " time ?" }));
    const QList<QByteArray> steps = sent.mid(2, release - 2);
    QVERIFY2(steps.count(P + " time +5") >= 3, sent.join('\n').constData());
    for (const QByteArray &line : steps)
        QVERIFY(line == P + " time +5" || line == P + " time ?");
    // Nothing more after the release (a few step intervals go by).
    const qsizetype count = rig.server.Received.size();
    QTest::qWait(4 * rig.form.Settings().SeekIntervalMs);
    QCOMPARE(rig.server.Received.size(), count);
}

void TestInterop::fastForwardStopsShortOfTheEnd()
{
    InteropRig rig(QuickSteps());
    rig.state.time = "12"_ba; // of 20 s: another step would leave under 10 s
    QVERIFY(rig.Start());
    rig.Replay({ P + " duration 20", P + " time 12" });
    const qsizetype from = rig.server.Received.size();
    rig.panel->SendLine("FFPress"_ba);
    QTest::qWait(5 * rig.form.Settings().SeekIntervalMs); // steps would have gone
    rig.panel->SendLine("FFRelease"_ba);
    QTRY_VERIFY(rig.server.Received.contains(P + " rate 1"));
    QVERIFY(!rig.Sent(from).contains(P + " time +5"));
}

void TestInterop::fastForwardWaitsForThePosition()
{
    // Every step restarts the stream (open, open, newsong of the same song),
    // and the position comes back a little later. A step taken before it
    // arrives would start from a position the player no longer has; one that
    // leaves ten seconds or less makes the server move on to the next song.
    InteropRig rig(QuickSteps());
    rig.state.duration = "40"_ba;
    rig.state.time = "10"_ba;
    rig.restartsOnSeek = true;
    rig.timeAnswerDelayMs = 3 * rig.form.Settings().SeekIntervalMs;
    QVERIFY(rig.Start());
    rig.Replay({ P + " duration 40", P + " playlist newsong Pr%C3%A9lude 0" });
    QTRY_VERIFY(rig.form.Display().Elapsed() == 10000);
    rig.panel->SendLine("FFPress"_ba);
    // Held until the steps have gone as far as they may, and then some more.
    QTRY_VERIFY(rig.furthest >= 25);
    QTest::qWait(8 * rig.form.Settings().SeekIntervalMs);
    rig.panel->SendLine("FFRelease"_ba);
    QTRY_VERIFY(rig.server.Received.contains(P + " rate 1"));
    QVERIFY2(rig.furthest >= 20, QByteArray::number(rig.furthest).constData());
    QVERIFY2(rig.furthest <= 40 - 12, QByteArray::number(rig.furthest).constData());
}

void TestInterop::trackChangesShowNoFalseState_data()
{
    QTest::addColumn<QList<QByteArray>>("lines"); // what the server sends, in order
    QTest::addColumn<QByteArray>("startMode"); // the player before the change

    const QByteArray open = P
            + " playlist open "
              "file%3A%2F%2F%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-A-Tokyo-100%2F06-Left-Right."
              "flac";
    const QByteArray newsong = P + " playlist newsong Left%20%7C%20Right 5";
    using L = QList<QByteArray>;
    QTest::newRow("next") << L{ P + " playlist index %2B1   ", P + " playlist stop", open, open,
        P + " prefset server currentSong 5", newsong }
                          << "play"_ba;
    QTest::newRow("previous") << L{ P + " playlist index -1   ", P + " playlist stop", open, open,
        P + " prefset server currentSong 5", newsong }
                              << "play"_ba;
    QTest::newRow("jump") << L{ P + " playlist index 5   ", P + " playlist stop", open, open,
        P + " prefset server currentSong 5", newsong }
                          << "play"_ba;
    QTest::newRow("play from stopped")
            << L{ P + " play ", P + " playlist jump 5   ", open, open, newsong } << "stop"_ba;
    QTest::newRow("end of a track") << L{ open, open, newsong } << "play"_ba;
    QTest::newRow("loaded") << L{ P + " playlistcontrol cmd%3Aload artist_id%3A24 count%3A25",
        P + " playlist loadtracks listRef ARRAY(0x55a4d7e57f38)   index%3A0",
        P + " playlist jump    ", open, open, P + " prefset server currentSong 0", newsong }
                            << "play"_ba;
}

void TestInterop::trackChangesShowNoFalseState()
{
    // Recorded from a real server: every change of track comes with lines that
    // do not mean a stop or a new position. The panels show neither a stop
    // nor a zero time for the song still playing, and the bridge asks about
    // the new track once.
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, startMode);
    TBridgeSettings settings = TestSettings();
    settings.StopCheckMs = 300;
    InteropRig rig(settings);
    QVERIFY(rig.Start());
    rig.state.mode = startMode;
    rig.state.time = "12.5"_ba;
    rig.Replay({ P + " playlist newsong Pr%C3%A9lude 0" });

    const qsizetype shown = rig.panel->Count();
    const qsizetype asked = rig.server.Received.size();
    rig.state = PlayerState{};
    rig.state.title = "Left%20%7C%20Right"_ba;
    rig.state.index = "5"_ba;
    rig.state.time = "0.103349201202393"_ba;
    rig.Replay(lines);
    QTest::qWait(400); // longer than the stop check

    QList<std::pair<int, int>> infos = TrackInfos(*rig.panel, shown);
    QVERIFY(!infos.isEmpty());
    if (startMode == "stop") {
        // Stopped until the new song is heard, then playing.
        while (!infos.isEmpty() && infos.first().first == 0)
            infos.removeFirst();
    }
    for (const auto &[state, elapsed] : infos)
        QVERIFY2(state == 1, rig.panel->LinesFrom(shown).join('\n').constData());
    QCOMPARE(infos.last(), (std::pair<int, int>{ 1, 0 }));
    QCOMPARE(rig.Sent(asked).count(P + " title ?"), 1);
    QCOMPARE(rig.Sent(asked).count(P + " mode ?"), 1);
    QVERIFY(rig.panel->LinesFrom(shown).contains(
            "TrackText| Left \xA6 Right| Caf\xE9 M\xFCller & \xD8rsted ?| Side A: Tokyo/?? 100%| SqueezeBox| "_ba));
}

void TestInterop::realStopIsShown()
{
    TBridgeSettings settings = TestSettings();
    settings.StopCheckMs = 200;
    InteropRig rig(settings);
    QVERIFY(rig.Start());
    rig.Replay({ P + " playlist newsong Pr%C3%A9lude 0" });
    QCOMPARE(rig.Last("TrackInfo|"), "TrackInfo| 1| 0| 20000| "_ba);

    // The end of the playlist: "playlist stop" alone, and no new song.
    rig.state.mode = "stop"_ba;
    const qsizetype asked = rig.server.Received.size();
    rig.Replay({ P + " playlist stop" });
    QTRY_COMPARE(rig.Last("TrackInfo|"), "TrackInfo| 0| 0| 20000| "_ba);
    QCOMPARE(rig.Sent(asked), QList<QByteArray>{ P + " mode ?" });

    // A stop asked for by anyone is echoed: shown at once.
    rig.Replay({ P + " playlist newsong Pr%C3%A9lude 0" });
    rig.state.mode = "play"_ba;
    const qsizetype shown = rig.panel->Count();
    rig.Replay({ P + " stop", P + " playlist stop",
            P + " menustatus ARRAY(0x55a4d7f10cb0) add " + P });
    QCOMPARE(TrackInfos(*rig.panel, shown).first().first, 0);
}

void TestInterop::newPanelAsksForThePosition()
{
    // A panel greeted mid-track starts its clock from the last position heard,
    // which may be long ago: the bridge asks, and every panel gets the answer.
    InteropRig rig;
    rig.state.time = "3"_ba;
    QVERIFY(rig.Start());
    rig.Replay({ P + " playlist newsong Pr%C3%A9lude 0" });
    QCOMPARE(rig.Last("TrackInfo|"), "TrackInfo| 1| 3000| 20000| "_ba);
    rig.state.time = "18.2"_ba;
    const qsizetype asked = rig.server.Received.size();
    FakePanel &second = rig.AddPanel();
    QVERIFY(second.WaitForLine("TrackInfo| 1| 18000| 20000| "_ba));
    QVERIFY(rig.panel->WaitForLine("TrackInfo| 1| 18000| 20000| "_ba));
    QCOMPARE(rig.Sent(asked), QList<QByteArray>{ P + " time ?" });
}

void TestInterop::rewindStepsBack()
{
    InteropRig rig(QuickSteps());
    rig.state.time = "100"_ba;
    QVERIFY(rig.Start());
    const qsizetype from = rig.server.Received.size();
    rig.panel->SendLine("FRPress"_ba);
    QVERIFY(rig.WaitForSent(from, P + " time -5"));
    rig.panel->SendLine("FRRelease"_ba);
    QTRY_VERIFY(rig.server.Received.contains(P + " rate 1"));
    const QList<QByteArray> sent = rig.Sent(from);
    QCOMPARE(sent.first(), P + " rate -4");
    QVERIFY(sent.contains(P + " time -5"));
    QVERIFY(sent.indexOf(P + " time -5") < sent.indexOf(P + " rate 1"));
}

QTEST_MAIN(TestInterop)
#include "tst_interop.moc"
