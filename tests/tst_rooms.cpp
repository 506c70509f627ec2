// Rooms end to end: the simulated server with two players (TestPlayer and
// Kitchen), the bridge, and panels that connect from addresses of their own.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "bridge/Room.h"
#include "slimlink/TextCodec.h"
#include "support/House.h"

class TestRooms : public QObject
{
    Q_OBJECT
private slots:
    void panelsControlTheirOwnRoom();
    void choiceSurvivesRestart();
    void playerOffAndOn();
    void forgottenPlayersPanelsGoBack();
    void onePlayerNoPlayersEntry();
    void playerInTwoRoomsIsFollowedOnce();
    void panelsOfOneRoomBrowseApart();
};

namespace {

// The lines that start with prefix.
QList<QByteArray> Starting(const QList<QByteArray> &lines, const QByteArray &prefix)
{
    QList<QByteArray> out;
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            out.append(line);
    }
    return out;
}

// The log as bytes, for counting what was sent.
int SentCount(const TMainForm &form, const QByteArray &line)
{
    return int(LogMessages(form).count(u"Tx: "_s + QString::fromLatin1(line)));
}

} // namespace

void TestRooms::panelsControlTheirOwnRoom()
{
    House house;
    QVERIFY(house.Start());
    FakePanel &living = house.Panel(2);
    FakePanel &kitchen = house.Panel(3);
    FakePanel &alsoLiving = house.Panel(4);
    QVERIFY(house.Choose(kitchen, 1));
    QVERIFY(house.form->RoomOf(Kitchen));

    // Next on the kitchen panel moves only the kitchen player; on a living-room
    // panel, only TestPlayer.
    const int kitchenNext = SentCount(*house.form, Kitchen + " playlist index +1");
    const int livingNext = SentCount(*house.form, Living + " playlist index +1");
    kitchen.SendLine("Next"_ba);
    QTRY_COMPARE(SentCount(*house.form, Kitchen + " playlist index +1"), kitchenNext + 1);
    QCOMPARE(SentCount(*house.form, Living + " playlist index +1"), livingNext);
    living.SendLine("Next"_ba);
    QTRY_COMPARE(SentCount(*house.form, Living + " playlist index +1"), livingNext + 1);
    QCOMPARE(SentCount(*house.form, Kitchen + " playlist index +1"), kitchenNext + 1);

    // The kitchen panel starts a song; its title reaches the kitchen panel
    // and never a panel of the other room.
    const qsizetype from = kitchen.Count();
    const qsizetype livingFrom = living.Count();
    kitchen.SendLine("ListSelect 1"_ba); // Artist: more than 100, their letters
    QVERIFY(kitchen.WaitForLine("TrackText| | | | Artists| "_ba, from, 10000));
    const qsizetype letters = kitchen.Count();
    kitchen.SendLine("ListSelect 0"_ba); // the first letter
    QVERIFY(kitchen.WaitForLine("TrackText| | | | Artists| "_ba, letters, 10000));
    kitchen.SendLine("ListSelect 0"_ba); // the first artist
    QVERIFY(kitchen.WaitForLine("TrackText| | | | Songs| "_ba, from, 10000));
    kitchen.SendLine("ListSelect 1"_ba); // its second song
    TSimPlayer *kitchenPlayer = house.server->Player(1);
    QTRY_VERIFY_WITH_TIMEOUT(
            kitchenPlayer->Mode() == TSimPlayer::TMode::Play && kitchenPlayer->CurrentSong(),
            10000);
    const QByteArray title = ToWindows1252(QString::fromUtf8(kitchenPlayer->CurrentSong()->Title));
    QTRY_VERIFY_WITH_TIMEOUT(
            kitchen.LinesFrom(from).join('\n').contains("TrackText| " + title + "| "), 10000);
    QVERIFY(!living.LinesFrom(livingFrom).join('\n').contains("TrackText| " + title + "| "));
    QVERIFY(!alsoLiving.LinesFrom(livingFrom).join('\n').contains("TrackText| " + title + "| "));
    // The other panels stayed where they were: on the living room's top menu.
    QVERIFY(!living.LinesFrom(livingFrom).join('\n').contains("| Artists| "));
}

void TestRooms::choiceSurvivesRestart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(u"morvane.conf"_s);
    {
        House house(2, file);
        QVERIFY(house.Start());
        FakePanel &kitchen = house.Panel(3);
        QVERIFY(house.Choose(kitchen, 1));
    }
    // Morvane again, with the same file: the panel is greeted in the kitchen.
    House house(2, file);
    QVERIFY(house.Start());
    FakePanel &kitchen = house.Panel(3);
    FakePanel &other = house.Panel(2);
    QTRY_VERIFY(house.form->RoomOf(Kitchen));
    const int before = SentCount(*house.form, Kitchen + " playlist index +1");
    kitchen.SendLine("Next"_ba);
    QTRY_COMPARE(SentCount(*house.form, Kitchen + " playlist index +1"), before + 1);
    other.SendLine("Next"_ba);
    QTRY_VERIFY(SentCount(*house.form, Living + " playlist index +1") >= 1);
    QCOMPARE(SentCount(*house.form, Kitchen + " playlist index +1"), before + 1);
}

void TestRooms::playerOffAndOn()
{
    House house;
    QVERIFY(house.Start());
    FakePanel &kitchen = house.Panel(3);
    FakePanel &living = house.Panel(2);
    QVERIFY(house.Choose(kitchen, 1));
    const qsizetype livingFrom = living.Count();

    qsizetype from = kitchen.Count();
    house.server->Control("off 2"_ba);
    QVERIFY(kitchen.WaitForLine("TrackText| Kitchen is off| | | SqueezeBox| "_ba, from, 5000));
    QVERIFY(kitchen.LinesFrom(from).contains("TrackInfo| 0| 0| 0| "_ba));
    QVERIFY(!living.LinesFrom(livingFrom).join('\n').contains("is off"));

    // Back on: the room subscribes and asks again; its panels show it.
    from = kitchen.Count();
    house.server->Control("on 2"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(SentCount(*house.form, Kitchen + " mode ?") >= 2, 2000);
    const auto lastText = [&] {
        const QList<QByteArray> lines = kitchen.LinesFrom(from);
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (lines.at(i).startsWith("TrackText| "))
                return lines.at(i);
        }
        return QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!lastText().isEmpty() && !lastText().contains("is off"), 2000);
}

void TestRooms::forgottenPlayersPanelsGoBack()
{
    House house;
    QVERIFY(house.Start());
    FakePanel &kitchen = house.Panel(3);
    QVERIFY(house.Choose(kitchen, 1));
    house.server->Control("off 2"_ba);
    QTRY_VERIFY(!house.form->Players().Find(Kitchen)->Connected);
    const qsizetype from = kitchen.Count();
    house.server->Control("forget 2"_ba);
    QTRY_VERIFY(!house.form->RoomOf(Kitchen));
    // The default room's whole state, and its player gets the panel's buttons.
    QVERIFY(kitchen.WaitForLine("ButtonState| 4095| "_ba, from));
    const int before = SentCount(*house.form, Living + " playlist index +1");
    kitchen.SendLine("Next"_ba);
    QTRY_COMPARE(SentCount(*house.form, Living + " playlist index +1"), before + 1);
    QCOMPARE(house.form->Players().Count(), 1);
}

void TestRooms::onePlayerNoPlayersEntry()
{
    House house(1, {}, {});
    QVERIFY(house.Start());
    FakePanel &panel = house.Panel(2);
    const qsizetype from = panel.Count();
    panel.SendLine("Menu"_ba);
    QVERIFY(panel.WaitForLine("SetListItem| Genre"_ba, from));
    QVERIFY(!panel.LinesFrom(from).contains("SetListItem| Players"_ba));
    // Its name is asked once, by its id, for what the panels say of it.
    QTRY_COMPARE(
            house.Received("player name"), QList<QByteArray>{ "player name " + Living + " ?" });
    QTRY_VERIFY(LogHas(*house.form, u"Player 02:00:00:00:00:01 is named TestPlayer"_s));
}

void TestRooms::playerInTwoRoomsIsFollowedOnce()
{
    // The default room follows TestPlayer (--player), and the panel at
    // 127.0.0.2 is bound to TestPlayer too: two rooms show one player. Its
    // track changes are asked about once, and the panel gets each line once.
    QTemporaryDir dir;
    const QString bindings = dir.filePath(u"morvane.conf"_s);
    QFile file(bindings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("127.0.0.2 = 02:00:00:00:00:01\n");
    file.close();
    House house(2, bindings);
    QVERIFY(house.Start());
    FakePanel &bound = house.Panel(2);
    QTRY_VERIFY(house.form->RoomOf(Living)); // a room of its own, for the default room's player
    // It shows the player playing (at once, or once its room has asked).
    QTRY_VERIFY(bound.LinesFrom(0).join('\n').contains("SetStatus| 1|")
            || bound.LinesFrom(0).join('\n').contains("TrackInfo| 1|"));
    // And its top menu is complete (the favourites are known): what comes
    // next is the track change only.
    QTRY_VERIFY(bound.Lines.contains("SetListItem| Favourites"_ba));

    const qsizetype sent = LogMessages(*house.form).size();
    const qsizetype shown = bound.Count();
    bound.SendLine("Next"_ba);
    // The next track is heard and asked about: each query once.
    QTRY_VERIFY_WITH_TIMEOUT(
            LogMessages(*house.form)
                    .mid(sent)
                    .contains(u"Tx: "_s + QString::fromLatin1(Living) + u" time ?"_s),
            10000);
    QTest::qWait(300); // long enough for a second round, were there one
    const QStringList log = LogMessages(*house.form).mid(sent);
    for (const char *query : { " title ?", " artist ?", " album ?", " duration ?",
                 " playlist index ?", " mode ?", " time ?" })
        QCOMPARE(log.count(u"Tx: "_s + QString::fromLatin1(Living + query)), 1);
    // And the panel got each of its answers once.
    QTRY_VERIFY(!Starting(bound.LinesFrom(shown), "TrackInfo| 1| 0| "_ba).isEmpty());
    // One track text each for the title, the artist and the album.
    QTest::qWait(200);
    QCOMPARE(Starting(bound.LinesFrom(shown), "TrackText| "_ba).size(), 3);
}

void TestRooms::panelsOfOneRoomBrowseApart()
{
    // Two panels in the default room: each browses on its own; what plays
    // (the volume, here) reaches both.
    House house;
    QVERIFY(house.Start());
    FakePanel &one = house.Panel(2);
    FakePanel &two = house.Panel(3);
    qsizetype oneFrom = one.Count();
    qsizetype twoFrom = two.Count();

    // One opens the Players list; the other keeps its top menu and its buttons.
    one.SendLine("Menu"_ba);
    QVERIFY(one.WaitForLine("SetListItem| Players"_ba, oneFrom));
    oneFrom = one.Count();
    one.SendLine("ListSelect "_ba + QByteArray::number(EntryIndex(one, "Players"_ba)));
    QVERIFY(one.WaitForLine("SetListItem| Kitchen"_ba, oneFrom));
    // The other one browses the artists meanwhile.
    two.SendLine("ListSelect 1"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(two.LinesFrom(twoFrom).join('\n').contains("| Artists| "), 10000);
    QVERIFY(!two.LinesFrom(twoFrom).contains("SetListItem| Kitchen"_ba));
    QVERIFY(!one.LinesFrom(oneFrom).join('\n').contains("| Artists| "));
    // Its busy buttons were its own, and are released.
    QCOMPARE(Starting(two.LinesFrom(twoFrom), "ButtonState| "_ba).last(), "ButtonState| 4095| "_ba);
    QCOMPARE(Starting(one.LinesFrom(oneFrom), "ButtonState| "_ba).last(), "ButtonState| 4095| "_ba);

    // The volume is the room's.
    oneFrom = one.Count();
    twoFrom = two.Count();
    one.SendLine("Volume 33"_ba);
    QVERIFY(two.WaitForLine("SetVolume| 33"_ba, twoFrom));
    QVERIFY(one.WaitForLine("SetVolume| 33"_ba, oneFrom));

    // One picks Kitchen and moves there; the other stays on its artists.
    twoFrom = two.Count();
    oneFrom = one.Count();
    one.SendLine("ListSelect 1"_ba);
    QTRY_VERIFY(house.form->RoomOf(Kitchen));
    QVERIFY(one.WaitForLine("ClearList"_ba, oneFrom));
    two.SendLine("ListSelect 0"_ba); // a letter of its artists
    QTRY_VERIFY_WITH_TIMEOUT(two.LinesFrom(twoFrom).count("ClearList"_ba) == 1, 10000);
    two.SendLine("ListSelect 0"_ba); // an artist of it: its songs
    QTRY_VERIFY_WITH_TIMEOUT(two.LinesFrom(twoFrom).join('\n').contains("| Songs| "), 10000);
    // Nothing of the other panel's move reached it.
    QVERIFY(!two.LinesFrom(twoFrom).join('\n').contains("SetStatus| "));
}

QTEST_MAIN(TestRooms)
#include "tst_rooms.moc"
