// Players found and followed, and the panel's buttons driving the player, over
// real sockets: fake music server, the bridge, fake panels.

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "support/LogReader.h"
#include "support/Rig.h"

// Drives the bridge between a fake music server and fake panels, all held by a Rig, and checks
// both directions: server lines against what the panels show, and panel commands against what the
// server receives. A test notes the length of rig.server.Received or panel.Count() before it acts
// and compares what came after that point. Because lines travel over sockets, several tests send a
// known last line and wait for it, which shows that whatever came before it has been handled.
class TestPlayers : public QObject
{
    Q_OBJECT
private slots:
    void discoveryAndSelection();
    void playerCountCases_data();
    void playerCountCases();
    void handChangeOfComboSelects();
    void nowPlaying_data();
    void nowPlaying();
    void buttons_data();
    void buttons();
    void playAlternatesFromFirstPress();
    void linesReachPanelsWithoutWaitingForThePoll();
    void pinnedPlayerWhateverTheOrder_data();
    void pinnedPlayerWhateverTheOrder();
    void oddPlayerNamesStayInTheirPlace();
    void playerBoxFollowsTheServer();
};

namespace {

// The id as the server writes it, with the colon escaped as %3A. Panels and the player box show
// such an id as aa:01.
const QByteArray P = "aa%3A01"_ba;

// Builds the fifteen lines that selecting a player sends, in their order. "mode ?" is in the list
// twice because it is asked twice; tests compare whole lists, so both the order and the repeat
// count.
const QList<QByteArray> SelectionQueries(const QByteArray &id)
{
    QList<QByteArray> out;
    for (const char *suffix :
            { " listen 1", " mixer muting 0", " mode ?", " mixer volume ?", " playlist shuffle ?",
                    " playlist repeat ?", " title ?", " artist ?", " album ?", " duration ?",
                    " playlist index ?", " mode ?", " remote ?", " time ?", " power ?" })
        out.append(id + suffix);
    return out;
}

// After the library, whether there are favourites and (with more than one
// player) which players play together.
const QList<QByteArray> LibraryQueries{ "playlists 0 0"_ba, "info total artists ?"_ba,
    "info total albums ?"_ba, "info total genres ?"_ba, "favorites items 0 1"_ba,
    "syncgroups ?"_ba };

} // namespace

void TestPlayers::discoveryAndSelection()
{
    Rig rig;
    // Plays the server's part by hand. The second id is held back until the first player's "time
    // ?" arrives, the fourteenth of its fifteen lines, so the second selection begins inside the
    // first.
    rig.server.OnLine = [&rig](const QByteArray &line) {
        if (line == "player count ?")
            rig.server.SendLine("player count 2"_ba);
        else if (line == "player id 0 ?")
            rig.server.SendLine("player id 0 aa%3A01"_ba);
        else if (line == "aa%3A01 time ?")
            // answered while the first selection pauses
            rig.server.SendLine("player id 1 bb%3A02"_ba);
    };
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    // Taken after the panel has joined, so that its greeting lines stay out of the menu checks
    // below.
    const qsizetype greeting = panel.Count();
    // 47 lines in all: the count and two ids (3), two names (2), two selections of 15 lines (30)
    // and two library rounds of 6 (12).
    QTRY_COMPARE_WITH_TIMEOUT(rig.server.Received.size(), 3 + 2 + 30 + 12, 10000);

    // With more than one player their names are asked too: panels offer them.
    QList<QByteArray> expected{ "player count ?"_ba, "player id 0 ?"_ba, "player id 1 ?"_ba,
        "player name 0 ?"_ba, "player name 1 ?"_ba };
    // The first player's fifteen lines stay together, although the second id is answered before
    // the last of them: the nested selection adds its lines behind them.
    expected += SelectionQueries("aa%3A01"_ba);
    expected += SelectionQueries("bb%3A02"_ba);
    expected += LibraryQueries; // the inner selection ends first ...
    expected += LibraryQueries; // ... then the outer one
    QCOMPARE(rig.Sent(), expected);

    // Nothing pins a player here, so the one listed last stays selected, even though the outer
    // selection finishes after the inner one.
    QCOMPARE(rig.form.PlayerId(), "bb%3A02"_ba);
    QCOMPARE(rig.form.Squeezeboxes->count(), 2);
    // Without names yet, each player shows its id as a person writes it; the
    // tooltip always has the id.
    QCOMPARE(rig.form.Squeezeboxes->currentText(), u"bb:02"_s);
    QCOMPARE(rig.form.Squeezeboxes->currentData().toByteArray(), "bb%3A02"_ba);
    QCOMPARE(rig.form.Squeezeboxes->toolTip(), u"bb:02"_s);
    QCOMPARE(rig.form.Browse().MenuState(), TMenuState::Top);

    // Each selection shows the top menu on the panels; with two players it
    // offers them as its fifth entry.
    QTRY_COMPARE(panel.LinesFrom(greeting).count("SetListItem| Genre"_ba), 2);
    // The first nine lines are the menu of the first selection alone; the second one's lines come
    // after them.
    const QList<QByteArray> menu = panel.LinesFrom(greeting).mid(0, 9);
    QCOMPARE(menu,
            (QList<QByteArray>{ "ClearList"_ba, "SetListItem| Playlist"_ba,
                    "SetListItem| Artist"_ba, "SetListItem| Album"_ba, "SetListItem| Genre"_ba,
                    "SetListItem| Players"_ba, "SetListItem| This room"_ba,
                    "ButtonState| 4095| "_ba, "TrackText| | | | SqueezeBox| "_ba }));
}

void TestPlayers::playerCountCases_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::newRow("none") << "player count 0"_ba << QList<QByteArray>{};
    QTest::newRow("negative") << "player count -3"_ba << QList<QByteArray>{};
    // With two players the ids are asked first and then the names. The counts of zero or below,
    // and the one that is no number, lead to no question at all.
    QTest::newRow("two") << "player count 2"_ba
                         << QList<QByteArray>{ "player id 0 ?"_ba, "player id 1 ?"_ba,
                                "player name 0 ?"_ba, "player name 1 ?"_ba };
    QTest::newRow("not a number") << "player count x"_ba << QList<QByteArray>{};
    QList<QByteArray> many;
    // The number of players asked for is capped at 256: a reply of 2147483647 gives 256 id
    // questions, 0 to 255, followed by 256 name questions.
    for (int i = 0; i < 256; ++i)
        many.append("player id "_ba + QByteArray::number(i) + " ?"_ba);
    for (int i = 0; i < 256; ++i)
        many.append("player name "_ba + QByteArray::number(i) + " ?"_ba);
    QTest::newRow("absurdly many") << "player count 2147483647"_ba << many;
    // An id line that ends after the index holds no id, so it must neither select a player nor add
    // one to the box.
    QTest::newRow("id without a space") << "player id 7"_ba << QList<QByteArray>{};
    QTest::newRow("other word") << "player name 0 Kitchen"_ba << QList<QByteArray>{};
}

void TestPlayers::playerCountCases()
{
    QFETCH(QByteArray, reply);
    QFETCH(QList<QByteArray>, sent);
    Rig rig;
    QVERIFY(rig.Connect());
    // Counted after Connect(), which leaves the bridge's own first lines out of the comparison.
    const qsizetype from = rig.server.Received.size();
    rig.server.SendLine(reply);
    // Lines from the server are handled in order, so once "end" is in the log the reply before it
    // has been dealt with.
    rig.server.SendLine("end"_ba);
    QTRY_VERIFY(LogHas(rig.form, u"Rx: end"_s));
    // Whatever the reply made the bridge send went out before this.
    rig.form.SendCommand("marker"_ba);
    // The marker closes the list of sent lines. Without it a row that expects nothing could pass
    // before a late question had arrived.
    QTRY_COMPARE(rig.server.Received.last(), "marker"_ba);
    QCOMPARE(rig.Sent(from), sent + QList<QByteArray>{ "marker"_ba });
    // The fake server answers none of the id questions here, so even the rows that ask for players
    // leave the box empty.
    QCOMPARE(rig.form.Squeezeboxes->count(), 0);
}

void TestPlayers::handChangeOfComboSelects()
{
    Rig rig;
    QVERIFY(rig.Connect());
    // The item's text is for people, while its data holds the id. The queries checked below use
    // cc%3A03, not "Cellar".
    rig.form.Squeezeboxes->addItem(u"Cellar"_s, "cc%3A03"_ba);
    const qsizetype from = rig.server.Received.size();
    // Picking an item by hand (the signal a user's pick raises).
    rig.form.Squeezeboxes->setCurrentIndex(rig.form.Squeezeboxes->findText(u"Cellar"_s));
    // setCurrentIndex() does not raise textActivated by itself, since that signal stands for a
    // pick by the user; so the test emits it.
    emit rig.form.Squeezeboxes->textActivated(u"Cellar"_s);
    // Fifteen selection lines and five library lines. The sixth, "syncgroups ?", is left out
    // because the server has not listed more than one player.
    QTRY_COMPARE_WITH_TIMEOUT(rig.server.Received.size(), from + 15 + 5, 5000);
    QCOMPARE(rig.Sent(from).mid(0, 15), SelectionQueries("cc%3A03"_ba));

    // An id typed in the box is taken as it is.
    const qsizetype typed = rig.server.Received.size();
    rig.form.Squeezeboxes->setEditText(u"dd%3A04"_s);
    // Setting the text from code does not raise the line edit's textEdited, so typing is imitated
    // by emitting it.
    emit rig.form.Squeezeboxes->lineEdit()->textEdited(u"dd%3A04"_s);
    QTRY_COMPARE_WITH_TIMEOUT(rig.server.Received.size(), typed + 15 + 5, 5000);
    QCOMPARE(rig.Sent(typed).mid(0, 15), SelectionQueries("dd%3A04"_ba));
}

// Each row gives one line about the player, the panel lines it must cause and the questions it
// must send back. An empty list is a check too: nowPlaying() compares whole lists, so an extra
// line fails the row.
void TestPlayers::nowPlaying_data()
{
    QTest::addColumn<QByteArray>("line"); // after the player id and a blank
    QTest::addColumn<QList<QByteArray>>("shown"); // panel lines, in order
    QTest::addColumn<QList<QByteArray>>("asked"); // server lines, in order
    using L = QList<QByteArray>;
    const L none;

    QTest::newRow("title") << "title AC%2FDC"_ba << L{ "TrackText| AC/DC| | | SqueezeBox| "_ba }
                           << none;
    // The server's text is UTF-8 with percent escapes, the panels' is Windows-1252: %C3%A9 is one
    // letter in two bytes and reaches the panel as the single byte E9.
    QTest::newRow("title to 1252")
            << "title Caf%C3%A9"_ba << L{ "TrackText| Caf\xE9| | | SqueezeBox| "_ba } << none;
    QTest::newRow("empty title") << "title "_ba << L{ "TrackText| | | | SqueezeBox| "_ba } << none;
    // The answers for an empty queue: the word alone empties the field.
    QTest::newRow("title alone") << "title"_ba << L{ "TrackText| | | | SqueezeBox| "_ba } << none;
    QTest::newRow("artist alone") << "artist"_ba << L{ "TrackText| | | | SqueezeBox| "_ba } << none;
    QTest::newRow("album alone") << "album"_ba << L{ "TrackText| | | | SqueezeBox| "_ba } << none;
    QTest::newRow("duration alone") << "duration"_ba << L{ "TrackInfo| 0| 0| 0| "_ba } << none;
    // Unlike the bare word, which sets the length to 0, the word with a blank and no number is
    // ignored.
    QTest::newRow("duration empty") << "duration "_ba << none << none;
    // The literal is split after \xF1 because the "a" that follows is a hex digit and would be
    // read as part of the escape.
    QTest::newRow("artist") << "artist Ma%C3%B1ana"_ba
                            << L{ "TrackText| | Ma\xF1"
                                  "ana| | SqueezeBox| "_ba }
                            << none;
    // %7C is the bar that separates fields on the panel line. It is replaced by the broken bar,
    // byte A6, so the album name stays one field.
    QTest::newRow("album") << "album Side%20B%20%7C%20Encore"_ba
                           << L{ "TrackText| | | Side B \xA6 Encore| SqueezeBox| "_ba } << none;
    // Seconds are cut to whole ones and then sent as milliseconds: 245.87 becomes 245 and then
    // 245000, not 245870 or 246000.
    QTest::newRow("duration") << "duration 245.87"_ba << L{ "TrackInfo| 0| 0| 245000| "_ba }
                              << none;
    QTest::newRow("duration whole")
            << "duration 245"_ba << L{ "TrackInfo| 0| 0| 245000| "_ba } << none;
    // 3000000 seconds are 3000000000 milliseconds, more than a signed 32-bit number holds; less
    // 4294967296 that gives -1294967296.
    QTest::newRow("duration wraps")
            << "duration 3000000"_ba << L{ "TrackInfo| 0| 0| -1294967296| "_ba } << none;
    QTest::newRow("duration bad") << "duration x"_ba << none << none;
    // The position is cut in the same way as the length: 12.9 gives 12000.
    QTest::newRow("time") << "time 12.9"_ba << L{ "TrackInfo| 0| 12000| 0| "_ba } << none;
    QTest::newRow("time 0") << "time 0"_ba << L{ "TrackInfo| 0| 0| 0| "_ba } << none;
    // The first field of TrackInfo is the play state: 1 for playing, 2 for paused, 0 for stopped.
    QTest::newRow("mode play") << "mode play"_ba << L{ "TrackInfo| 1| 0| 0| "_ba } << none;
    QTest::newRow("mode pause") << "mode pause"_ba << L{ "TrackInfo| 2| 0| 0| "_ba } << none;
    QTest::newRow("mode stop") << "mode stop"_ba << L{ "TrackInfo| 0| 0| 0| "_ba } << none;
    QTest::newRow("mode alone") << "mode"_ba << none << none;
    QTest::newRow("play") << "play"_ba << L{ "TrackInfo| 1| 0| 0| "_ba } << none;
    QTest::newRow("pause") << "pause"_ba << L{ "TrackInfo| 2| 0| 0| "_ba } << none;
    // Only the bare "pause" changes the state. With a number after it the line is ignored, while
    // "playlist pause 1" further down does count.
    QTest::newRow("pause 1") << "pause 1"_ba << none << none;
    // Comes with every jump while the player plays on: a new song follows, or
    // "mode ?" is asked a moment later.
    QTest::newRow("playlist stop") << "playlist stop"_ba << none << none;
    QTest::newRow("volume") << "mixer volume 40"_ba << L{ "SetVolume| 40"_ba } << none;
    // The volume is 0 at the start, and a report that repeats the known level is not passed to the
    // panels.
    QTest::newRow("volume unchanged") << "mixer volume 0"_ba << none << none;
    QTest::newRow("muting") << "mixer muting 0"_ba << none << none;
    QTest::newRow("volume bad") << "mixer volume x"_ba << none << none;
    // SetMode carries repeat first and shuffle second, so shuffle 1 fills the second field and
    // repeat 2, in the next row, the first.
    QTest::newRow("shuffle") << "playlist shuffle 1"_ba << L{ "SetMode| 0| 1| "_ba } << none;
    QTest::newRow("repeat") << "playlist repeat 2"_ba << L{ "SetMode| 2| 0| "_ba } << none;
    QTest::newRow("shuffle bad") << "playlist shuffle x"_ba << none << none;
    // A stream opened: also ten seconds before the end, while the old track plays.
    QTest::newRow("open") << "playlist open file%3A%2F%2F%2Fmusic%2F01.flac"_ba << none << none;
    // The title inside the line is not shown. The track's state, position and length go back to 0
    // at once, and seven questions fetch the new song's details.
    QTest::newRow("newsong") << "playlist newsong Pr%C3%A9lude 0"_ba
                             << L{ "TrackInfo| 0| 0| 0| "_ba }
                             << L{ P + " title ?", P + " artist ?", P + " album ?",
                                    P + " duration ?", P + " playlist index ?", P + " mode ?",
                                    P + " time ?" };
    // Without a file name this is not taken for an opened stream. It is treated like the other
    // playlist words, which just lead to asking the position again.
    QTest::newRow("open alone") << "playlist open"_ba << none << L{ P + " time ?" };
    QTest::newRow("jump") << "playlist jump    "_ba << none << none;
    QTest::newRow("other playlist word") << "playlist addtracks x"_ba << none << L{ P + " time ?" };
    QTest::newRow("paused") << "playlist pause 1"_ba << L{ "TrackInfo| 2| 0| 0| "_ba }
                            << L{ P + " time ?" };
    QTest::newRow("resumed") << "playlist pause 0"_ba << L{ "TrackInfo| 1| 0| 0| "_ba }
                             << L{ P + " time ?" };
    // %2B is a plus sign, so this is a step and not a position. The bridge does not add it up but
    // asks the player where it is now.
    QTest::newRow("relative seek") << "time %2B5"_ba << none << L{ P + " time ?" };
    // A step of the volume is ignored: taken as a level, -10 would be wrong.
    QTest::newRow("relative volume") << "mixer volume -10"_ba << none << none;
    QTest::newRow("volume elsewhere")
            << "prefset server volume 55"_ba << L{ "SetVolume| 55"_ba } << none;
    // A negative level is how a muted player is reported here, and the panels keep the volume they
    // show.
    QTest::newRow("muted elsewhere") << "prefset server volume -45"_ba << none << none;
    // %3F is a question mark: this is the server repeating a question, not an index.
    QTest::newRow("index echo") << "playlist index %3F"_ba << none << none;
    QTest::newRow("index, no song list shown") << "playlist index 3"_ba << none << none;
    QTest::newRow("unknown") << "menustatus ARRAY(0x5) add x"_ba << none << none;
}

void TestPlayers::nowPlaying()
{
    QFETCH(QByteArray, line);
    QFETCH(QList<QByteArray>, shown);
    QFETCH(QList<QByteArray>, asked);
    // The id is given as /Mac=, so the player is known without the server having to answer a
    // listing.
    Rig rig({ u"/Mac="_s + QString::fromLatin1(P) });
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    const qsizetype from = panel.Count();
    const qsizetype sentFrom = rig.server.Received.size();
    rig.server.SendLine(P + ' ' + line);
    // Another player's line changes nothing either.
    rig.server.SendLine("bb%3A02 title Other"_ba);
    // Level 77 is in none of the rows. It has to be new, because an unchanged volume sends no line
    // to the panels and the wait would fail.
    rig.server.SendLine(P + " mixer volume 77"_ba); // the end marker
    QVERIFY(panel.WaitForLine("SetVolume| 77"_ba, from));
    // Compares everything from the noted position up to the marker, so missing, extra and swapped
    // lines all fail.
    QCOMPARE(panel.LinesFrom(from), shown + QList<QByteArray>{ "SetVolume| 77"_ba });
    QCOMPARE(rig.Sent(sentFrom), asked);
}

void TestPlayers::buttons_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("shown"); // the line every panel gets first, if any

    // The first Play is sent as "pause"; playAlternatesFromFirstPress() follows what the later
    // ones send.
    QTest::newRow("Play") << "Play"_ba << P + " pause" << QByteArray();
    QTest::newRow("Stop") << "Stop"_ba << P + " stop" << QByteArray();
    QTest::newRow("Next") << "Next"_ba << P + " playlist index +1" << QByteArray();
    QTest::newRow("Prev") << "Prev"_ba << P + " playlist index -1" << QByteArray();
    // Winding works by rate: 4 while the button is held and 1 on release. The panels get
    // ButtonState 32 meanwhile and 4095 again afterwards.
    QTest::newRow("FFPress") << "FFPress"_ba << P + " rate 4"
                             << "ButtonState| 32| "_ba;
    QTest::newRow("FFRelease") << "FFRelease"_ba << P + " rate 1"
                               << "ButtonState| 4095| "_ba;
    QTest::newRow("FRPress") << "FRPress"_ba << P + " rate -4"
                             << "ButtonState| 16| "_ba;
    QTest::newRow("FRRelease") << "FRRelease"_ba << P + " rate 1"
                               << "ButtonState| 4095| "_ba;
    QTest::newRow("Repeat") << "Repeat 2"_ba << P + " playlist repeat 2"
                            << "SetMode| 2| 0| "_ba;
    QTest::newRow("Shuffle") << "Shuffle 1"_ba << P + " playlist shuffle 1"
                             << "SetMode| 0| 1| "_ba;
    QTest::newRow("Volume") << "Volume 50"_ba << P + " mixer volume 50"
                            << "SetVolume| 50"_ba;
    // A panel's command is passed on and shown even when the level is already 0, unlike the
    // player's own report in "volume unchanged".
    QTest::newRow("Volume 0") << "Volume 0"_ba << P + " mixer volume 0"
                              << "SetVolume| 0"_ba;
    // The level is not limited to 100: 150 goes both to the player and to the panels as it came.
    QTest::newRow("Volume out of range") << "Volume 150"_ba << P + " mixer volume 150"
                                         << "SetVolume| 150"_ba;
}

void TestPlayers::buttons()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, shown);
    Rig rig({ u"/Mac="_s + QString::fromLatin1(P) });
    QVERIFY(rig.Connect());
    FakePanel &pressing = rig.AddPanel();
    // A second panel that presses nothing shows that the effect of a button reaches the other
    // panels too.
    FakePanel &watching = rig.AddPanel();
    const qsizetype from = rig.server.Received.size();
    const qsizetype seen = watching.Count();
    pressing.SendLine(command);
    QTRY_VERIFY(rig.server.Received.size() > from);
    // Only the first line sent is checked, so a row says nothing about questions that may follow
    // it.
    QCOMPARE(rig.server.Received.at(from), sent);
    if (!shown.isEmpty()) {
        QVERIFY(watching.WaitForLine(shown, seen));
        // WaitForLine() accepts the line at any later place; this checks that it was the very
        // first one the watching panel got.
        QCOMPARE(watching.Lines.at(seen), shown);
    }
}

void TestPlayers::playAlternatesFromFirstPress()
{
    Rig rig({ u"/Mac="_s + QString::fromLatin1(P) });
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    const qsizetype from = rig.server.Received.size();
    // Play switches between "pause" and "play" by its own presses alone: the first sends pause,
    // the second play, the third pause again. Stop and Next in between do not move it.
    for (const QByteArray &command : { "Play"_ba, "Stop"_ba, "Play"_ba, "Next"_ba, "Play"_ba })
        panel.SendLine(command);
    // This travels on another connection than the presses, so it may be handled before or after
    // them. The expected list is the same in both cases.
    rig.server.SendLine(P + " play"_ba); // the player's own report changes nothing
    panel.SendLine("Play"_ba);
    QTRY_COMPARE(rig.server.Received.size(), from + 6);
    QCOMPARE(rig.Sent(from),
            (QList<QByteArray>{ P + " pause", P + " stop", P + " play", P + " playlist index +1",
                    P + " pause", P + " play" }));
}

void TestPlayers::linesReachPanelsWithoutWaitingForThePoll()
{
    // With the poll stopped, the socket's own signal still hands lines on.
    TBridgeSettings settings = TestSettings();
    settings.Link.PollMs = 60 * 60 * 1000; // active, never due
    Rig rig({ u"/Mac="_s + QString::fromLatin1(P) }, settings);
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    const qsizetype from = panel.Count();
    rig.server.SendLine(P + " title Now"_ba);
    // The two-second limit is far below the hour set for the poll, so the poll cannot be what
    // delivers the line.
    QVERIFY(panel.WaitForLine("TrackText| Now| | | SqueezeBox| "_ba, from, 2000));
}

namespace {

// A server with players, answering the listing; names as given (escaped).
void ServePlayers(Rig &rig, const QList<QByteArray> &ids, const QList<QByteArray> &names)
{
    // ids and names are copied into the handler because it runs long after this function has
    // returned. The rig is held by reference, and the handler is stored in that same rig.
    rig.server.OnLine = [&rig, ids, names](const QByteArray &line) {
        if (line == "player count ?") {
            rig.server.SendLine("player count "_ba + QByteArray::number(ids.size()));
            return;
        }
        // names may be longer or shorter than ids: extra names are not asked for, and value()
        // gives an empty one where a name is missing. Lines that match no question get no answer.
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const QByteArray index = QByteArray::number(i);
            if (line == "player id " + index + " ?")
                rig.server.SendLine("player id " + index + ' ' + ids.at(i));
            else if (line == "player name " + index + " ?")
                rig.server.SendLine("player name " + index + ' ' + names.value(i));
        }
    };
}

} // namespace

void TestPlayers::pinnedPlayerWhateverTheOrder_data()
{
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<QList<QByteArray>>("ids");
    QTest::addColumn<QByteArray>("chosen");
    using L = QList<QByteArray>;
    const L three{ "aa%3A01"_ba, "bb%3A02"_ba, "cc%3A03"_ba };
    // A pin may be the id as people write it, the escaped id, or the player's name in any letter
    // case; a pin that matches nothing falls back to the player listed last.
    QTest::newRow("id, listed first") << "aa:01"_ba << three << "aa%3A01"_ba;
    QTest::newRow("escaped id, in the middle") << "bb%3A02"_ba << three << "bb%3A02"_ba;
    QTest::newRow("name, any letter case") << "kitchen"_ba << three << "bb%3A02"_ba;
    QTest::newRow("not listed: the last one") << "Garage"_ba << three << "cc%3A03"_ba;
    QTest::newRow("one player, named") << "Living Room"_ba << L{ "aa%3A01"_ba } << "aa%3A01"_ba;
}

void TestPlayers::pinnedPlayerWhateverTheOrder()
{
    QFETCH(QByteArray, pin);
    QFETCH(QList<QByteArray>, ids);
    QFETCH(QByteArray, chosen);
    TBridgeSettings settings = TestSettings();
    settings.PinnedPlayer = pin;
    Rig rig({}, settings);
    // Has to be in place before Connect(), since the players are asked for as soon as the
    // connection is up. The names belong to the ids by position, so bb%3A02 is "Kitchen".
    ServePlayers(rig, ids, { "Living%20Room"_ba, "Kitchen"_ba, "Study"_ba });
    QVERIFY(rig.Connect());
    QTRY_COMPARE_WITH_TIMEOUT(rig.form.PlayerId(), chosen, 5000);
    // All players must be known before the check below: a wrong selection could otherwise still be
    // on its way.
    QTRY_COMPARE(rig.form.Players().Count(), int(ids.size()));
    // Every player is listed; only the pinned one (or the last) was selected.
    QCOMPARE(rig.form.Squeezeboxes->count(), int(ids.size()));
    QTRY_VERIFY(rig.Sent().contains(chosen + " listen 1"));
    for (const QByteArray &id : ids) {
        // PlayerId() shows just the final choice. A "listen 1" for another id would reveal a
        // player that was selected on the way and then dropped.
        if (id != chosen)
            QVERIFY(!rig.Sent().contains(id + " listen 1"));
    }
}

void TestPlayers::oddPlayerNamesStayInTheirPlace()
{
    // Names with the panels' field separator, a line break, escapes and 300
    // characters: each stays one list line on the panels, and the room of one
    // player gets nothing of the other.
    TBridgeSettings settings = TestSettings();
    Rig rig({}, settings);
    const QByteArray longName = QByteArray(300, 'x');
    ServePlayers(rig, { "aa%3A01"_ba, "bb%3A02"_ba },
            { "Side%20B%20%7C%20Encore"_ba, "Two%0D%0ALines%25" + longName });
    QVERIFY(rig.Connect());
    QTRY_COMPARE(rig.form.Players().Count(), 2);
    // The names are asked for separately from the ids, so two known players do not mean that the
    // long name has come; it is waited for by its length.
    QTRY_VERIFY(rig.form.Players().At(1).Name.size() > 300);
    FakePanel &panel = rig.AddPanel();
    panel.SetLocalAddress(QHostAddress(u"127.0.0.5"_s));
    qsizetype from = panel.Count();
    panel.SendLine("Menu"_ba);
    QVERIFY(panel.WaitForLine("SetListItem| Players"_ba, from));
    from = panel.Count();
    // Entries count from 0: Playlist, Artist, Album and Genre are 0 to 3, which makes Players 4.
    panel.SendLine("ListSelect 4"_ba);
    // The highlight follows the list, so once it is there the names can be read from the lines
    // before it.
    QVERIFY(panel.WaitForLine("HighlightLine| 1"_ba, from)); // the room's own player
    const QList<QByteArray> lines = panel.LinesFrom(from);
    QVERIFY(lines.contains("SetListItem| Side B \xA6 Encore"_ba));
    // Carriage return and line feed each become a blank, hence the two blanks; %25 turns back into
    // a plain percent sign, and the 300 characters are not shortened.
    QVERIFY(lines.contains("SetListItem| Two  Lines%" + longName));
    // Looks at the raw bytes, where a line break inside a name would still be visible.
    QVERIFY(!panel.Bytes.contains("\r\nLines"));
    // A notice about a player the server never listed changes nothing.
    rig.server.SendLine("zz%3A99 client disconnect"_ba);
    QTRY_VERIFY(LogMessages(rig.form).join(u'\n').contains(
            u"A notice about player zz:99, which the server has not listed: disconnect"_s));
}

void TestPlayers::playerBoxFollowsTheServer()
{
    // Every connection lists the players again: the box offers each once, and
    // a player the server forgets leaves it.
    TBridgeSettings settings = TestSettings();
    Rig rig({}, settings);
    ServePlayers(rig, { "aa%3A01"_ba, "bb%3A02"_ba }, { "Hall"_ba, "Kitchen"_ba });
    QVERIFY(rig.Connect());
    QTRY_COMPARE(rig.form.PlayerId(), "bb%3A02"_ba);
    for (int again = 0; again < 2; ++again) {
        const qsizetype from = rig.server.Received.size();
        rig.server.CloseClient();
        // The bridge must have noticed the loss before the timer's handler is called, or there
        // would be nothing to connect again.
        QTRY_VERIFY(!rig.form.Link().IsUp());
        // Calls the handler directly instead of waiting for the timer to fire.
        rig.form.ConnectTimerTimer();
        // With no pin the last player is selected again, so its "listen 1" shows that this listing
        // has got through to the last id.
        QTRY_VERIFY(rig.Sent(from).contains("bb%3A02 listen 1"_ba));
    }
    // Three connections have listed two players each; adding them anew every time would have left
    // six entries.
    QCOMPARE(rig.form.Squeezeboxes->count(), 2);
    // Each by its name, the id on its tooltip: three players with ids alike
    // are told apart.
    QCOMPARE(rig.form.Squeezeboxes->itemText(0), u"Hall"_s);
    QCOMPARE(rig.form.Squeezeboxes->itemText(1), u"Kitchen"_s);
    QCOMPARE(rig.form.Squeezeboxes->itemData(1, Qt::ToolTipRole).toString(), u"bb:02"_s);
    QCOMPARE(rig.form.Squeezeboxes->currentText(), u"Kitchen"_s);
    QCOMPARE(rig.form.Squeezeboxes->toolTip(), u"bb:02"_s);

    // A renamed player is shown by its new name.
    rig.server.SendLine("aa%3A01 prefset server playername Front%20Hall"_ba);
    QTRY_COMPARE(rig.form.Squeezeboxes->itemText(0), u"Front Hall"_s);

    // Forgets the selected player, the harder case: its entry has to go and the selection has to
    // move to the one that is left.
    rig.server.SendLine("bb%3A02 client forget"_ba);
    QTRY_COMPARE(rig.form.Squeezeboxes->count(), 1);
    QCOMPARE(rig.form.Squeezeboxes->itemText(0), u"Front Hall"_s);
    QTRY_COMPARE(rig.form.PlayerId(), "aa%3A01"_ba);
}

// The player box is a widget, so this needs the main function that creates a full QApplication.
QTEST_MAIN(TestPlayers)
#include "tst_players.moc"
