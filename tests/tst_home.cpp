// The whole home from a panel: favourites, the room's power, sleep and groups,
// and long lists by their letters. The simulated server (whose answers are
// those of the recordings, see tst_replay) with two players, TestPlayer in the
// living room and Kitchen; panels from 127.0.0.2 (living room) and 127.0.0.3
// (kitchen).

#include <QElapsedTimer>
#include <QTest>

#include "bridge/Letters.h"
#include "slimlink/TextCodec.h"
#include "support/House.h"
#include "support/LogReader.h"

class TestHome : public QObject
{
    Q_OBJECT
private slots:
    void topMenu_data();
    void topMenu();
    void favouritesBrowsedAndPlayed();
    void favouritesFollowOtherControllers();
    void favouritesOddCases_data();
    void favouritesOddCases();
    void powerFromThePanelAndElsewhere();
    void sleepSetShownAndFired();
    void sleepSetWhileOff();
    void groupMadeFollowedAndLeft();
    void groupMadeElsewhereAndMemberGone();
    void longListsByTheirLetters();
    void lettersOfEntries_data();
    void lettersOfEntries();
    void oddStatusNotices_data();
    void oddStatusNotices();
};

namespace {

using TLines = QList<QByteArray>;

// The fields of a panel line ("TrackText| a| b| " -> TrackText, a, b).
TLines Fields(const QByteArray &line)
{
    TLines fields = line.split('|');
    for (QByteArray &field : fields)
        field = field.trimmed();
    if (!fields.isEmpty() && fields.last().isEmpty())
        fields.removeLast();
    return fields;
}

// The title of the list a panel shows, once it was sent a list after index
// from; empty before. (The title may come before the list or after it.)
QByteArray ListTitle(const FakePanel &panel, qsizetype from = 0)
{
    if (panel.Lines.lastIndexOf("ClearList"_ba) < from)
        return {};
    for (qsizetype i = panel.Lines.size() - 1; i >= 0; --i) {
        if (panel.Lines.at(i).startsWith("TrackText| "))
            return Fields(panel.Lines.at(i)).value(4);
    }
    return {};
}

// The entries of the list a panel shows now.
TLines ShownList(const FakePanel &panel)
{
    TLines entries;
    const qsizetype clear = panel.Lines.lastIndexOf("ClearList"_ba);
    for (qsizetype i = clear + 1; clear >= 0 && i < panel.Lines.size(); ++i) {
        if (panel.Lines.at(i).startsWith("SetListItem| "))
            entries.append(panel.Lines.at(i).mid(13));
        else if (panel.Lines.at(i).startsWith("ButtonState| "))
            break;
    }
    return entries;
}

// Waits until the panel shows a list titled title, sent after index from.
bool WaitForList(
        const FakePanel &panel, const QByteArray &title, qsizetype from, int timeoutMs = 10000)
{
    return QTest::qWaitFor(
            [&] {
                return ListTitle(panel, from) == title;
            },
            timeoutMs);
}

// The panel presses Menu until it shows the top menu.
bool ToTop(FakePanel &panel)
{
    for (int i = 0; i < 6; ++i) {
        const qsizetype from = panel.Count();
        panel.SendLine("Menu"_ba);
        if (!QTest::qWaitFor([&] {
                const QByteArray title = ListTitle(panel, from);
                return !title.isEmpty();
            }))
            return false;
        const QByteArray title = ListTitle(panel, from);
        if (title == "Squeezebox" || title == "SqueezeBox")
            return true;
    }
    return false;
}

// The panel selects the entry named entry of the list it shows, and waits for
// the list titled title.
bool Open(FakePanel &panel, const QByteArray &entry, const QByteArray &title)
{
    const qint32 line = qint32(ShownList(panel).indexOf(entry));
    if (line < 0) {
        qWarning() << "no entry" << entry << "in" << ShownList(panel);
        return false;
    }
    const qsizetype from = panel.Count();
    panel.SendLine("ListSelect "_ba + QByteArray::number(line));
    if (WaitForList(panel, title, from))
        return true;
    qWarning() << "after" << entry << "the panel shows" << ListTitle(panel, from)
               << ShownList(panel)
               << "; its last lines:" << panel.Lines.mid(panel.Lines.size() - 12);
    return false;
}

// The panel selects the entry named entry and sends no more.
bool Pick(FakePanel &panel, const QByteArray &entry)
{
    const qint32 line = qint32(ShownList(panel).indexOf(entry));
    if (line < 0) {
        qWarning() << "no entry" << entry << "in" << ShownList(panel);
        return false;
    }
    panel.SendLine("ListSelect "_ba + QByteArray::number(line));
    return true;
}

// The last TrackText a panel was sent: title, artist, album, list title.
TLines LastTrackText(const FakePanel &panel)
{
    for (qsizetype i = panel.Lines.size() - 1; i >= 0; --i) {
        if (panel.Lines.at(i).startsWith("TrackText| "))
            return Fields(panel.Lines.at(i)).mid(1);
    }
    return {};
}

QByteArray ShownTitle(const FakePanel &panel)
{
    return LastTrackText(panel).value(0);
}

// A name as the panels show it: in their code page, "| " (which would end
// the field) as a broken bar.
QByteArray OnPanel(const QByteArray &utf8)
{
    return ToWindows1252(QString::fromUtf8(utf8)).replace("| ", "\xA6 ");
}

// The play state the panel was told last (0 stopped, 1 playing, 2 paused).
QByteArray ShownState(const FakePanel &panel)
{
    for (qsizetype i = panel.Lines.size() - 1; i >= 0; --i) {
        if (panel.Lines.at(i).startsWith("TrackInfo| "))
            return Fields(panel.Lines.at(i)).value(1);
    }
    return {};
}

bool LogContains(const TMainForm &form, const QString &text)
{
    return LogMessages(form).join(u'\n').contains(text);
}

// The panel opens "This room" from wherever it is.
bool OpenRoom(FakePanel &panel)
{
    return ToTop(panel) && Open(panel, "This room"_ba, "This room"_ba);
}

} // namespace

void TestHome::topMenu_data()
{
    QTest::addColumn<int>("players");
    QTest::addColumn<QByteArray>("favourites");
    QTest::addColumn<TLines>("entries");
    const TLines four{ "Playlist"_ba, "Artist"_ba, "Album"_ba, "Genre"_ba };
    QTest::newRow("one player, no favourites") << 1 << "none"_ba << four + TLines{ "This room"_ba };
    QTest::newRow("one player, favourites")
            << 1 << "default"_ba << four + TLines{ "Favourites"_ba, "This room"_ba };
    QTest::newRow("two players, no favourites")
            << 2 << "none"_ba << four + TLines{ "Players"_ba, "This room"_ba };
    QTest::newRow("two players, favourites")
            << 2 << "default"_ba << four + TLines{ "Favourites"_ba, "Players"_ba, "This room"_ba };
}

void TestHome::topMenu()
{
    QFETCH(int, players);
    QFETCH(QByteArray, favourites);
    QFETCH(TLines, entries);
    House house(players, {}, players > 1 ? "TestPlayer"_ba : QByteArray());
    house.options.Favorites = { favourites };
    QVERIFY(house.Start());
    FakePanel &panel = house.Panel(2);
    // The favourites are known once the server has answered about them.
    QTRY_VERIFY(LogHas(*house.form, u"Rx: favorites items 0 1"_s)
            || LogContains(*house.form, u"Rx: favorites items 0 1 "_s));
    QVERIFY(ToTop(panel));
    QCOMPARE(ShownList(panel), entries);
    // Every entry leads somewhere: a list of at least one entry.
    for (qsizetype i = 4; i < entries.size(); ++i) {
        QVERIFY(ToTop(panel));
        const QByteArray title = entries.at(i) == "This room" ? "This room"_ba : entries.at(i);
        QVERIFY2(Open(panel, entries.at(i), title), entries.at(i).constData());
        QVERIFY2(!ShownList(panel).isEmpty(), entries.at(i).constData());
    }
}

void TestHome::favouritesBrowsedAndPlayed()
{
    House house;
    QVERIFY(house.Start());
    FakePanel &living = house.Panel(2);
    FakePanel &alsoLiving = house.Panel(4);
    QVERIFY(OpenRoom(living)); // the top menu is complete once the room's list is in it
    QVERIFY(ToTop(living));
    QVERIFY(Open(living, "Favourites"_ba, "Favourites"_ba));
    // The server's order; a folder is an entry like the others.
    const TLines top{ "Morvane FM"_ba, OnPanel(TSimLibrary::TwoAlbumSecond), "Evening"_ba };
    QCOMPARE(ShownList(living), top);

    // A folder opens as a list; Menu goes up one level, then to the top menu.
    QVERIFY(Open(living, "Evening"_ba, "Favourites"_ba));
    const TSimFavorite *evening = house.server->Favorites().Find("2"_ba);
    QVERIFY(evening);
    TLines inside;
    for (const TSimFavorite &item : evening->Items)
        inside.append(OnPanel(item.Title));
    QCOMPARE(ShownList(living), inside);
    qsizetype from = living.Count();
    living.SendLine("Menu"_ba);
    QVERIFY(WaitForList(living, "Favourites"_ba, from));
    QCOMPARE(ShownList(living), top);

    // The station plays in the panel's room, by its plain index path.
    TSimPlayer *player = house.server->Player(0);
    const qsizetype other = alsoLiving.Count();
    QVERIFY(Pick(living, "Morvane FM"_ba));
    QTRY_VERIFY_WITH_TIMEOUT(player->CurrentSong() && player->CurrentSong()->Live, 10000);
    QVERIFY(house.Received(Living + " favorites playlist play"_ba)
                    .contains(Living + " favorites playlist play item_id:0"_ba));
    QCOMPARE(player->Mode(), TSimPlayer::TMode::Play);
    // Both panels of the room show what the station plays.
    QTRY_VERIFY_WITH_TIMEOUT(
            !ShownTitle(living).isEmpty() && ShownTitle(living) == OnPanel(player->CurrentTitle()),
            10000);
    QTRY_COMPARE_WITH_TIMEOUT(ShownTitle(alsoLiving), ShownTitle(living), 5000);
    QVERIFY(alsoLiving.Count() > other);
    // The kitchen plays on as it did.
    QVERIFY(house.server->Player(1)->CurrentSong() == nullptr
            || !house.server->Player(1)->CurrentSong()->Live);

    // An item inside the folder: its path is the folder's and its own.
    QVERIFY(Open(living, "Evening"_ba, "Favourites"_ba));
    QVERIFY(Pick(living, inside.at(1)));
    QTRY_VERIFY_WITH_TIMEOUT(house.Received(Living + " favorites playlist play"_ba)
                                     .contains(Living + " favorites playlist play item_id:2.1"_ba),
            5000);
    QTRY_COMPARE_WITH_TIMEOUT(OnPanel(player->CurrentSong()->Title), inside.at(1), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ShownTitle(living), inside.at(1), 10000);
    // Nothing is said to be wrong.
    QVERIFY(!LogContains(*house.form, u"did not start"_s));

    // The folder on show is removed by another controller: the panel goes up
    // to the favourites as they are now, and the log says why.
    QCOMPARE(ShownList(living), inside); // still in the folder
    house.server->Control("favorite delete 2"_ba);
    QTRY_COMPARE_WITH_TIMEOUT(ShownList(living), top.mid(0, 2), 5000);
    QVERIFY(LogHas(*house.form,
            u"The favourites folder \"Evening\" is empty or has gone: the panel goes up a level"_s));
}

void TestHome::favouritesFollowOtherControllers()
{
    House house;
    house.options.Favorites = { "none"_ba };
    QVERIFY(house.Start());
    FakePanel &living = house.Panel(2);
    FakePanel &kitchen = house.Panel(3);
    QVERIFY(house.Choose(kitchen, 1));
    QVERIFY(OpenRoom(living));
    QVERIFY(ToTop(living));
    QVERIFY(!ShownList(living).contains("Favourites"_ba));

    // Another controller adds one: the panel on the top menu offers it.
    QCOMPARE(house.server->Control("favorite add http://radio.example/night Night Radio"_ba),
            "favourites changed"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(ShownList(living).contains("Favourites"_ba), 5000);
    QVERIFY(Open(living, "Favourites"_ba, "Favourites"_ba));
    QCOMPARE(ShownList(living), TLines{ "Night Radio"_ba });

    // A second one, while a panel shows the list: the panel sees it come.
    const qsizetype from = living.Count();
    house.server->Control("favorite add http://radio.example/day Day Radio"_ba);
    QTRY_COMPARE_WITH_TIMEOUT(
            ShownList(living), (TLines{ "Night Radio"_ba, "Day Radio"_ba }), 5000);
    QCOMPARE(ListTitle(living, from), "Favourites"_ba);
    // Another panel opens them as they are now.
    QVERIFY(ToTop(kitchen));
    QVERIFY(Open(kitchen, "Favourites"_ba, "Favourites"_ba));
    QCOMPARE(ShownList(kitchen), (TLines{ "Night Radio"_ba, "Day Radio"_ba }));

    // All gone: a panel on the list goes back to the top menu, which no
    // longer offers them.
    house.server->Control("favorite delete 1"_ba);
    QTRY_COMPARE_WITH_TIMEOUT(ShownList(living), TLines{ "Night Radio"_ba }, 5000);
    house.server->Control("favorite delete 0"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(ListTitle(living) == "Squeezebox", 5000);
    QVERIFY(!ShownList(living).contains("Favourites"_ba));
    QTRY_VERIFY_WITH_TIMEOUT(ListTitle(kitchen) == "Squeezebox", 5000);
    QVERIFY(!ShownList(kitchen).contains("Favourites"_ba));
    QVERIFY(LogHas(*house.form,
            u"The server has no favourites now: the panel goes back to the top menu"_s));
}

void TestHome::favouritesOddCases_data()
{
    QTest::addColumn<QByteArray>("set");
    QTest::addColumn<QByteArray>("entry"); // as the panel shows it
    QTest::addColumn<QByteArray>("inside"); // the first entry inside a folder; else empty
    QTest::addColumn<int>("count"); // entries inside the folder
    QTest::addColumn<QByteArray>("title"); // the panel's title after a pick
    QTest::addColumn<QString>("log"); // a log line that says what happened

    // 500 items in pages of 100, all on the panel.
    QTest::newRow("folder of 500")
            << "big-folder"_ba
            << "Five Hundred"_ba << QByteArray() << 500 << QByteArray() << QString();
    // "| " ends a field on the panel; a line break ends its line.
    QTest::newRow("name with a bar and a line break")
            << "odd-name"_ba
            << "Pipe \xA6 Name Second Line"_ba << QByteArray() << 0 << QByteArray() << QString();
    // The server queues it and never opens it.
    QTest::newRow("file gone") << "missing-file"_ba
                               << "Gone Track"_ba << QByteArray() << 0
                               << "Cannot play Gone Track"_ba
                               << u"The favourite \"Gone Track\" did not start on TestPlayer: the "
                                  "server queued it but did not open it (is its file or stream "
                                  "gone?)"_s;
    // The server tries it and says why it cannot.
    QTest::newRow("stream that fails")
            << "broken-stream"_ba
            << "Broken Radio"_ba << QByteArray() << 0
            << "Cannot play: Couldn't resolve IP address for: broken.invalid"_ba
            << u"Player 02:00:00:00:00:01 cannot play http://broken.invalid/stream: Couldn't "
               "resolve IP address for: broken.invalid"_s;
}

void TestHome::favouritesOddCases()
{
    QFETCH(QByteArray, set);
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, inside);
    QFETCH(int, count);
    QFETCH(QByteArray, title);
    QFETCH(QString, log);
    House house;
    house.options.Favorites = { set };
    QVERIFY(house.Start());
    FakePanel &living = house.Panel(2);
    QVERIFY(OpenRoom(living));
    QVERIFY(ToTop(living));
    QVERIFY(Open(living, "Favourites"_ba, "Favourites"_ba));
    QCOMPARE(ShownList(living), TLines{ entry });

    if (count > 0) {
        QVERIFY(Open(living, entry, "Favourites"_ba));
        QCOMPARE(ShownList(living).size(), count);
        QCOMPARE(house.Received("favorites items "_ba),
                (TLines{ "favorites items 0 1"_ba, "favorites items 0 100"_ba,
                        "favorites items 0 100 item_id:0"_ba,
                        "favorites items 100 100 item_id:0"_ba,
                        "favorites items 200 100 item_id:0"_ba,
                        "favorites items 300 100 item_id:0"_ba,
                        "favorites items 400 100 item_id:0"_ba }));
        // The last item plays: its path is the folder's and its own.
        const qsizetype from = living.Count();
        living.SendLine("ListSelect 499"_ba);
        QTRY_VERIFY_WITH_TIMEOUT(
                house.Received(Living + " favorites playlist play"_ba)
                        .contains(Living + " favorites playlist play item_id:0.499"_ba),
                5000);
        QVERIFY(living.WaitForLine("ButtonState| 4095| "_ba, from));
        return;
    }
    if (!inside.isEmpty())
        return;

    // Picked: it plays, or the panels are told plainly why not.
    QVERIFY(Pick(living, entry));
    if (title.isEmpty()) {
        TSimPlayer *player = house.server->Player(0);
        const TSimFavorite *favourite = house.server->Favorites().Find("0"_ba);
        QTRY_VERIFY_WITH_TIMEOUT(
                player->CurrentSong() && player->CurrentSong()->Url == favourite->Url, 10000);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(ShownTitle(living), title, 15000);
    QCOMPARE(ShownState(living), "0"_ba);
    QCOMPARE(LastTrackText(living).mid(1, 2), (TLines{ {}, {} })); // no artist, no album
    QVERIFY(LogHas(*house.form, log));
    // Said once, and not overwritten by a second guess.
    QTest::qWait(6500);
    QCOMPARE(ShownTitle(living), title);
    QCOMPARE(LogMessages(*house.form).join(u'\n').count(u"annot play"_s)
                    + LogMessages(*house.form).join(u'\n').count(u"did not start"_s),
            1);
    // Nothing hangs: the panel goes on browsing.
    QVERIFY(ToTop(living));
    QVERIFY(Open(living, "Playlist"_ba, "Playlists"_ba));
}

void TestHome::powerFromThePanelAndElsewhere()
{
    House house;
    QVERIFY(house.Start());
    FakePanel &living = house.Panel(2);
    FakePanel &alsoLiving = house.Panel(4);
    FakePanel &kitchen = house.Panel(3);
    QVERIFY(house.Choose(kitchen, 1));
    QVERIFY(OpenRoom(living));
    QCOMPARE(ShownList(living),
            (TLines{ "Power off"_ba, "Sleep in 15 min"_ba, "Sleep in 30 min"_ba,
                    "Sleep in 60 min"_ba, "Sleep in 90 min"_ba, "Group with Kitchen"_ba }));

    // Off from the panel: the player, and every panel of its room.
    TSimPlayer *player = house.server->Player(0);
    const qsizetype kitchenFrom = kitchen.Count();
    QVERIFY(Pick(living, "Power off"_ba));
    QTRY_VERIFY_WITH_TIMEOUT(!player->Power(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ShownTitle(living), "TestPlayer is off"_ba, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ShownTitle(alsoLiving), "TestPlayer is off"_ba, 5000);
    QVERIFY(living.Lines
                    .mid(living.Lines.lastIndexOf(
                            "TrackText| TestPlayer is off| | | This room| "_ba))
                    .size()
            > 0);
    QTRY_COMPARE_WITH_TIMEOUT(
            ShownList(living), (TLines{ "Power on"_ba, "Group with Kitchen"_ba }), 5000);
    QVERIFY(!kitchen.LinesFrom(kitchenFrom).join('\n').contains("is off"));

    // On again: the entry follows, the room shows what it holds.
    QVERIFY(Pick(living, "Power on"_ba));
    QTRY_VERIFY_WITH_TIMEOUT(player->Power(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ShownList(living).value(0), "Power off"_ba, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(ShownTitle(living) != "TestPlayer is off", 5000);

    // Off by another controller: the kitchen's panel says so, the living
    // room's panels do not.
    const qsizetype livingFrom = living.Count();
    QElapsedTimer clock;
    clock.start();
    house.server->Control("power 2 0"_ba);
    QTRY_COMPARE_WITH_TIMEOUT(ShownTitle(kitchen), "Kitchen is off"_ba, 5000);
    qInfo("Kitchen switched off elsewhere: its panel says so after %lld ms", clock.elapsed());
    QVERIFY(kitchen.Lines.contains("TrackInfo| 0| 0| 0| "_ba));
    QVERIFY(!living.LinesFrom(livingFrom).join('\n').contains("is off"));
}

void TestHome::sleepSetShownAndFired()
{
    House house;
    QVERIFY(house.Start());
    FakePanel &living = house.Panel(2);
    QVERIFY(OpenRoom(living));
    TSimPlayer *player = house.server->Player(0);

    QVERIFY(Pick(living, "Sleep in 30 min"_ba));
    QTRY_VERIFY_WITH_TIMEOUT(player->SleepRemaining() > 0, 5000);
    QVERIFY(house.Received(Living + " sleep 1800"_ba).size() == 1);
    QTRY_COMPARE_WITH_TIMEOUT(ShownList(living).mid(0, 3),
            (TLines{ "Power off"_ba, "Sleeping in 30 min"_ba, "Sleep off"_ba }), 5000);
    // Tapping the time left asks again.
    const int asked = int(house.Received(Living + " sleep ?"_ba).size());
    QVERIFY(Pick(living, "Sleeping in 30 min"_ba));
    QTRY_COMPARE(int(house.Received(Living + " sleep ?"_ba).size()), asked + 1);

    QVERIFY(Pick(living, "Sleep off"_ba));
    QTRY_VERIFY_WITH_TIMEOUT(player->SleepRemaining() <= 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(
            ShownList(living).mid(0, 2), (TLines{ "Power off"_ba, "Sleep in 15 min"_ba }), 5000);

    // A timer set elsewhere shows too, and when it fires the room is off:
    // the player stops, then is switched off.
    house.server->Control("sleep 1 2"_ba);
    QTRY_COMPARE_WITH_TIMEOUT(ShownList(living).value(1), "Sleeping in 1 min"_ba, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ShownTitle(living), "TestPlayer is off"_ba, 10000);
    QVERIFY(!player->Power());
    QTRY_COMPARE_WITH_TIMEOUT(
            ShownList(living), (TLines{ "Power on"_ba, "Group with Kitchen"_ba }), 5000);
}

void TestHome::sleepSetWhileOff()
{
    // The server keeps a timer set while the player is off (so does the
    // real one): the room offers only "Power on" until it is on again, then
    // shows the timer running.
    House house;
    QVERIFY(house.Start());
    FakePanel &living = house.Panel(2);
    QVERIFY(OpenRoom(living));
    house.server->Control("power 1 0"_ba);
    QTRY_COMPARE_WITH_TIMEOUT(ShownTitle(living), "TestPlayer is off"_ba, 5000);
    house.server->Control("sleep 1 600"_ba);
    QTRY_VERIFY(LogHas(*house.form, u"Rx: "_s + QString::fromLatin1(Living) + u" sleep 600"_s));
    QTRY_COMPARE_WITH_TIMEOUT(
            ShownList(living), (TLines{ "Power on"_ba, "Group with Kitchen"_ba }), 5000);
    QVERIFY(Pick(living, "Power on"_ba));
    QTRY_COMPARE_WITH_TIMEOUT(ShownList(living).mid(0, 3),
            (TLines{ "Power off"_ba, "Sleeping in 10 min"_ba, "Sleep off"_ba }), 5000);
}

void TestHome::groupMadeFollowedAndLeft()
{
    House house;
    QVERIFY(house.Start());
    FakePanel &living = house.Panel(2);
    FakePanel &kitchen = house.Panel(3);
    QVERIFY(house.Choose(kitchen, 1));
    TSimPlayer *livingPlayer = house.server->Player(0);
    TSimPlayer *kitchenPlayer = house.server->Player(1);
    QTRY_VERIFY_WITH_TIMEOUT(livingPlayer->CurrentSong(), 10000);
    QVERIFY(OpenRoom(kitchen));

    // The kitchen joins the living room: it plays the living room's track.
    QVERIFY(Pick(kitchen, "Group with TestPlayer"_ba));
    QTRY_VERIFY_WITH_TIMEOUT(kitchenPlayer->IsSlave(), 5000);
    QVERIFY(!livingPlayer->IsSlave());
    QTRY_VERIFY_WITH_TIMEOUT(ShownList(kitchen).contains("Leave the group"_ba), 5000);
    QVERIFY(!ShownList(kitchen).join('\n').contains("Group with"));
    const TSimSong *song = kitchenPlayer->Master()->CurrentSong();
    QVERIFY(song);
    QTRY_COMPARE_WITH_TIMEOUT(
            ShownTitle(kitchen), OnPanel(kitchenPlayer->Master()->CurrentTitle()), 5000);
    QCOMPARE(ShownTitle(living), ShownTitle(kitchen));

    // The Players list shows the group.
    QVERIFY(ToTop(living));
    QVERIFY(Open(living, "Players"_ba, "Players"_ba));
    QCOMPARE(ShownList(living), (TLines{ "TestPlayer + Kitchen"_ba, "Kitchen + TestPlayer"_ba }));

    // Next on the kitchen's panel moves the group; the server tells of it with
    // the master's id only, and both rooms show the new track.
    const QByteArray before = ShownTitle(kitchen);
    kitchen.SendLine("Next"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(ShownTitle(kitchen) != before, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
            ShownTitle(kitchen), OnPanel(kitchenPlayer->Master()->CurrentTitle()), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ShownTitle(living), ShownTitle(kitchen), 5000);

    // Volume stays each player's.
    const int livingVolume = livingPlayer->Volume();
    kitchen.SendLine("Volume 30"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(house.Received(Kitchen + " mixer volume"_ba).size() > 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(kitchenPlayer->Volume(), 30, 5000);
    QCOMPARE(livingPlayer->Volume(), livingVolume);

    // Leaving: the group is no more, on the server and in the lists.
    QVERIFY(OpenRoom(kitchen));
    QVERIFY(Pick(kitchen, "Leave the group"_ba));
    QTRY_VERIFY_WITH_TIMEOUT(!kitchenPlayer->IsSlave() && !livingPlayer->IsSlave(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(ShownList(kitchen).contains("Group with TestPlayer"_ba), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ShownList(living), (TLines{ "TestPlayer"_ba, "Kitchen"_ba }), 5000);
    QVERIFY(LogHas(*house.form, u"No players play in a group"_s));
}

void TestHome::groupMadeElsewhereAndMemberGone()
{
    House house;
    QVERIFY(house.Start());
    FakePanel &living = house.Panel(2);
    FakePanel &kitchen = house.Panel(3);
    QVERIFY(house.Choose(kitchen, 1));
    QVERIFY(OpenRoom(living));
    QTRY_VERIFY_WITH_TIMEOUT(house.server->Player(0)->CurrentSong(), 10000);

    // Made by another controller: the panels show it within a second.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!house.server->Control("sync 1 2"_ba).contains("not done"));
    QTRY_VERIFY_WITH_TIMEOUT(ShownList(living).contains("Leave the group"_ba), 5000);
    qInfo("A group made elsewhere shows on the panel after %lld ms", clock.elapsed());
    QVERIFY(LogHas(*house.form, u"Players playing together: TestPlayer + Kitchen"_s));
    QTRY_COMPARE_WITH_TIMEOUT(ShownTitle(kitchen), ShownTitle(living), 5000);

    // The kitchen's player leaves the network: its panel says it is off, and
    // the group's track changes no longer reach it.
    house.server->Control("off 2"_ba);
    QTRY_COMPARE_WITH_TIMEOUT(ShownTitle(kitchen), "Kitchen is off"_ba, 5000);
    const QByteArray before = ShownTitle(living);
    living.SendLine("Next"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(ShownTitle(living) != before && !ShownTitle(living).isEmpty(), 10000);
    QTest::qWait(300);
    QCOMPARE(ShownTitle(kitchen), "Kitchen is off"_ba);
    // The living room offers no group with a player that is gone.
    QVERIFY(OpenRoom(living));
    QVERIFY(!ShownList(living).contains("Group with Kitchen"_ba));

    // Broken by another controller: the room offers the group again.
    house.server->Control("on 2"_ba);
    house.server->Control("unsync 2"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(ShownList(living).contains("Group with Kitchen"_ba), 5000);
    QVERIFY(!ShownList(living).contains("Leave the group"_ba));
}

void TestHome::longListsByTheirLetters()
{
    House house;
    house.options.Library.Artists = 3000;
    QVERIFY(house.Start());
    FakePanel &living = house.Panel(2);
    QVERIFY(OpenRoom(living));
    QVERIFY(ToTop(living));

    // First touch: the artists open as their letters, each with its count.
    QVERIFY(Open(living, "Artist"_ba, "Artists"_ba));
    const TLines letters = ShownList(living);
    QVERIFY(letters.size() > 1 && letters.size() < 100);
    int total = 0;
    for (const QByteArray &entry : letters) {
        const qsizetype open = entry.lastIndexOf(" (");
        QVERIFY2(open > 0 && entry.endsWith(')'), entry.constData());
        total += entry.mid(open + 2, entry.size() - open - 3).toInt();
    }
    QCOMPARE(total, int(house.server->Library().Artists.size()));
    // As the server files them: "The Beatles Tribute" under B, "Ørjan ..." under Ø.
    const auto letterOf = [&](const QByteArray &letter) {
        for (const QByteArray &entry : letters) {
            if (entry.startsWith(letter + " ("))
                return entry;
        }
        return QByteArray();
    };
    QVERIFY(!letterOf("B"_ba).isEmpty());
    QVERIFY(!letterOf("\xD8"_ba).isEmpty());

    // Second touch: a letter; third: the artist.
    QVERIFY(Open(living, letterOf("B"_ba), "Artists"_ba));
    const TLines underB = ShownList(living);
    QVERIFY(underB.contains("The Beatles Tribute"_ba));
    QVERIFY(Open(living, "The Beatles Tribute"_ba, "Songs"_ba));
    const TLines songs = ShownList(living);
    QVERIFY(!songs.isEmpty());

    // Play from here: the song picked plays and is highlighted.
    TSimPlayer *player = house.server->Player(0);
    const qsizetype from = living.Count();
    living.SendLine("ListSelect 1"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(
            player->CurrentSong() && OnPanel(player->CurrentSong()->Title) == songs.at(1), 10000);
    QVERIFY(living.WaitForLine("HighlightLine| 1"_ba, from, 10000));

    // Back: the letter's entries with the artist highlighted, then the
    // letters with its letter highlighted, then the top menu.
    qsizetype back = living.Count();
    living.SendLine("Menu"_ba);
    QVERIFY(WaitForList(living, "Artists"_ba, back));
    QCOMPARE(ShownList(living), underB);
    QVERIFY(living.LinesFrom(back).contains(
            "HighlightLine| "_ba + QByteArray::number(underB.indexOf("The Beatles Tribute"_ba))));
    back = living.Count();
    living.SendLine("Menu"_ba);
    QVERIFY(WaitForList(living, "Artists"_ba, back));
    QCOMPARE(ShownList(living), letters);
    QVERIFY(living.LinesFrom(back).contains(
            "HighlightLine| "_ba + QByteArray::number(letters.indexOf(letterOf("B"_ba)))));
    back = living.Count();
    living.SendLine("Menu"_ba);
    QVERIFY(WaitForList(living, "Squeezebox"_ba, back));

    // Lists of 100 or fewer open as they are: the genres, the playlists.
    QVERIFY(Open(living, "Genre"_ba, "Genres"_ba));
    QCOMPARE(ShownList(living).size(), int(house.server->Library().Genres.size()));
    QVERIFY(!ShownList(living).first().endsWith(")"));
}

void TestHome::lettersOfEntries_data()
{
    QTest::addColumn<TLines>("names");
    QTest::addColumn<TLines>("keys"); // the server's text keys; empty: none given
    QTest::addColumn<TLines>("entries");
    QTest::newRow("the server's keys, in its order")
            << TLines{ "ABBA"_ba, "The Beatles"_ba, "Bach"_ba, "\xD8lafur"_ba }
            << TLines{ "A"_ba, "B"_ba, "B"_ba, "\xD8"_ba }
            << TLines{ "A (1)"_ba, "B (2)"_ba, "\xD8 (1)"_ba };
    QTest::newRow("no keys: the first letter, in capitals")
            << TLines{ "abba"_ba, "Bach"_ba, "bee"_ba, "\xF8lafur"_ba, "2 Many"_ba }
            << TLines{ {}, {}, {}, {}, {} }
            << TLines{ "A (1)"_ba, "B (2)"_ba, "\xD8 (1)"_ba, "2 (1)"_ba };
    QTest::newRow("some keys, and a name empty") << TLines{ "The Who"_ba, "Wham"_ba,
        ""_ba } << TLines{ "W"_ba, {}, {} } << TLines{ "W (2)"_ba, "? (1)"_ba };
}

void TestHome::lettersOfEntries()
{
    QFETCH(TLines, names);
    QFETCH(TLines, keys);
    QFETCH(TLines, entries);
    TMusicListType list;
    for (qsizetype i = 0; i < names.size(); ++i) {
        TTrack item;
        item.Id = QByteArray::number(i);
        item.Name = names.at(i);
        item.TextKey = keys.at(i);
        list.Add(item);
    }
    TLines shown;
    for (const TLetter &letter : LettersOf(list))
        shown.append(LetterEntry(letter));
    QCOMPARE(shown, entries);
}

void TestHome::oddStatusNotices_data()
{
    // Odd or empty fields in the server's notices about power, sleep and
    // groups ("@" stands for the player's id): none of them changes what the
    // room shows, and the room goes on.
    QTest::addColumn<TLines>("lines");
    QTest::newRow("empty fields") << TLines{ "@ power"_ba, "@ sleep"_ba, "@ sync"_ba,
        "syncgroups"_ba, "favorites items"_ba, "favorites"_ba };
    QTest::newRow("values that do not read")
            << TLines{ "@ power x"_ba, "@ sleep -5"_ba, "@ sleep abc"_ba, "@ sleep 1e300"_ba,
                   "favorites items 0 x count%3Ay"_ba, "favorites items 0 100 count%3A-4"_ba };
    QTest::newRow("groups of unknown players")
            << TLines{ "syncgroups sync_members%3Aaa%3Abb%2C sync_member_names%3A"_ba,
                   "syncgroups sync_members%3A%2C%2C"_ba,
                   "syncgroups sync_members%3Azz%2Cyy sync_member_names%3AZ%2CY"_ba,
                   "zz sync yy"_ba };
}

void TestHome::oddStatusNotices()
{
    QFETCH(TLines, lines);
    const QByteArray player = "aa%3A01"_ba;
    Rig rig;
    rig.server.OnLine = [&rig, player](const QByteArray &line) {
        if (line == "player count ?")
            rig.server.SendLine("player count 1"_ba);
        else if (line == "player id 0 ?")
            rig.server.SendLine("player id 0 "_ba + player);
        else if (line == player + " power ?")
            rig.server.SendLine(player + " power 1"_ba);
    };
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    QVERIFY(rig.greeted);
    QTRY_COMPARE(rig.form.PlayerId(), player);
    QVERIFY(OpenRoom(panel));
    const TLines entries = ShownList(panel);
    QCOMPARE(entries.value(0), "Power off"_ba);
    for (QByteArray line : lines)
        rig.server.SendLine(line.replace('@', player));
    rig.server.SendLine("end of the odd lines"_ba);
    QTRY_VERIFY(LogHas(rig.form, u"Rx: end of the odd lines"_s));
    // Each is in the log as it came; the panel goes on as it was.
    for (QByteArray line : lines)
        QVERIFY2(LogHas(rig.form, u"Rx: "_s + QString::fromLatin1(line.replace('@', player))),
                line.constData());
    QVERIFY(OpenRoom(panel));
    QCOMPARE(ShownList(panel), entries);
    QVERIFY(!panel.Lines.join('\n').contains("is off"));
}

QTEST_MAIN(TestHome)
#include "tst_home.moc"
