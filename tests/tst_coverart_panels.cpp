// Cover pictures on the panels: the Art message of a room reaching its
// panels, their greetings and the whole state they are sent again.
#include <QBuffer>
#include <QImage>
#include <QTest>

#include "panel/Client.h"
#include "panel/PanelConnection.h"
#include "support/FakePanel.h"

using namespace Qt::StringLiterals;

namespace {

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

} // namespace

class TestCoverArtPanels : public QObject
{
    Q_OBJECT
private slots:
    void roomPictureReachesItsPanels();
    void resendsCarryThePicture_data();
    void resendsCarryThePicture();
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

QTEST_MAIN(TestCoverArtPanels)
#include "tst_coverart_panels.moc"
