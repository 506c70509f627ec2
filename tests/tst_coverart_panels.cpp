// Cover pictures on the panels (--art): the Art message of a room reaching its
// panels, their greetings and the whole state they are sent again; the bridge
// fetching the picture of the room's track from the simulated server's web
// port after each change of track; pictures that do not come; the web port
// named by the server's discovery answer; and nothing new on the wire without
// the option.
#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/Options.h"
#include "bridge/Bridge.h"
#include "bridge/Room.h"
#include "bridge/Rooms.h"
#include "panel/Client.h"
#include "panel/PanelConnection.h"
#include "support/FakePanel.h"
#include "support/Paths.h"
#include "support/Rig.h"
#include "tools/simserver/SimCovers.h"
#include "tools/simserver/SimOptions.h"
#include "tools/simserver/SimPlayer.h"
#include "tools/simserver/SimServer.h"
#include "wire/Windows1252.h"

using namespace Qt::StringLiterals;

namespace {

const QByteArray Living = "02%3A00%3A00%3A00%3A00%3A01"_ba; // TestPlayer
const QByteArray Kitchen = "02%3A00%3A00%3A00%3A00%3A02"_ba;
const QByteArray PngSignature = "\x89PNG\r\n\x1a\n"_ba;

// One message as a panel reads it: a line, and for an Art line the picture
// bytes that follow it.
struct TMessage
{
    QByteArray Line;
    QByteArray Picture;
    bool IsArt() const { return Line.startsWith("Art| "); }
};

// The complete messages in what a panel received. An Art line's picture is
// taken whole, by its byte count, whatever bytes it holds.
QList<TMessage> Messages(const QByteArray &bytes)
{
    QList<TMessage> messages;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', pos);
        if (end < 0)
            break;
        TMessage message{ bytes.mid(pos, end - pos), {} };
        if (message.Line.endsWith('\r'))
            message.Line.chop(1);
        qsizetype next = end + 1;
        if (message.IsArt()) {
            const qint64 size = message.Line.mid(5, message.Line.indexOf('|', 5) - 5).toLongLong();
            if (next + size > bytes.size())
                break; // its picture is still on its way
            message.Picture = bytes.mid(next, size);
            next += size;
        }
        messages.append(message);
        pos = next;
    }
    return messages;
}

QList<TMessage> MessagesOf(const FakePanel &panel, qsizetype from = 0)
{
    return Messages(panel.Bytes).mid(from);
}

qsizetype Mark(const FakePanel &panel)
{
    return Messages(panel.Bytes).size();
}

// The Art messages' pictures from message from on.
QList<QByteArray> Pictures(const FakePanel &panel, qsizetype from = 0)
{
    QList<QByteArray> pictures;
    for (const TMessage &message : MessagesOf(panel, from)) {
        if (message.IsArt())
            pictures.append(message.Picture);
    }
    return pictures;
}

QList<QByteArray> Lines(const FakePanel &panel, qsizetype from = 0)
{
    QList<QByteArray> lines;
    for (const TMessage &message : MessagesOf(panel, from))
        lines.append(message.Line);
    return lines;
}

bool WaitForLine(
        const FakePanel &panel, const QByteArray &line, qsizetype from = 0, int timeoutMs = 10000)
{
    return QTest::qWaitFor(
            [&] {
                return Lines(panel, from).contains(line);
            },
            timeoutMs);
}

// Waits until the panel's last picture from message from on is picture.
bool WaitForPicture(const FakePanel &panel, const QByteArray &picture, qsizetype from = 0,
        int timeoutMs = 10000)
{
    return QTest::qWaitFor(
            [&] {
                const QList<QByteArray> pictures = Pictures(panel, from);
                return !pictures.isEmpty() && pictures.last() == picture;
            },
            timeoutMs);
}

// The greeting is over once its Art message is in.
bool WaitForGreeting(const FakePanel &panel)
{
    return QTest::qWaitFor([&] {
        return !Pictures(panel).isEmpty();
    });
}

// A title as the panels show it.
QByteArray Shown(const QString &title)
{
    return ToWindows1252(title).replace("| ", "\xA6 ");
}

QByteArray Png(Qt::GlobalColor color)
{
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// What the simulated server's web port gives for a player's track now.
QByteArray CoverOf(const TSimServer &server, int player, QSize size)
{
    const TSimSong *song = server.Player(player)->CurrentSong();
    const int album = song && !song->Remote ? song->Album : -1;
    return SimCovers::HasCover(server.Library(), album)
            ? SimCovers::AlbumPng(server.Library(), album, size.width(), size.height())
            : SimCovers::DefaultPng();
}

// A web port that answers every request alike, and counts them.
class TFakeWeb : public QObject
{
public:
    explicit TFakeWeb(QByteArray answer)
        : m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++Connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write(m_answer);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    quint16 Port() const { return m_server.serverPort(); }
    int Connections = 0;

private:
    QByteArray m_answer;
    QTcpServer m_server;
};

// The simulated server with two players (TestPlayer playing, Kitchen
// stopped) and its web port, and the bridge following TestPlayer, with
// cover art at 120 x 90 unless told otherwise.
struct THouse
{
    THouse()
    {
        sim.Port = 0;
        sim.Quiet = true;
        sim.Players = 2;
        sim.Autoplay = true;
        sim.HttpPort = 0;
        // An album of its own for every song: the next track has another cover.
        sim.Library.SongsPerAlbum = 1;
        settings = TestSettings();
        settings.PinnedPlayer = "TestPlayer"_ba;
        settings.ArtSize = QSize(120, 90);
    }

    // The server listens; its web port is the one the bridge asks unless
    // webPort says another.
    bool StartServer()
    {
        server = std::make_unique<TSimServer>(sim);
        if (!server->Listen() || (sim.HttpPort >= 0 && server->HttpPort() == 0))
            return false;
        if (settings.ArtWebPort == 9000)
            settings.ArtWebPort = server->HttpPort();
        return true;
    }

    // The bridge connected to the server (at its address, or found by its
    // discovery when address is false), following TestPlayer.
    bool Start(bool address = true)
    {
        if (!server && !StartServer())
            return false;
        QStringList args;
        if (address)
            args = { u"/SlimIP=127.0.0.1"_s, u"/SlimPort="_s + QString::number(server->Port()) };
        bridge = std::make_unique<TBridge>(ParseOptions(args), settings);
        QObject::connect(bridge.get(), &TBridge::Logged, bridge.get(),
                [this](const QString &, const QByteArray &message) {
                    log.append(message);
                });
        bridge->Start();
        bridge->ConnectTimerTimer();
        return QTest::qWaitFor(
                       [this] {
                           return bridge->Link().IsPolling() && bridge->PlayerId() == Living;
                       },
                       15000)
                && QTest::qWaitFor(
                        [this] {
                            return bridge->Players().Count() == server->PlayerCount();
                        },
                        10000);
    }

    // A panel greeted, from 127.0.0.<n>.
    FakePanel &Panel(int n)
    {
        panels.push_back(std::make_unique<FakePanel>());
        FakePanel &panel = *panels.back();
        panel.SetLocalAddress(QHostAddress(u"127.0.0."_s + QString::number(n)));
        if (panel.ConnectTo(settings.PanelPort))
            (void)WaitForGreeting(panel);
        return panel;
    }

    // The service's connection of the newest panel from 127.0.0.<n>.
    TPanelConnection *Connection(int n) const
    {
        const QByteArray peer = "127.0.0."_ba + QByteArray::number(n);
        TPanelConnection *found = nullptr;
        for (TPanelConnection *conn : bridge->Panel().Panels()) {
            if (conn->PeerAddress() == peer)
                found = conn;
        }
        return found;
    }

    QList<QByteArray> LogFrom(qsizetype from, const QByteArray &prefix) const
    {
        QList<QByteArray> lines;
        for (const QByteArray &line : log.mid(from)) {
            if (line.startsWith(prefix))
                lines.append(line);
        }
        return lines;
    }

    QSize Size() const { return settings.ArtSize; }
    QByteArray Cover(int player) const { return CoverOf(*server, player, Size()); }

    TSimOptions sim;
    TBridgeSettings settings;
    QList<QByteArray> log; // the activity log, up to the bridge's last line
    std::unique_ptr<TSimServer> server;
    std::unique_ptr<TBridge> bridge;
    std::vector<std::unique_ptr<FakePanel>> panels;
};

} // namespace

class TestCoverArtPanels : public QObject
{
    Q_OBJECT
private slots:
    void roomPictureReachesItsPanels();
    void resendsCarryThePicture_data();
    void resendsCarryThePicture();
    void trackChangeBringsPicture();
    void laterAndMovedPanelsGetThePicture();
    void linkBackBringsPictureAgain();
    void picturesThatDoNotCome_data();
    void picturesThatDoNotCome();
    void webPortFromDiscovery();
    void offByDefault();
    void badArtOptionStops_data();
    void badArtOptionStops();
};

// A room's picture goes to the panels of that room, with its exact bytes,
// and to a panel that connects to it later, in its greeting. Through a
// player's display it reaches every room that shows the player.
void TestCoverArtPanels::roomPictureReachesItsPanels()
{
    std::unique_ptr<TClient> client = StartedPanelService();
    QVERIFY(client);
    client->SetArtEnabled(true);
    TDisplayGroup *den = client->AddDisplay();
    FakePanel main;
    FakePanel other;
    QVERIFY(main.ConnectTo(client->Port()));
    QVERIFY(WaitForGreeting(main));
    QVERIFY(other.ConnectTo(client->Port()));
    QVERIFY(WaitForGreeting(other));
    QCOMPARE(Pictures(main), QList<QByteArray>{ QByteArray() });
    client->MovePanel(client->Panels().at(1), den);
    QTRY_COMPARE(Pictures(other).size(), 2); // the den's whole state ends with its (empty) picture

    // The bytes go raw: line ends, a NUL, what looks like a line of its own.
    const QByteArray picture = Png(Qt::red) + "\r\nClearList\r\n\0"_ba;
    qsizetype mainFrom = Mark(main);
    qsizetype otherFrom = Mark(other);
    client->Display().SetArt(picture);
    client->Display().SetTitle("Marker"_ba);
    QVERIFY(WaitForLine(main, "TrackText| Marker| | | | "_ba, mainFrom));
    QCOMPARE(Pictures(main, mainFrom), QList<QByteArray>{ picture });
    QVERIFY(!Lines(main, mainFrom).contains("ClearList"_ba));
    den->SetTitle("Den"_ba);
    QVERIFY(WaitForLine(other, "TrackText| Den| | | | "_ba, otherFrom));
    QVERIFY(Pictures(other, otherFrom).isEmpty());

    // A panel greeted later gets it right after InitDisplay.
    FakePanel later;
    QVERIFY(later.ConnectTo(client->Port()));
    QVERIFY(WaitForGreeting(later));
    const QList<TMessage> greeting = MessagesOf(later);
    QVERIFY(greeting.size() >= 2);
    QVERIFY(greeting.at(greeting.size() - 2).Line.startsWith("InitDisplay| "));
    QCOMPARE(greeting.last().Line, "Art| "_ba + QByteArray::number(picture.size()) + "| "_ba);
    QCOMPARE(greeting.last().Picture, picture);

    // A player shown by both rooms: one picture reaches all three panels.
    TDisplayGroup player;
    player.AddMember(&client->Display(), TDisplayGroup::TJoin::Track);
    player.AddMember(den, TDisplayGroup::TJoin::Track);
    const QByteArray next = Png(Qt::blue);
    mainFrom = Mark(main);
    otherFrom = Mark(other);
    const qsizetype laterFrom = Mark(later);
    player.SetArt(next);
    for (auto [panel, from] : { std::pair{ &main, mainFrom }, std::pair{ &other, otherFrom },
                 std::pair{ &later, laterFrom } })
        QVERIFY(WaitForPicture(*panel, next, from));
    QCOMPARE(client->Display().Art(), next);
    QCOMPARE(den->Art(), next);
    player.RemoveMember(&client->Display());
    player.RemoveMember(den);
}

void TestCoverArtPanels::resendsCarryThePicture_data()
{
    QTest::addColumn<bool>("artEnabled");
    QTest::newRow("cover art on") << true;
    QTest::newRow("off: as before") << false;
}

// The whole state a panel is sent again, after a move to another room or
// when the link is back, ends with its room's picture when cover art is on;
// a held panel gets nothing before. Without cover art the resends have no Art.
void TestCoverArtPanels::resendsCarryThePicture()
{
    QFETCH(bool, artEnabled);
    std::unique_ptr<TClient> client = StartedPanelService();
    QVERIFY(client);
    client->SetArtEnabled(artEnabled);
    client->SetStopTurnSeconds(0.01);
    TDisplayGroup *den = client->AddDisplay();
    const QByteArray denPicture = Png(Qt::green);
    if (artEnabled)
        den->SetArt(denPicture);
    FakePanel panel;
    QVERIFY(panel.ConnectTo(client->Port()));
    QVERIFY(WaitForGreeting(panel));
    QCOMPARE(Pictures(panel), QList<QByteArray>{ QByteArray() });

    // Moved: the den's whole state, then its picture.
    qsizetype from = Mark(panel);
    client->MovePanel(client->Panels().first(), den);
    QVERIFY(WaitForLine(panel, "TrackInfo| 0| 0| 0| "_ba, from));
    if (artEnabled) {
        QVERIFY(WaitForPicture(panel, denPicture, from));
        QCOMPARE(MessagesOf(panel, from).last().Line,
                "Art| "_ba + QByteArray::number(denPicture.size()) + "| "_ba);
    }

    // The link drops, and is back while the panel is still there: it is held.
    client->SetDelay([&client](double, const std::function<bool()> &) {
        client->StartService();
    });
    client->StopService();
    QCOMPARE(client->HeldCount(), 1);
    QVERIFY(WaitForLine(panel, "Disconnected"_ba, from));
    from = Mark(panel);
    den->ForgetTrack(); // as the bridge does when the link drops
    const QByteArray fresh = Png(Qt::yellow);
    if (artEnabled)
        den->SetArt(fresh); // fetched before the room's state is fresh: held back
    den->SetTitle("Fresh"_ba);
    client->ReleaseHeld(den);
    QVERIFY(WaitForLine(panel, "TrackInfo| 0| 0| 0| "_ba, from));
    const QList<QByteArray> lines = Lines(panel, from);
    QCOMPARE(lines.first(), "ClearList"_ba);
    QVERIFY(lines.contains("TrackText| Fresh| | | | "_ba));
    if (artEnabled) {
        QVERIFY(WaitForPicture(panel, fresh, from));
        QCOMPARE(Pictures(panel, from), QList<QByteArray>{ fresh });
        QVERIFY(MessagesOf(panel, from).last().IsArt());
    } else {
        // A marker after it: nothing else came.
        den->SetVolume(7);
        QVERIFY(WaitForLine(panel, "SetVolume| 7"_ba, from));
        QVERIFY(Pictures(panel, from).isEmpty());
        QCOMPARE(Pictures(panel), QList<QByteArray>{ QByteArray() });
    }
}

// After a change of track the room's panels lose the old picture at once and
// get the new one, fetched from the server's web port at the size asked for;
// a panel of another room gets neither.
void TestCoverArtPanels::trackChangeBringsPicture()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    THouse house;
    house.settings.BindingsPath = dir.filePath(u"morvane.conf"_s);
    QFile bindings(house.settings.BindingsPath);
    QVERIFY(bindings.open(QIODevice::WriteOnly));
    bindings.write("127.0.0.4 = 02:00:00:00:00:02\n");
    bindings.close();
    QVERIFY(house.Start());
    FakePanel &living = house.Panel(2);
    FakePanel &alsoLiving = house.Panel(3);
    FakePanel &kitchen = house.Panel(4);
    QTRY_VERIFY(house.bridge->Rooms().Find(Kitchen));

    // What plays now, in each room.
    const QByteArray first = house.Cover(0);
    QVERIFY(first.startsWith(PngSignature));
    QCOMPARE(QImage::fromData(first).size(), house.Size());
    QVERIFY(WaitForPicture(living, first));
    QVERIFY(WaitForPicture(alsoLiving, first));
    QVERIFY(WaitForPicture(kitchen, house.Cover(1)));
    QVERIFY(house.Cover(1) != first);

    // Next until the track is of another album with a cover of its own (some
    // have none: the server's default picture): each track's picture comes
    // after an empty one, however often the panel presses.
    const qsizetype kitchenFrom = Mark(kitchen);
    QByteArray shown = first;
    for (int press = 0; press < 30 && (shown == first || shown == SimCovers::DefaultPng());
            ++press) {
        const int position = house.server->Player(0)->Position();
        const qsizetype livingFrom = Mark(living);
        const qsizetype alsoFrom = Mark(alsoLiving);
        living.SendLine("Next"_ba);
        QTRY_COMPARE(house.server->Player(0)->Position(), position + 1);
        shown = house.Cover(0);
        const QByteArray title =
                Shown(QString::fromUtf8(house.server->Player(0)->CurrentSong()->Title));
        for (const auto &[panel, from] :
                { std::pair{ &living, livingFrom }, std::pair{ &alsoLiving, alsoFrom } }) {
            QVERIFY(WaitForPicture(*panel, shown, from));
            // The old picture went at once: an empty Art, then the new one.
            QCOMPARE(Pictures(*panel, from), (QList<QByteArray>{ QByteArray(), shown }));
            // And the new title, whichever came first.
            QTRY_VERIFY(
                    Lines(*panel, from).join('\n').contains("TrackText| "_ba + title + "| "_ba));
        }
    }
    QVERIFY(shown != first);
    QCOMPARE(QImage::fromData(shown).size(), house.Size());
    QTest::qWait(100);
    QVERIFY(Pictures(kitchen, kitchenFrom).isEmpty());
    QVERIFY(house.LogFrom(0, "Cover picture for "_ba).isEmpty());
}

// A panel that connects later is greeted with its room's picture; a panel
// that moves to another room gets that room's picture with its whole state.
void TestCoverArtPanels::laterAndMovedPanelsGetThePicture()
{
    THouse house;
    QVERIFY(house.Start());
    FakePanel &first = house.Panel(2);
    QVERIFY(WaitForPicture(first, house.Cover(0)));

    FakePanel &later = house.Panel(3);
    const QList<TMessage> greeting = MessagesOf(later);
    const auto init = std::find_if(greeting.cbegin(), greeting.cend(), [](const TMessage &m) {
        return m.Line.startsWith("InitDisplay| ");
    });
    QVERIFY(init != greeting.cend() && init + 1 != greeting.cend());
    QCOMPARE((init + 1)->Picture, house.Cover(0));

    // To the kitchen: its state, and its picture last.
    const qsizetype from = Mark(later);
    TRooms &rooms = house.bridge->Rooms();
    rooms.MovePanel(house.Connection(3), rooms.Open(Kitchen));
    QVERIFY(WaitForPicture(later, house.Cover(1), from));
    QVERIFY(Lines(later, from).contains("ClearList"_ba));
    // The first panel stayed with TestPlayer's picture.
    QCOMPARE(Pictures(first).last(), house.Cover(0));

    // The kitchen player goes off: its picture goes with the title; back on,
    // it is asked about again, its picture too.
    qsizetype offFrom = Mark(later);
    house.server->Control("off 2"_ba);
    QVERIFY(WaitForPicture(later, QByteArray(), offFrom));
    QVERIFY(Lines(later, offFrom).join('\n').contains("Kitchen is off"));
    offFrom = Mark(later);
    house.server->Control("on 2"_ba);
    QVERIFY(WaitForPicture(later, house.Cover(1), offFrom));
    QCOMPARE(Pictures(first).last(), house.Cover(0));
}

// The link drops and comes back while a panel stays: the old picture is
// forgotten with the track, the panel is sent its room's whole state again
// with an empty picture, and then the picture of what plays now.
void TestCoverArtPanels::linkBackBringsPictureAgain()
{
    THouse house;
    house.settings.StopTurnSeconds = 30; // the panel stays through the wait
    house.settings.Link.FirstRetryMs = 200;
    house.settings.Link.QuickRetryMs = 200;
    QVERIFY(house.Start());
    FakePanel &panel = house.Panel(2);
    QVERIFY(WaitForPicture(panel, house.Cover(0)));
    const qsizetype from = Mark(panel);

    // The server restarts on the same ports, a moment after it went (inside
    // the bridge's wait for the panels to leave).
    house.sim.Port = house.server->Port();
    house.sim.HttpPort = house.server->HttpPort();
    bool restarted = false;
    QTimer::singleShot(300, house.bridge.get(), [&house, &restarted] {
        house.server = std::make_unique<TSimServer>(house.sim);
        restarted = house.server->Listen() && house.server->HttpPort() == house.sim.HttpPort;
    });
    house.server.reset();
    QVERIFY(WaitForLine(panel, "Disconnected"_ba, from));
    QTRY_VERIFY_WITH_TIMEOUT(restarted, 10000);
    QVERIFY(WaitForLine(panel, "ClearList"_ba, from, 15000));
    QVERIFY(WaitForPicture(panel, house.Cover(0), from, 15000));
    const QList<QByteArray> pictures = Pictures(panel, from);
    QVERIFY(pictures.size() >= 2);
    QCOMPARE(pictures.first(), QByteArray());
    QVERIFY(!panel.IsClosed());
    QVERIFY(house.LogFrom(0, "Cover picture for "_ba).isEmpty());
}

void TestCoverArtPanels::picturesThatDoNotCome_data()
{
    QTest::addColumn<int>("delayMs"); // the simulated server's, before a picture goes out
    QTest::addColumn<bool>("oversized");
    QTest::addColumn<QByteArray>("answer"); // a web port of the test's own answers this
    QTest::addColumn<bool>("nothingListens");
    QTest::addColumn<QByteArray>("why");

    QTest::newRow("slow") << 4000 << false << QByteArray() << false << "no picture within 2 s"_ba;
    QTest::newRow("oversized") << 0 << true << QByteArray() << false << "over 1 MB"_ba;
    QTest::newRow("missing") << 0 << false
                             << "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"_ba << false
                             << "HTTP 404 Not Found"_ba;
    QTest::newRow("no web port") << 0 << false << QByteArray() << true << "Connection refused"_ba;
}

// A picture that is slow, too big or missing is one log line and no
// picture; the panels go on at once, their commands served while it is on its way.
void TestCoverArtPanels::picturesThatDoNotCome()
{
    QFETCH(int, delayMs);
    QFETCH(bool, oversized);
    QFETCH(QByteArray, answer);
    QFETCH(bool, nothingListens);
    QFETCH(QByteArray, why);

    THouse house;
    house.sim.CoverDelayMs = delayMs;
    house.sim.OversizedCovers = oversized;
    std::unique_ptr<TFakeWeb> web;
    if (!answer.isEmpty()) {
        web = std::make_unique<TFakeWeb>(answer);
        house.settings.ArtWebPort = web->Port();
    } else if (nothingListens) {
        house.settings.ArtWebPort = PickFreePort();
    }
    QVERIFY(house.Start());
    FakePanel &panel = house.Panel(2);
    const QByteArray skipped = "Cover picture for TestPlayer skipped: "_ba + why;
    // The picture of the track playing at start-up.
    QTRY_VERIFY_WITH_TIMEOUT(house.log.contains(skipped), 10000);
    const qsizetype logFrom = house.log.size();
    const qsizetype from = Mark(panel);

    // Another track: the old picture goes at once; the new one is on its way
    // while the panel's next command is served.
    panel.SendLine("Next"_ba);
    QVERIFY(WaitForLine(panel, "Art| 0| "_ba, from));
    panel.SendLine("Volume 33"_ba);
    QTRY_VERIFY(house.log.mid(logFrom).contains("Tx: "_ba + Living + " mixer volume 33"_ba));
    if (delayMs > 0)
        QVERIFY(!house.log.mid(logFrom).contains(skipped));
    QTRY_VERIFY_WITH_TIMEOUT(house.log.mid(logFrom).contains(skipped), 10000);
    QTest::qWait(200);
    // One line for it, and nothing but empty pictures on the panel.
    QCOMPARE(house.LogFrom(logFrom, "Cover picture for "_ba), QList<QByteArray>{ skipped });
    for (const QByteArray &picture : Pictures(panel))
        QVERIFY(picture.isEmpty());
    QVERIFY(panel.IsConnected());
}

// Found by its discovery answer, the server's web port is the one it names.
void TestCoverArtPanels::webPortFromDiscovery()
{
    THouse house;
    house.sim.DiscoveryPort = 0;
    house.sim.ListenAddress = QHostAddress(QHostAddress::LocalHost);
    house.settings.ArtWebPort = PickFreePort(); // nothing there
    QVERIFY(house.StartServer());
    QVERIFY(house.server->DiscoveryPort() != 0);
    house.settings.ServerDiscoveryAddress = QHostAddress(QHostAddress::LocalHost);
    house.settings.ServerDiscoveryPort = house.server->DiscoveryPort();
    QVERIFY(house.Start(false));
    QVERIFY(house.log.join('\n').contains("Found the music server "));
    FakePanel &panel = house.Panel(2);
    QVERIFY(WaitForPicture(panel, house.Cover(0)));
    QVERIFY(house.LogFrom(0, "Cover picture for "_ba).isEmpty());
}

// Without --art nothing changes on the wire: an empty Art in each greeting,
// none after a change of track or in a resend, and the web port never asked.
void TestCoverArtPanels::offByDefault()
{
    THouse house;
    house.settings.ArtSize = QSize();
    TFakeWeb web("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"_ba);
    house.settings.ArtWebPort = web.Port();
    QVERIFY(house.Start());
    FakePanel &panel = house.Panel(2);
    QVERIFY(WaitForLine(panel, "SetListItem| Genre"_ba, 0, 10000));
    QCOMPARE(Pictures(panel), QList<QByteArray>{ QByteArray() });

    const int position = house.server->Player(0)->Position();
    panel.SendLine("Next"_ba);
    QTRY_COMPARE(house.server->Player(0)->Position(), position + 1);
    const QByteArray title =
            Shown(QString::fromUtf8(house.server->Player(0)->CurrentSong()->Title));
    QTRY_VERIFY(Lines(panel).join('\n').contains("TrackText| "_ba + title + "| "_ba));
    TRooms &rooms = house.bridge->Rooms();
    const qsizetype from = Mark(panel);
    rooms.MovePanel(house.Connection(2), rooms.Open(Kitchen));
    QVERIFY(WaitForLine(panel, "ClearList"_ba, from));
    QTest::qWait(300);
    QCOMPARE(Pictures(panel), QList<QByteArray>{ QByteArray() });
    QCOMPARE(web.Connections, 0);
    QVERIFY(house.LogFrom(0, "Cover picture"_ba).isEmpty());
}

void TestCoverArtPanels::badArtOptionStops_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("said");

    const QString hint =
            u"\": give the pictures' size as WIDTHxHEIGHT, each from 1 to 1000, such as "
            "--art=150x150"_s;
    QTest::newRow("empty") << u"--art="_s << u"morvane: invalid --art \""_s + hint;
    QTest::newRow("no height") << u"--art=150"_s << u"morvane: invalid --art \"150"_s + hint;
    QTest::newRow("zero") << u"--art=0x150"_s << u"morvane: invalid --art \"0x150"_s + hint;
    QTest::newRow("too big") << u"--art=2000x2000"_s
                             << u"morvane: invalid --art \"2000x2000"_s + hint;
    QTest::newRow("capital X") << u"--art=150X150"_s
                               << u"morvane: invalid --art \"150X150"_s + hint;
    QTest::newRow("value after a blank")
            << u"--art"_s << u"morvane: --art needs its value after \"=\": --art=..."_s;
}

// A size that does not read stops the program at once, exit status 2, with
// one line that says what to give.
void TestCoverArtPanels::badArtOptionStops()
{
    QFETCH(QString, arg);
    QFETCH(QString, said);
    QProcess morvane;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
            u"MORVANE_SERVER_DISCOVERY"_s, u"127.0.0.1:"_s + QString::number(PickFreePort()));
    morvane.setProcessEnvironment(environment);
    morvane.start(BinaryDir() + u"/bin/morvane"_s,
            { u"--headless"_s, u"--panel-port="_s + QString::number(PickFreePort()), arg,
                    u"/SlimIP=127.0.0.1"_s });
    QVERIFY(morvane.waitForFinished(10000));
    QCOMPARE(morvane.exitStatus(), QProcess::NormalExit);
    QCOMPARE(morvane.exitCode(), 2);
    QCOMPARE(QString::fromLocal8Bit(morvane.readAllStandardError()), said + u'\n');
    QVERIFY(morvane.readAllStandardOutput().isEmpty());
}

QTEST_MAIN(TestCoverArtPanels)
#include "tst_coverart_panels.moc"
