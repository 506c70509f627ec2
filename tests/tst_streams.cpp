// Streams: a URL the server plays instead of a file (recording 25), a live
// station whose titles change while it plays, and a stream that cannot be
// opened. First against a fake server that sends the recorded lines and
// answers as the real one did, then end to end with the simulated server.

#include <QSignalSpy>
#include <QTest>

#include "bridge/Bridge.h"
#include "bridge/NowPlaying.h"
#include "bridge/Rooms.h"
#include "support/LogReader.h"
#include "support/Rig.h"
#include "tools/simserver/SimOptions.h"
#include "tools/simserver/SimPlayer.h"
#include "tools/simserver/SimServer.h"

class TestStreams : public QObject
{
    Q_OBJECT
private slots:
    void streamOpening_data();
    void streamOpening();
    void liveTitleChange();
    void followedMidStream_data();
    void followedMidStream();
    void seekingOnStreams_data();
    void seekingOnStreams();
    void streamThatFails_data();
    void streamThatFails();
    void simulatedStation();
    void simulatedRecordedStream();
};

namespace {

const QByteArray P = "02%3A00%3A00%3A00%3A00%3A01"_ba;

// Recording 25: a tone played by its URL, and the file playing before it.
const QByteArray ToneUrl = "http%3A%2F%2F127.0.0.1%3A28433%2Fx.mp3"_ba;
const QByteArray ToneOpen = P + " playlist open " + ToneUrl;
const QByteArray ToneTitle = "Test%20Tone%20by%20Stream%20Artist"_ba;
const QByteArray FileOpen = P
        + " playlist open "
          "file%3A%2F%2F%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-A-Tokyo-100%2F01-Prlude.flac";
// A live station with in-stream titles ("Artist - Title"), as the real server
// plays one: it tells the station's first title before it announces the song.
const QByteArray LiveUrl = "http%3A%2F%2F127.0.0.1%3A28433%2Flive"_ba;
const QByteArray LiveOpen = P + " playlist open " + LiveUrl;

// What the server answers about the player.
struct PlayerState
{
    QByteArray title = "Pr%C3%A9lude"_ba;
    QByteArray currentTitle = "Pr%C3%A9lude"_ba;
    QByteArray artist;
    QByteArray album;
    QByteArray duration = "20"_ba;
    QByteArray index = "0"_ba;
    QByteArray mode = "play"_ba;
    QByteArray time = "0"_ba;
    QByteArray remote = "0"_ba;
};

} // namespace

Q_DECLARE_METATYPE(PlayerState)

namespace {

// The stream of recording 25 (30 s, no artist in the answers).
PlayerState Tone(const QByteArray &time)
{
    return { ToneTitle, ToneTitle, {}, {}, "30.0844375"_ba, "0"_ba, "play"_ba, time, "1"_ba };
}

// The live station: "title ?" and "artist ?" give the halves of its title.
PlayerState Live(int song, const QByteArray &time)
{
    const QByteArray number = QByteArray::number(song);
    return { "Song%20"_ba + number, "Radio%20Artist%20-%20Song%20"_ba + number, "Radio%20Artist"_ba,
        {}, "0"_ba, "0"_ba, "play"_ba, time, "1"_ba };
}

struct StreamRig : Rig
{
    explicit StreamRig(const TBridgeSettings &settings = TestSettings())
        : Rig({ u"/Mac="_s + QString::fromLatin1(P) }, settings)
    {
        server.OnLine = [this](const QByteArray &line) {
            if (line.startsWith("marker ")) {
                // Comes back behind the answers to everything sent before it.
                server.SendLine(P + " mixer volume " + line.mid(7));
                return;
            }
            if (line.startsWith(P + " time +") || line.startsWith(P + " time -")) {
                // A step on a stream with a length: echoed, and the stream
                // restarts where it lands.
                const QByteArray step = line.mid(P.size() + 6);
                state.time = QByteArray::number(state.time.toDouble() + step.toDouble());
                furthest = qMax(furthest, state.time.toDouble());
                server.SendLine(P + " time " + (step.startsWith('+') ? "%2B" + step.mid(1) : step));
                for (const QByteArray &restart : std::as_const(restartLines))
                    server.SendLine(restart);
                return;
            }
            if (!line.startsWith(P + ' ') || !line.endsWith(" ?"))
                return;
            const QByteArray query = line.mid(P.size() + 1).chopped(2);
            const QByteArray value = query == "title" ? state.title
                    : query == "current_title"        ? state.currentTitle
                    : query == "artist"               ? state.artist
                    : query == "album"                ? state.album
                    : query == "duration"             ? state.duration
                    : query == "playlist index"       ? state.index
                    : query == "mode"                 ? state.mode
                    : query == "time"                 ? state.time
                    : query == "remote"               ? state.remote
                                                      : QByteArray();
            // An empty value: the word alone, as the server answers "artist".
            server.SendLine(P + ' ' + query + (value.isEmpty() ? QByteArray() : ' ' + value));
        };
    }
    bool Start()
    {
        if (!Connect())
            return false;
        panel = &AddPanel();
        return panel->IsConnected();
    }
    TNowPlaying &Mirror() { return *form.Bridge().Rooms().Mirror(P); }
    QByteArray Last(const QByteArray &prefix) const
    {
        for (qsizetype i = panel->Lines.size() - 1; i >= 0; --i) {
            if (panel->Lines.at(i).startsWith(prefix))
                return panel->Lines.at(i);
        }
        return {};
    }
    // Sends the lines, then waits until the bridge has handled them and
    // everything it asked meanwhile has been answered (a marker goes out
    // behind its queries and comes back behind their answers).
    void Replay(const QList<QByteArray> &lines)
    {
        const QString last =
                lines.isEmpty() ? QString() : u"Rx: "_s + QString::fromLatin1(lines.last());
        const qsizetype before = LogMessages(form).count(last);
        for (const QByteArray &line : lines)
            server.SendLine(line);
        if (!lines.isEmpty())
            QTRY_VERIFY(LogMessages(form).count(last) > before);
        Settle();
    }
    void Settle()
    {
        const QByteArray level = QByteArray::number(++markers + 100);
        form.SendCommand("marker "_ba + level);
        panel->WaitForLine("SetVolume| "_ba + level);
    }
    // The bridge's lines to the server from index from on, the markers left out.
    QList<QByteArray> Sent(qsizetype from = 0) const
    {
        QList<QByteArray> lines = Rig::Sent(from);
        lines.removeIf([](const QByteArray &line) {
            return line.startsWith("marker ");
        });
        return lines;
    }
    PlayerState state;
    QList<QByteArray> restartLines; // what the server sends after a step
    FakePanel *panel = nullptr;
    int markers = 0;
    double furthest = 0; // the furthest position a step reached
};

// The panel's lines from index from on that start with prefix.
QList<QByteArray> Starting(const QList<QByteArray> &lines, const QByteArray &prefix)
{
    QList<QByteArray> out;
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            out.append(line);
    }
    return out;
}

// TrackInfo lines that show a position past a zero duration.
QList<QByteArray> ClockPastZero(const QList<QByteArray> &lines)
{
    QList<QByteArray> out;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('|');
        if (line.startsWith("TrackInfo|") && fields.value(3).trimmed().toInt() == 0
                && fields.value(2).trimmed().toInt() != 0)
            out.append(line);
    }
    return out;
}

// The lines of a live station's opening on the real server.
QList<QByteArray> LiveOpening()
{
    return { P + " playlist play " + LiveUrl + "  ", P + " playlist jump 0  0 ",
        P + " playlist load_done", LiveOpen, LiveOpen,
        P + " playlist newsong Radio%20Artist%20-%20Song%201", P + " playlist newsong  0" };
}

// Recording 25 as the listening connection heard it.
QList<QByteArray> ToneOpening()
{
    return { P + " playlist play " + ToneUrl + "  ", P + " playlist jump 0  0 ",
        P + " playlist load_done", P + " prefset server currentSong 0", ToneOpen, ToneOpen,
        P + " playlist newsong  0", P + " playlist newsong  0" };
}

TBridgeSettings QuickSteps()
{
    TBridgeSettings settings = TestSettings();
    settings.SeekIntervalMs = 50;
    return settings;
}

} // namespace

void TestStreams::streamOpening_data()
{
    QTest::addColumn<QList<QByteArray>>("lines"); // from the server, in order
    QTest::addColumn<PlayerState>("state"); // its answers meanwhile
    QTest::addColumn<QByteArray>("text"); // the panel's last TrackText
    QTest::addColumn<QByteArray>("info"); // and its last TrackInfo
    QTest::addColumn<QByteArray>("titleQuery"); // asked for the title; the other one is not

    using L = QList<QByteArray>;
    // Announced twice with an empty title, a second apart: one round of
    // queries, the stream's own title.
    QTest::newRow("recording 25") << ToneOpening() << Tone("6.62956623840332"_ba)
                                  << "TrackText| Test Tone by Stream Artist| | | SqueezeBox| "_ba
                                  << "TrackInfo| 1| 6000| 30000| "_ba
                                  << " current_title ?"_ba;
    // A URL played before comes with the title its tags gave.
    QTest::newRow("played before")
            << L{ ToneOpen, ToneOpen, P + " playlist newsong Test%20Tone 0" } << Tone("0.2"_ba)
            << "TrackText| Test Tone by Stream Artist| | | SqueezeBox| "_ba
            << "TrackInfo| 1| 0| 30000| "_ba
            << " current_title ?"_ba;
    // The real server with a station that sends titles: its first title comes
    // before the song is announced; no length, so no position.
    QTest::newRow("live station")
            << LiveOpening() << Live(1, "2.59627920341492"_ba)
            << "TrackText| Radio Artist - Song 1| Radio Artist| | SqueezeBox| "_ba
            << "TrackInfo| 1| 0| 0| "_ba
            << " current_title ?"_ba;
    // The simulated server's station: its name until a title comes.
    PlayerState station{ "morvane-fm"_ba, "morvane-fm"_ba, {}, {}, "0"_ba, "0"_ba, "play"_ba,
        "0.4"_ba, "1"_ba };
    const QByteArray stationUrl = "http%3A%2F%2Fradio.example%2Fmorvane-fm"_ba;
    QTest::newRow("simulated station") << L{ P + " playlist play " + stationUrl + "  ",
        P + " playlist jump 0  0 ", P + " playlist load_done", P + " prefset server currentSong 0",
        P + " playlist open " + stationUrl, P + " playlist open " + stationUrl,
        P + " playlist newsong  0", P + " playlist newsong  0" }
                                       << station << "TrackText| morvane-fm| | | SqueezeBox| "_ba
                                       << "TrackInfo| 1| 0| 0| "_ba
                                       << " current_title ?"_ba;
    // A file: the queries of every change of track, as they were.
    PlayerState file;
    file.title = "%C3%98resund"_ba;
    file.currentTitle = "%C3%98resund%20by%20Caf%C3%A9"_ba;
    file.index = "11"_ba;
    file.time = "0.2"_ba;
    QTest::newRow("file") << L{ FileOpen, FileOpen, P + " playlist newsong %C3%98resund 11" }
                          << file << "TrackText| \xD8resund| | | SqueezeBox| "_ba
                          << "TrackInfo| 1| 0| 20000| "_ba
                          << " title ?"_ba;
}

void TestStreams::streamOpening()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(PlayerState, state);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, info);
    QFETCH(QByteArray, titleQuery);
    StreamRig rig;
    QVERIFY(rig.Start());
    // A file plays first.
    rig.Replay({ FileOpen, FileOpen, P + " playlist newsong Pr%C3%A9lude 0" });
    QCOMPARE(rig.Last("TrackText|"), "TrackText| Pr\xE9lude| | | SqueezeBox| "_ba);

    const qsizetype shown = rig.panel->Count();
    const qsizetype asked = rig.server.Received.size();
    rig.state = state;
    rig.Replay(lines);
    QCOMPARE(rig.Last("TrackText|"), text);
    QCOMPARE(rig.Last("TrackInfo|"), info);

    // One round of queries for the new song, however often it is announced.
    const QList<QByteArray> sent = rig.Sent(asked);
    const QByteArray otherTitleQuery =
            titleQuery == " title ?" ? " current_title ?"_ba : " title ?"_ba;
    QCOMPARE(sent.count(P + " duration ?"), 1);
    QCOMPARE(sent.count(P + " playlist index ?"), 1);
    QVERIFY2(sent.contains(P + titleQuery), sent.join('\n').constData());
    QCOMPARE(sent.count(P + otherTitleQuery), 0);
    QCOMPARE(sent.count(P + " remote ?"), 0);
    // Never a blank title in between, and no position without a length.
    const QList<QByteArray> panelLines = rig.panel->LinesFrom(shown);
    QCOMPARE(Starting(panelLines, "TrackText| | "_ba), QList<QByteArray>{});
    QCOMPARE(ClockPastZero(panelLines), QList<QByteArray>{});
}

void TestStreams::liveTitleChange()
{
    StreamRig rig;
    QVERIFY(rig.Start());
    rig.state = Live(1, "2.6"_ba);
    rig.Replay(LiveOpening());
    QCOMPARE(rig.Last("TrackText|"),
            "TrackText| Radio Artist - Song 1| Radio Artist| | SqueezeBox| "_ba);
    QVERIFY(rig.Mirror().Remote());
    QVERIFY(rig.Mirror().Live());

    // The station tells its next title: shown as told; only the artist and
    // album, which the server takes from the title, are asked again.
    rig.state = Live(2, "12.1"_ba);
    rig.state.artist = "Other%20Artist"_ba;
    const qsizetype shown = rig.panel->Count();
    const qsizetype asked = rig.server.Received.size();
    rig.Replay({ P + " playlist newsong Other%20Artist%20-%20Song%202" });
    QCOMPARE(rig.Last("TrackText|"),
            "TrackText| Other Artist - Song 2| Other Artist| | SqueezeBox| "_ba);
    QCOMPARE(rig.Sent(asked), (QList<QByteArray>{ P + " artist ?", P + " album ?" }));
    QCOMPARE(Starting(rig.panel->LinesFrom(shown), "TrackInfo|"_ba), QList<QByteArray>{});
}

void TestStreams::followedMidStream_data()
{
    QTest::addColumn<QByteArray>("remote"); // the answer to "remote ?"
    QTest::addColumn<QList<QByteArray>>("asked"); // after the round's answers
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<qint32>("elapsed");

    using L = QList<QByteArray>;
    QTest::newRow("station") << "remote 1"_ba << L{ P + " current_title ?" }
                             << "Radio Artist - Song 1"_ba << 0;
    QTest::newRow("file") << "remote 0"_ba << L{} << "Song 1"_ba << 42000;
    QTest::newRow("nothing queued") << "remote"_ba << L{} << "Song 1"_ba << 42000;
}

void TestStreams::followedMidStream()
{
    // A room opened for a player that is playing already asks whether it
    // plays a stream, before its position.
    QFETCH(QByteArray, remote);
    QFETCH(QList<QByteArray>, asked);
    QFETCH(QByteArray, title);
    QFETCH(qint32, elapsed);
    TNowPlaying mirror(P);
    QList<QByteArray> sent;
    connect(&mirror, &TNowPlaying::Query, &mirror, [&sent](const QByteArray &line) {
        sent.append(line);
    });
    const auto feed = [&mirror](const QByteArray &line) {
        QByteArray rest = line;
        QByteArray token;
        mirror.HandleLine(rest, token);
    };
    mirror.AskAboutPlayer();
    QVERIFY(sent.contains(P + " remote ?"));
    QCOMPARE(sent.indexOf(P + " remote ?"), sent.indexOf(P + " time ?") - 1);

    sent.clear();
    for (const QByteArray &answer :
            { "listen 1"_ba, "mode play"_ba, "mixer volume 50"_ba, "playlist shuffle 0"_ba,
                    "playlist repeat 0"_ba, "title Song%201"_ba, "artist Radio%20Artist"_ba,
                    "album"_ba, "duration 0"_ba, "playlist index 0"_ba, remote, "time 42.5"_ba })
        feed(answer);
    QCOMPARE(sent, asked);
    // The answer to what was asked: the station's own title.
    if (!asked.isEmpty())
        feed("current_title Radio%20Artist%20-%20Song%201"_ba);
    QCOMPARE(mirror.Display().Title(), title);
    QCOMPARE(mirror.Display().Elapsed(), elapsed);
    QCOMPARE(mirror.Live(), elapsed == 0);
}

void TestStreams::seekingOnStreams_data()
{
    QTest::addColumn<QList<QByteArray>>("opening"); // how the song started
    QTest::addColumn<PlayerState>("state");
    QTest::addColumn<QByteArray>("press"); // held for a while, then released
    QTest::addColumn<QList<QByteArray>>("sent"); // what the bridge sent meanwhile, once each
    QTest::addColumn<QList<QByteArray>>("notSent");
    QTest::addColumn<double>("furthest"); // no step lands beyond this

    using L = QList<QByteArray>;
    const L steps{ P + " time +5", P + " time -5" };
    // A live station cannot seek: a seek starts it again. Nothing is sent.
    QTest::newRow("FF, live") << LiveOpening() << Live(1, "30"_ba) << "FF"_ba << L{}
                              << L{ P + " rate 4", P + " rate 1", P + " time +5" } << 0.0;
    QTest::newRow("FR, live") << LiveOpening() << Live(1, "30"_ba) << "FR"_ba << L{}
                              << L{ P + " rate -4", P + " rate 1", P + " time -5" } << 0.0;
    // A stream with a length seeks like a file, never closer than 12 s to
    // its end (past it the server skips to the next song).
    QTest::newRow("FF, stream with a length")
            << ToneOpening() << Tone("2"_ba) << "FF"_ba
            << L{ P + " rate 4", P + " time +5", P + " rate 1" } << L{} << 30.08 - 12;
    QTest::newRow("FR, stream with a length")
            << ToneOpening() << Tone("20"_ba) << "FR"_ba
            << L{ P + " rate -4", P + " time -5", P + " rate 1" } << L{} << 20.0;
    // A file whose length is not known: no step either way.
    PlayerState unknown;
    unknown.duration = "0"_ba;
    unknown.time = "30"_ba;
    QTest::newRow("FR, no length")
            << L{ FileOpen, FileOpen, P + " playlist newsong Pr%C3%A9lude 0" } << unknown << "FR"_ba
            << L{ P + " rate -4", P + " rate 1" } << steps << 30.0;
}

void TestStreams::seekingOnStreams()
{
    QFETCH(QList<QByteArray>, opening);
    QFETCH(PlayerState, state);
    QFETCH(QByteArray, press);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QList<QByteArray>, notSent);
    QFETCH(double, furthest);
    StreamRig rig(QuickSteps());
    QVERIFY(rig.Start());
    rig.state = state;
    // Each step restarts the stream, as on the real server.
    rig.restartLines = { ToneOpen, ToneOpen, P + " playlist newsong  0" };
    rig.Replay(opening);

    const qsizetype from = rig.server.Received.size();
    rig.panel->SendLine(press + "Press");
    // Held until a step has gone (if one may), then for ten steps' time.
    for (const QByteArray &step : sent) {
        if (step.contains(" time "))
            QVERIFY(QTest::qWaitFor([&] {
                return rig.Sent(from).contains(step);
            }));
    }
    QTest::qWait(10 * rig.form.Settings().SeekIntervalMs);
    rig.panel->SendLine(press + "Release");
    rig.Settle();
    const QList<QByteArray> lines = rig.Sent(from);
    for (const QByteArray &line : sent)
        QVERIFY2(lines.contains(line), lines.join('\n').constData());
    for (const QByteArray &line : notSent)
        QVERIFY2(!lines.contains(line), lines.join('\n').constData());
    if (sent.isEmpty())
        QCOMPARE(lines, QList<QByteArray>{});
    QVERIFY2(rig.furthest <= furthest, QByteArray::number(rig.furthest).constData());
}

void TestStreams::streamThatFails_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("mode"); // "mode ?" answered afterwards
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QByteArray>("logged");

    using L = QList<QByteArray>;
    const QByteArray broken = "http%3A%2F%2Fbroken.invalid%2Fstream"_ba;
    // The simulated server: the station's host is not found.
    QTest::newRow("host not found")
            << L{ P + " playlist play " + broken + "  ", P + " playlist stop",
                   P + " playlist jump 0  0 ", P + " playlist load_done",
                   P + " prefset server currentSong 0",
                   P + " playlist cant_open " + broken
                           + " Couldn't%20resolve%20IP%20address%20for%3A%20broken.invalid" }
            << "stop"_ba
            << "TrackText| Cannot play: Couldn't resolve IP address for: broken.invalid| | | "
               "SqueezeBox| "_ba
            << "TrackInfo| 0| 0| 0| "_ba
            << "Player 02:00:00:00:00:01 cannot play http://broken.invalid/stream: Couldn't "
               "resolve IP address for: broken.invalid"_ba;
    // The real server, nobody listening at the URL: it fails at once.
    const QByteArray gone = "http%3A%2F%2F127.0.0.1%3A28999%2Fgone.mp3"_ba;
    const QByteArray refused =
            "Connect%20timed%20out%3A%20Transport%20endpoint%20is%20not%20connected"_ba;
    const QByteArray refusedText = "TrackText| Cannot play: Connect timed out: Transport "
                                   "endpoint is not connected| | | SqueezeBox| "_ba;
    const QByteArray refusedLog = "Player 02:00:00:00:00:01 cannot play "
                                  "http://127.0.0.1:28999/gone.mp3: Connect timed out: Transport "
                                  "endpoint is not connected"_ba;
    QTest::newRow("refused") << L{ P + " playlist play " + gone + "  ", P + " playlist stop",
        P + " playlist jump 0  0 ", P + " playlist load_done",
        P + " playlist cant_open " + gone + ' ' + refused }
                             << "stop"_ba << refusedText << "TrackInfo| 0| 0| 0| "_ba << refusedLog;
    // Played on a stopped player: the failure follows the command's echo.
    QTest::newRow("refused, stopped before")
            << L{ P + " stop", P + " playlist stop", P + " playlist play " + gone + "  ",
                   P + " playlist cant_open " + gone + ' ' + refused }
            << "stop"_ba << refusedText << "TrackInfo| 0| 0| 0| "_ba << refusedLog;
    QTest::newRow("no reason") << L{ P + " playlist jump 0  0 ",
        P + " playlist cant_open http%3A%2F%2Fgone.invalid%2F%C3%A9" }
                               << "stop"_ba
                               << "TrackText| Cannot play: http://gone.invalid/\xE9| | | "
                                  "SqueezeBox| "_ba
                               << "TrackInfo| 0| 0| 0| "_ba
                               << "Player 02:00:00:00:00:01 cannot play "
                                  "http://gone.invalid/\xC3\xA9"_ba;
    // The real server opens the next song ahead of time; when that fails it
    // opens the one after, and the song heard plays on.
    QTest::newRow("next song fails")
            << L{ FileOpen, FileOpen, P + " playlist newsong Pr%C3%A9lude 0",
                   P + " playlist cant_open " + gone + ' ' + refused, FileOpen, FileOpen }
            << "play"_ba
            << "TrackText| Pr\xE9lude| | | SqueezeBox| "_ba
            << "TrackInfo| 1| 0| 20000| "_ba
            << "Player 02:00:00:00:00:01 cannot play http://127.0.0.1:28999/gone.mp3: Connect "
               "timed out: Transport endpoint is not connected"_ba;
}

void TestStreams::streamThatFails()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, info);
    QFETCH(QByteArray, logged);
    TBridgeSettings settings = TestSettings();
    settings.StopCheckMs = 100;
    StreamRig rig(settings);
    QVERIFY(rig.Start());
    // A stream played before: the failure must not look like the same song.
    rig.state = Tone("3"_ba);
    rig.Replay(ToneOpening());
    QSignalSpy log(&rig.Mirror(), &TNowPlaying::Logged);

    rig.state = PlayerState{};
    rig.state.mode = mode;
    rig.Replay(lines);
    QCOMPARE(rig.Last("TrackText|"), text);
    QCOMPARE(rig.Last("TrackInfo|"), info);
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).at(0).toByteArray(), logged);
    // The stop check of a stop that came with it confirms what is shown.
    QTest::qWait(2 * settings.StopCheckMs);
    rig.Settle();
    QCOMPARE(rig.Last("TrackInfo|"), info);

    // Nothing stuck: the same stream again is asked about and shown.
    rig.state = Tone("0.5"_ba);
    const qsizetype asked = rig.server.Received.size();
    rig.Replay({ ToneOpen, ToneOpen, P + " playlist newsong  0" });
    QCOMPARE(rig.Last("TrackText|"), "TrackText| Test Tone by Stream Artist| | | SqueezeBox| "_ba);
    QCOMPARE(rig.Last("TrackInfo|"), "TrackInfo| 1| 0| 30000| "_ba);
    QCOMPARE(rig.Sent(asked).count(P + " duration ?"), 1);
}

namespace {

// The simulated server in this process, the bridge following its player, and
// a panel.
struct SimRig
{
    explicit SimRig(const TSimOptions &options)
        : server(options)
    {
    }
    bool Start()
    {
        if (!server.Listen())
            return false;
        settings = TestSettings();
        form = std::make_unique<TMainForm>(QStringList{ u"/SlimIP=127.0.0.1"_s,
                                                   u"/SlimPort="_s + QString::number(server.Port()),
                                                   u"/Mac="_s + QString::fromLatin1(P) },
                settings);
        form->show();
        form->ConnectTimerTimer();
        return QTest::qWaitFor(
                       [this] {
                           return form->Link().IsPolling();
                       },
                       10000)
                && QTest::qWaitFor(
                        [this] {
                            return panel.ConnectTo(settings.PanelPort, 500);
                        },
                        10000)
                && panel.WaitForLine("Art| 0| "_ba);
    }
    // The bridge's lines to the server since log line from, as logged.
    QStringList SentSince(qsizetype from) const
    {
        QStringList sent;
        for (const QString &line : LogMessages(*form).mid(from)) {
            if (line.startsWith(u"Tx: "_s))
                sent.append(line.mid(4));
        }
        return sent;
    }
    TSimServer server;
    TBridgeSettings settings;
    std::unique_ptr<TMainForm> form;
    FakePanel panel;
};

TSimOptions SimOptions()
{
    TSimOptions options;
    options.Port = 0;
    options.Quiet = true;
    return options;
}

} // namespace

void TestStreams::simulatedStation()
{
    TSimOptions options = SimOptions();
    options.Timing.Speed = 4; // the titles, and the failure, come four times as fast
    options.Timing.StreamTitleSeconds = 2;
    SimRig rig(options);
    QVERIFY(rig.Start());

    // The station: its name, then each title it tells; no position.
    qsizetype shown = rig.panel.Count();
    qsizetype logged = LogMessages(*rig.form).size();
    rig.form->SendCommand(P + " playlist play http://radio.example/morvane-fm");
    QVERIFY(rig.panel.WaitForLine("TrackText| morvane-fm| | | SqueezeBox| "_ba, shown));
    QVERIFY(rig.panel.WaitForLine("TrackText| morvane-fm: Song 1| | | SqueezeBox| "_ba, shown));
    QVERIFY(rig.panel.WaitForLine("TrackText| morvane-fm: Song 2| | | SqueezeBox| "_ba, shown));
    const QStringList sent = rig.SentSince(logged);
    QCOMPARE(sent.count(QString::fromLatin1(P + " duration ?")), 1);
    QCOMPARE(sent.count(QString::fromLatin1(P + " title ?")), 0);
    QCOMPARE(rig.form->Display().Duration(), 0);
    QCOMPARE(rig.form->Display().PlayState(), TDisplayState::Playing);
    QCOMPARE(ClockPastZero(rig.panel.LinesFrom(shown)), QList<QByteArray>{});

    // Fast-forward held: nothing goes to the station.
    logged = LogMessages(*rig.form).size();
    rig.panel.SendLine("FFPress"_ba);
    QTest::qWait(3 * rig.settings.SeekIntervalMs);
    rig.panel.SendLine("FFRelease"_ba);
    rig.panel.SendLine("FRPress"_ba);
    QTest::qWait(3 * rig.settings.SeekIntervalMs);
    rig.panel.SendLine("FRRelease"_ba);
    QVERIFY(rig.panel.WaitForLine("ButtonState| 4095| "_ba, rig.panel.Count() - 1));
    for (const QString &line : rig.SentSince(logged))
        QVERIFY2(!line.contains(u" time -"_s) && !line.contains(u" time +"_s)
                        && !line.contains(u" rate "_s),
                qPrintable(line));
    QCOMPARE(rig.server.Player(0)->Position(), 0);

    // A station that cannot be found: said in the log and on the panel.
    QSignalSpy log(rig.form->Bridge().Rooms().Mirror(P), &TNowPlaying::Logged);
    shown = rig.panel.Count();
    rig.form->SendCommand(P + " playlist play http://broken.invalid/stream");
    QVERIFY(rig.panel.WaitForLine("TrackText| Cannot play: Couldn't resolve IP address for: "
                                  "broken.invalid| | | SqueezeBox| "_ba,
            shown));
    QTRY_COMPARE(rig.form->Display().PlayState(), TDisplayState::Stopped);
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).at(0).toByteArray(),
            "Player 02:00:00:00:00:01 cannot play http://broken.invalid/stream: Couldn't resolve "
            "IP address for: broken.invalid"_ba);

    // And the station again: playing, with its titles.
    shown = rig.panel.Count();
    rig.form->SendCommand(P + " playlist play http://radio.example/morvane-fm");
    QVERIFY(rig.panel.WaitForLine("TrackText| morvane-fm| | | SqueezeBox| "_ba, shown));
    QTRY_COMPARE(rig.form->Display().PlayState(), TDisplayState::Playing);
}

void TestStreams::simulatedRecordedStream()
{
    // The stream of recording 25, played on the simulated server: its own
    // title, its length; fast-forward steps through it and stops 12 s short
    // of its end, where the server would move on.
    SimRig rig(SimOptions());
    QVERIFY(rig.Start());
    const qsizetype shown = rig.panel.Count();
    rig.form->SendCommand(P + " playlist play http://127.0.0.1:28433/x.mp3");
    QVERIFY(rig.panel.WaitForLine(
            "TrackText| Test Tone by Stream Artist| | | SqueezeBox| "_ba, shown));
    QTRY_COMPARE(rig.form->Display().Duration(), 30000);
    TSimPlayer *player = rig.server.Player(0);
    QTRY_VERIFY(player->Elapsed() > 1);

    // Each step shows as a jump of the player's position: where it lands is
    // noted (the stream plays on after the last one while the button is held).
    double last = player->Elapsed();
    double landed = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, &watch, [&] {
        const double now = player->Elapsed();
        if (now > last + 2.5)
            landed = qMax(landed, now);
        last = now;
    });
    watch.start(10);
    rig.panel.SendLine("FFPress"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(landed > 10, 10000);
    QTest::qWait(2000);
    rig.panel.SendLine("FFRelease"_ba);
    QTest::qWait(300);
    watch.stop();
    QVERIFY2(landed <= 30.08 - 12 + 0.5, QByteArray::number(landed).constData());
    QCOMPARE(player->Position(), 0);
    QCOMPARE(rig.form->Display().Title(), "Test Tone by Stream Artist"_ba);
}

QTEST_MAIN(TestStreams)
#include "tst_streams.moc"
