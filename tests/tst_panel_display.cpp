// Display state of the panel service and the display lines it sends, byte for byte.
#include <functional>

#include <QTest>

#include "panel/Client.h"
#include "support/FakePanel.h"

using namespace Qt::StringLiterals;

using TOperation = std::function<void(TClient &)>;
Q_DECLARE_METATYPE(TOperation)

class TestPanelDisplay : public QObject
{
    Q_OBJECT
private slots:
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

    std::unique_ptr<TClient> m_client;
};

void TestPanelDisplay::init()
{
    m_client = StartedPanelService();
    QVERIFY(m_client);
}

void TestPanelDisplay::cleanup()
{
    m_client.reset();
}

bool TestPanelDisplay::Attach(FakePanel &panel)
{
    return panel.ConnectTo(m_client->Port()) && panel.WaitForLine("Art| 0| "_ba);
}

void TestPanelDisplay::initialState()
{
    TClient client(FakePanel::FreePort());
    QVERIFY(client.Items.isEmpty());
    QCOMPARE(client.ButtonState, 4095);
    QVERIFY(client.Title.isEmpty() && client.Artist.isEmpty() && client.Album.isEmpty());
    QVERIFY(client.ListTitle.isEmpty() && client.ServerName.isEmpty());
    QCOMPARE(client.Volume, 0);
    QCOMPARE(client.PlayState, 0);
    QCOMPARE(client.ClientCount, 0);
    QCOMPARE(client.DisplayFlags, 0);
    QVERIFY(!client.IsListening());
}

void TestPanelDisplay::messages_data()
{
    QTest::addColumn<TOperation>("operation");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("SetTitle") << TOperation([](TClient &c) {
        c.SetTitle("Song"_ba);
    }) << "TrackText| Song| | | | \r\n"_ba;
    QTest::newRow("TrackText fields in order") << TOperation([](TClient &c) {
        c.Title = "T"_ba;
        c.Artist = "Ar"_ba;
        c.ListTitle = "L"_ba;
        c.SetAlbum("Al"_ba);
    }) << "TrackText| T| Ar| Al| L| \r\n"_ba;
    QTest::newRow("SetArtist") << TOperation([](TClient &c) {
        c.SetArtist("A"_ba);
    }) << "TrackText| | A| | | \r\n"_ba;
    QTest::newRow("SetListTitle") << TOperation([](TClient &c) {
        c.SetListTitle("SqueezeBox"_ba);
    }) << "TrackText| | | | SqueezeBox| \r\n"_ba;
    QTest::newRow("SendTrackText") << TOperation([](TClient &c) {
        c.SendTrackText();
    }) << "TrackText| | | | | \r\n"_ba;
    QTest::newRow("SetButtonState") << TOperation([](TClient &c) {
        c.SetButtonState(3903);
    }) << "ButtonState| 3903| \r\n"_ba;
    QTest::newRow("SetRepeat") << TOperation([](TClient &c) {
        c.SetRepeat(2);
    }) << "SetMode| 2| 0| \r\n"_ba;
    QTest::newRow("SetShuffle") << TOperation([](TClient &c) {
        c.RepeatMode = 2;
        c.SetShuffle(1);
    }) << "SetMode| 2| 1| \r\n"_ba;
    QTest::newRow("SendMode") << TOperation([](TClient &c) {
        c.SendMode();
    }) << "SetMode| 0| 0| \r\n"_ba;
    QTest::newRow("SetPlayState") << TOperation([](TClient &c) {
        c.SetPlayState(1);
    }) << "TrackInfo| 1| 0| 0| \r\n"_ba;
    QTest::newRow("SetElapsed negative") << TOperation([](TClient &c) {
        c.SetElapsed(-5);
    }) << "TrackInfo| 0| -5| 0| \r\n"_ba;
    QTest::newRow("SetDuration") << TOperation([](TClient &c) {
        c.PlayState = 2;
        c.SetDuration(2147483647);
    }) << "TrackInfo| 2| 0| 2147483647| \r\n"_ba;
    QTest::newRow("SendTrackInfo") << TOperation([](TClient &c) {
        c.SendTrackInfo();
    }) << "TrackInfo| 0| 0| 0| \r\n"_ba;
    QTest::newRow("SetVolume") << TOperation([](TClient &c) {
        c.SetVolume(50);
    }) << "SetVolume| 50\r\n"_ba;
    QTest::newRow("SetVolume negative") << TOperation([](TClient &c) {
        c.SetVolume(-1);
    }) << "SetVolume| -1\r\n"_ba;
    QTest::newRow("same value twice is sent twice") << TOperation([](TClient &c) {
        c.SetVolume(7);
        c.SetVolume(7);
    }) << "SetVolume| 7\r\nSetVolume| 7\r\n"_ba;
    QTest::newRow("SetList empty") << TOperation([](TClient &c) {
        c.SetList({});
    }) << "ClearList\r\nButtonState| 4095| \r\n"_ba;
    QTest::newRow("SetList") << TOperation([](TClient &c) {
        c.ButtonState = 16;
        c.SetList({ "Playlist"_ba, "Artist"_ba, "Artist"_ba });
    })
                             << "ClearList\r\nSetListItem| Playlist\r\nSetListItem| "
                                "Artist\r\nSetListItem| Artist\r\n"
                                "ButtonState| 4095| \r\n"_ba;
    QTest::newRow("SetHighlightLine") << TOperation([](TClient &c) {
        c.SetHighlightLine(-1);
    }) << "HighlightLine| -1\r\n"_ba;
    QTest::newRow("Broadcast") << TOperation([](TClient &c) {
        c.Broadcast("Disconnected"_ba);
    }) << "Disconnected\r\n"_ba;
    // "| " ends a field on the panel: inside a text it becomes the broken bar.
    QTest::newRow("field separator in a title") << TOperation([](TClient &c) {
        c.SetTitle("a| b"_ba);
    }) << "TrackText| a\xA6 b| | | | \r\n"_ba;
    QTest::newRow("bar without a blank stays") << TOperation([](TClient &c) {
        c.SetAlbum("Side B |Encore|"_ba);
    }) << "TrackText| | | Side B |Encore|| | \r\n"_ba;
    QTest::newRow("field separator in a list item") << TOperation([](TClient &c) {
        c.SetList({ "Side B | Encore"_ba });
    }) << "ClearList\r\nSetListItem| Side B \xA6 Encore\r\nButtonState| 4095| \r\n"_ba;
    QTest::newRow("field separator in the heading") << TOperation([](TClient &c) {
        c.SetListTitle("x| y"_ba);
    }) << "TrackText| | | | x\xA6 y| \r\n"_ba;
    QTest::newRow("line breaks in a field become blanks") << TOperation([](TClient &c) {
        c.SetTitle("one\r\nInitDisplay| 0| 1\ntwo\r"_ba);
    }) << "TrackText| one  InitDisplay\xA6 0\xA6 1 two | | | | \r\n"_ba;
    QTest::newRow("line break in a list item becomes a blank") << TOperation([](TClient &c) {
        c.SetList({ "a\nb"_ba });
    }) << "ClearList\r\nSetListItem| a b\r\nButtonState| 4095| \r\n"_ba;
    QTest::newRow("one byte per character") << TOperation([](TClient &c) {
        c.SetArtist("Bj\xf6rk\x80"_ba);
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
    QTRY_COMPARE(panel.Bytes, expected);
}

void TestPanelDisplay::greetingShowsStateSetBeforeConnect()
{
    // Nothing connected: the state changes and nothing is sent.
    m_client->SetList({ "One"_ba, "Two"_ba });
    m_client->SetButtonState(3903);
    m_client->SetTitle("T"_ba);
    m_client->SetArtist("A"_ba);
    m_client->SetAlbum("B"_ba);
    m_client->SetListTitle("L"_ba);
    m_client->SetRepeat(2);
    m_client->SetShuffle(1);
    m_client->SetVolume(33);
    m_client->SetPlayState(1);
    m_client->SetElapsed(1000);
    m_client->SetDuration(200000);
    m_client->SetHighlightLine(4);
    QCOMPARE(m_client->Items, QList<QByteArray>({ "One"_ba, "Two"_ba }));
    QCOMPARE(m_client->HighlightLine, 4);

    FakePanel panel;
    QVERIFY(Attach(panel));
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
    gone.Socket.abort();
    m_client->SetVolume(12);
    QVERIFY(first.WaitForLine("SetVolume| 12"_ba));
    QVERIFY(second.WaitForLine("SetVolume| 12"_ba));
    QCOMPARE(first.Bytes, "SetVolume| 12\r\n"_ba);
    QCOMPARE(second.Bytes, "SetVolume| 12\r\n"_ba);
    QTRY_COMPARE(m_client->ClientCount, 2);
}

void TestPanelDisplay::indexOfItem_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("index");

    QTest::newRow("exact") << "Abba"_ba << 0;
    QTest::newRow("other case, first match") << "ABBA"_ba << 0;
    QTest::newRow("second entry") << "the WALL"_ba << 2;
    QTest::newRow("accented letters, other case") << "\xe9LAN"_ba << 3; // é / É
    QTest::newRow("missing") << "Abbey"_ba << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TestPanelDisplay::indexOfItem()
{
    QFETCH(QByteArray, text);
    QFETCH(int, index);

    m_client->SetList({ "Abba"_ba, "abba"_ba, "The Wall"_ba, "\xc9lan"_ba });
    QCOMPARE(m_client->IndexOfItem(text), index);
}

QTEST_GUILESS_MAIN(TestPanelDisplay)
#include "tst_panel_display.moc"
