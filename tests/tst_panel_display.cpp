// Display state of the panel service and the display lines it sends, byte for byte.
#include <functional>

#include <QTest>

#include "panel/Client.h"
#include "support/FakePanel.h"

using namespace Qt::StringLiterals;

using TOperation = std::function<void(TClient &)>;
// Qt Test keeps the values of a data table as QVariant, so the function type must be known to the
// meta-type system before addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(TOperation)

class TestPanelDisplay : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init and cleanup around each data row as well as each plain test. Every row
    // therefore begins with a new service in its default state, and the expected bytes count on
    // that: the SetArtist row shows an empty title although earlier rows set one.
    void init();
    void cleanup();
    void initialState();
    void messages_data();
    void messages();
    void greetingShowsStateSetBeforeConnect();
    void everyPanelGetsBroadcast();
    void indexOfItem_data();
    void indexOfItem();

private:
    // Connects a panel and waits for the end of its greeting.
    bool Attach(FakePanel &panel);

    // Made anew by init and dropped by cleanup; no state passes from one test to the next.
    std::unique_ptr<TClient> m_client;
};

void TestPanelDisplay::init()
{
    m_client = StartedPanelService();
    // A null pointer fails init, and Qt Test then leaves out the test function. That is why the
    // tests use m_client without checking it.
    QVERIFY(m_client);
}

void TestPanelDisplay::cleanup()
{
    m_client.reset();
}

bool TestPanelDisplay::Attach(FakePanel &panel)
{
    // "Art| 0| " is the last line of the greeting. Once it is here, a following Clear removes the
    // whole greeting and nothing of it can turn up among the bytes of the test.
    return panel.ConnectTo(m_client->Port()) && panel.WaitForLine("Art| 0| "_ba);
}

void TestPanelDisplay::initialState()
{
    // A client of its own that is never started, so the values are those of the constructor and
    // IsListening is false.
    TClient client(FakePanel::FreePort());
    QVERIFY(client.Display().Items().isEmpty());
    QCOMPARE(client.Display().ButtonState(), 4095);
    QVERIFY(client.Display().Title().isEmpty() && client.Display().Artist().isEmpty()
            && client.Display().Album().isEmpty());
    QVERIFY(client.Display().ListTitle().isEmpty() && client.ServerName().isEmpty());
    QCOMPARE(client.Display().Volume(), 0);
    QCOMPARE(client.Display().PlayState(), 0);
    QCOMPARE(client.ClientCount(), 0);
    QCOMPARE(client.DisplayFlags(), 0);
    QVERIFY(!client.IsListening());
}

// Each row pairs an operation with the exact bytes one connected panel gets from it. Setters send
// the whole line their value belongs to, with the other fields as they stand.
void TestPanelDisplay::messages_data()
{
    QTest::addColumn<TOperation>("operation");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("SetTitle") << TOperation([](TClient &c) {
        c.Display().SetTitle("Song"_ba);
    }) << "TrackText| Song| | | | \r\n"_ba;
    // The place of a field is fixed and does not follow the calls. SetListTitle comes before
    // SetAlbum here, yet "L" lands in the fourth field while the third is still empty; SetAlbum
    // then fills the third.
    QTest::newRow("TrackText fields in order")
            << TOperation([](TClient &c) {
                   c.Display().SetTitle("T"_ba);
                   c.Display().SetArtist("Ar"_ba);
                   c.Display().SetListTitle("L"_ba);
                   c.Display().SetAlbum("Al"_ba);
               })
            << "TrackText| T| | | | \r\nTrackText| T| Ar| | | \r\nTrackText| T| Ar| | L| \r\n"
               "TrackText| T| Ar| Al| L| \r\n"_ba;
    QTest::newRow("SetArtist") << TOperation([](TClient &c) {
        c.Display().SetArtist("A"_ba);
    }) << "TrackText| | A| | | \r\n"_ba;
    QTest::newRow("SetListTitle") << TOperation([](TClient &c) {
        c.Display().SetListTitle("SqueezeBox"_ba);
    }) << "TrackText| | | | SqueezeBox| \r\n"_ba;
    QTest::newRow("SendTrackText") << TOperation([](TClient &c) {
        c.Display().SendTrackText();
    }) << "TrackText| | | | | \r\n"_ba;
    QTest::newRow("SetButtonState") << TOperation([](TClient &c) {
        c.Display().SetButtonState(3903);
    }) << "ButtonState| 3903| \r\n"_ba;
    QTest::newRow("SetRepeat") << TOperation([](TClient &c) {
        c.Display().SetRepeat(2);
    }) << "SetMode| 2| 0| \r\n"_ba;
    // Both modes share one line, so setting shuffle repeats the stored repeat mode: "2| 0" after
    // the first call, "2| 1" after the second.
    QTest::newRow("SetShuffle") << TOperation([](TClient &c) {
        c.Display().SetRepeat(2);
        c.Display().SetShuffle(1);
    }) << "SetMode| 2| 0| \r\nSetMode| 2| 1| \r\n"_ba;
    QTest::newRow("SendMode") << TOperation([](TClient &c) {
        c.Display().SendMode();
    }) << "SetMode| 0| 0| \r\n"_ba;
    QTest::newRow("SetPlayState") << TOperation([](TClient &c) {
        c.Display().SetPlayState(1);
    }) << "TrackInfo| 1| 0| 0| \r\n"_ba;
    // Negative numbers go out as they are, without being clipped to 0.
    QTest::newRow("SetElapsed negative") << TOperation([](TClient &c) {
        c.Display().SetElapsed(-5);
    }) << "TrackInfo| 0| -5| 0| \r\n"_ba;
    // 2147483647 is the largest 32-bit signed value. It must come through whole, next to the play
    // state 2 set before it.
    QTest::newRow("SetDuration") << TOperation([](TClient &c) {
        c.Display().SetPlayState(2);
        c.Display().SetDuration(2147483647);
    }) << "TrackInfo| 2| 0| 0| \r\nTrackInfo| 2| 0| 2147483647| \r\n"_ba;
    QTest::newRow("SendTrackInfo") << TOperation([](TClient &c) {
        c.Display().SendTrackInfo();
    }) << "TrackInfo| 0| 0| 0| \r\n"_ba;
    // Unlike the TrackText and TrackInfo lines, this one ends right after the number, without a
    // closing "| ".
    QTest::newRow("SetVolume") << TOperation([](TClient &c) {
        c.Display().SetVolume(50);
    }) << "SetVolume| 50\r\n"_ba;
    QTest::newRow("SetVolume negative") << TOperation([](TClient &c) {
        c.Display().SetVolume(-1);
    }) << "SetVolume| -1\r\n"_ba;
    QTest::newRow("same value twice is sent twice") << TOperation([](TClient &c) {
        c.Display().SetVolume(7);
        c.Display().SetVolume(7);
    }) << "SetVolume| 7\r\nSetVolume| 7\r\n"_ba;
    // An empty list still clears the panel's list and sends the button state.
    QTest::newRow("SetList empty") << TOperation([](TClient &c) {
        c.Display().SetList({});
    }) << "ClearList\r\nButtonState| 4095| \r\n"_ba;
    // SetList puts the button state back to 4095, whatever it was: 16 goes out first, 4095 after
    // the items. Equal items are kept, one line for each.
    QTest::newRow("SetList")
            << TOperation([](TClient &c) {
                   c.Display().SetButtonState(16);
                   c.Display().SetList({ "Playlist"_ba, "Artist"_ba, "Artist"_ba });
               })
            << "ButtonState| 16| \r\nClearList\r\nSetListItem| Playlist\r\nSetListItem| "
               "Artist\r\nSetListItem| Artist\r\n"
               "ButtonState| 4095| \r\n"_ba;
    QTest::newRow("SetHighlightLine") << TOperation([](TClient &c) {
        c.Display().SetHighlightLine(-1);
    }) << "HighlightLine| -1\r\n"_ba;
    QTest::newRow("Broadcast") << TOperation([](TClient &c) {
        c.Broadcast("Disconnected"_ba);
    }) << "Disconnected\r\n"_ba;
    // "| " ends a field on the panel: inside a text it becomes the broken bar.
    QTest::newRow("field separator in a title") << TOperation([](TClient &c) {
        // Just the bar is replaced, by the single byte 0xA6; the blank after it stays.
        c.Display().SetTitle("a| b"_ba);
    }) << "TrackText| a\xA6 b| | | | \r\n"_ba;
    // A bar at the very end of the text meets the "| " that closes the field, which gives "|| " on
    // the wire.
    QTest::newRow("bar without a blank stays") << TOperation([](TClient &c) {
        c.Display().SetAlbum("Side B |Encore|"_ba);
    }) << "TrackText| | | Side B |Encore|| | \r\n"_ba;
    QTest::newRow("field separator in a list item") << TOperation([](TClient &c) {
        c.Display().SetList({ "Side B | Encore"_ba });
    }) << "ClearList\r\nSetListItem| Side B \xA6 Encore\r\nButtonState| 4095| \r\n"_ba;
    QTest::newRow("field separator in the heading") << TOperation([](TClient &c) {
        c.Display().SetListTitle("x| y"_ba);
    }) << "TrackText| | | | x\xA6 y| \r\n"_ba;
    // CR and LF are replaced one by one, so "\r\n" leaves two blanks and the last "\r" leaves one
    // before the closing bar. Without this the middle part would reach the panel as an InitDisplay
    // line of its own.
    QTest::newRow("line breaks in a field become blanks") << TOperation([](TClient &c) {
        c.Display().SetTitle("one\r\nInitDisplay| 0| 1\ntwo\r"_ba);
    }) << "TrackText| one  InitDisplay\xA6 0\xA6 1 two | | | | \r\n"_ba;
    QTest::newRow("line break in a list item becomes a blank") << TOperation([](TClient &c) {
        c.Display().SetList({ "a\nb"_ba });
    }) << "ClearList\r\nSetListItem| a b\r\nButtonState| 4095| \r\n"_ba;
    // Bytes above 0x7F pass unchanged; an encoding to UTF-8 would turn 0xF6 into two bytes and
    // fail here.
    QTest::newRow("one byte per character") << TOperation([](TClient &c) {
        c.Display().SetArtist("Bj\xf6rk\x80"_ba);
    }) << "TrackText| | Bj\xf6rk\x80| | | \r\n"_ba;
}

void TestPanelDisplay::messages()
{
    QFETCH(TOperation, operation);
    QFETCH(QByteArray, expected);

    FakePanel panel;
    QVERIFY(Attach(panel));
    panel.Clear();
    operation(*m_client);
    // The bytes arrive through the event loop, so the comparison is retried while events run. It
    // covers the whole buffer, including the order of the lines.
    QTRY_COMPARE(panel.Bytes, expected);
}

void TestPanelDisplay::greetingShowsStateSetBeforeConnect()
{
    // Nothing connected: the state changes and nothing is sent.
    m_client->Display().SetList({ "One"_ba, "Two"_ba });
    // Has to follow SetList, which resets the button state to 4095; in the other order the
    // greeting would not show 3903.
    m_client->Display().SetButtonState(3903);
    m_client->Display().SetTitle("T"_ba);
    m_client->Display().SetArtist("A"_ba);
    m_client->Display().SetAlbum("B"_ba);
    m_client->Display().SetListTitle("L"_ba);
    m_client->Display().SetRepeat(2);
    m_client->Display().SetShuffle(1);
    m_client->Display().SetVolume(33);
    m_client->Display().SetPlayState(1);
    m_client->Display().SetElapsed(1000);
    m_client->Display().SetDuration(200000);
    // The greeting has no highlight line, so this value is checked through its getter and does not
    // appear in the bytes below.
    m_client->Display().SetHighlightLine(4);
    QCOMPARE(m_client->Display().Items(), QList<QByteArray>({ "One"_ba, "Two"_ba }));
    QCOMPARE(m_client->Display().HighlightLine(), 4);

    FakePanel panel;
    QVERIFY(Attach(panel));
    // SetStatus gathers play state, elapsed, duration, title, artist, album, repeat, shuffle, list
    // title, button state and volume, in that order. The first field of InitDisplay is 0 because
    // init sets no display flags in this file.
    QCOMPARE(panel.Bytes,
            "SetListItem| One\r\nSetListItem| Two\r\nButtonState| 3903| \r\n"
            "SetStatus| 1| 1000| 200000| T| A| B| 2| 1| L| 3903| 33| 0| \r\n"
            "InitDisplay| 0| 1\r\nArt| 0| \r\n"_ba);
}

void TestPanelDisplay::everyPanelGetsBroadcast()
{
    FakePanel first;
    FakePanel second;
    QVERIFY(Attach(first));
    QVERIFY(Attach(second));
    first.Clear();
    second.Clear();

    // A panel that has gone away does not keep the line from the others.
    FakePanel gone;
    QVERIFY(Attach(gone));
    // Drops the connection at once. No events run before SetVolume, so the service still counts
    // three panels when it sends the line.
    gone.Socket.abort();
    m_client->Display().SetVolume(12);
    QVERIFY(first.WaitForLine("SetVolume| 12"_ba));
    QVERIFY(second.WaitForLine("SetVolume| 12"_ba));
    QCOMPARE(first.Bytes, "SetVolume| 12\r\n"_ba);
    QCOMPARE(second.Bytes, "SetVolume| 12\r\n"_ba);
    // The lost connection is noticed in the event loop, hence the retry until two panels are left.
    QTRY_COMPARE(m_client->ClientCount(), 2);
}

void TestPanelDisplay::indexOfItem_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("index");

    QTest::newRow("exact") << "Abba"_ba << 0;
    // "Abba" at 0 and "abba" at 1 both match when case is ignored; the lower index is returned.
    QTest::newRow("other case, first match") << "ABBA"_ba << 0;
    // Indexes count from 0 and the two spellings of Abba take 0 and 1, so "The Wall" is at 2.
    QTest::newRow("second entry") << "the WALL"_ba << 2;
    // 0xE9 and 0xC9 are the small and capital letter in Latin-1. Folding just A to Z would miss
    // this match.
    QTest::newRow("accented letters, other case") << "\xe9LAN"_ba << 3; // é / É
    // Shares "Abb" with the first two items, which is not enough: the whole text has to match.
    QTest::newRow("missing") << "Abbey"_ba << -1;
    // An empty text finds nothing and does not count as the beginning of the first item.
    QTest::newRow("empty") << QByteArray() << -1;
}

void TestPanelDisplay::indexOfItem()
{
    QFETCH(QByteArray, text);
    QFETCH(int, index);

    m_client->Display().SetList({ "Abba"_ba, "abba"_ba, "The Wall"_ba, "\xc9lan"_ba });
    QCOMPARE(m_client->Display().IndexOfItem(text), index);
}

QTEST_GUILESS_MAIN(TestPanelDisplay)
#include "tst_panel_display.moc"
