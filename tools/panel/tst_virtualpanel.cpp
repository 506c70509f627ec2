// The virtual panel against a fake Morvane on 127.0.0.1: display lines in,
// button commands out, and the pieces that read the stream.
#include <memory>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include "LineFramer.h"
#include "PanelDisplay.h"
#include "PanelEvents.h"
#include "PanelLink.h"
#include "PanelOptions.h"
#include "PanelWindow.h"

using namespace Qt::StringLiterals;

namespace {

// Morvane's panel port, faked: takes connections, keeps the lines they send.
class TFakeMorvane : public QObject
{
public:
    TFakeMorvane()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++Connections;
                Socket = socket;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    while (socket->canReadLine())
                        Lines.append(socket->readLine());
                });
                connect(socket, &QTcpSocket::disconnected, this, [this] {
                    ++Closed;
                });
            }
        });
    }

    quint16 Port() const { return m_server.serverPort(); }
    void Send(const QByteArray &bytes) { Socket->write(bytes); }

    // The next line a panel sent, CR LF included; "<none>" after 5 s.
    QByteArray NextLine()
    {
        if (!QTest::qWaitFor([this] {
                return !Lines.isEmpty();
            }))
            return "<none>"_ba;
        return Lines.takeFirst();
    }

    QList<QByteArray> Lines;
    QTcpSocket *Socket = nullptr; // the latest connection
    int Connections = 0;
    int Closed = 0;

private:
    QTcpServer m_server;
};

// 1 of 3 picture bytes looks like a line end: only a framer that counts
// them gets the SetVolume line after them right.
const QByteArray Greeting = "SetListItem| Pr\xe9"_ba
                            "lude in C\r\n"
                            "SetListItem| Caf\xe9 | Noir\r\n"
                            "SetListItem| Bolero\r\n"
                            "ButtonState| 4095| \r\n"
                            "SetStatus| 1| 83000| 245000| Pr\xe9"_ba
                            "lude| Ana \x80 Bo| "
                            "Suites \x96 Vol. 1| 2| 1| Songs| 4095| 35| 0| \r\n"
                            "InitDisplay| 16383| 1\r\n"
                            "Art| 3| \r\n"
                            "\r\nZ"
                            "SetVolume| 40\r\n"
                            "HighlightLine| 1\r\n"_ba;

// What Morvane sends a panel that stayed connected once its server is back.
const QByteArray WholeState = "ClearList\r\n"
                              "SetListItem| Pr\xe9"_ba
                              "lude in C\r\n"
                              "SetListItem| Bolero\r\n"
                              "ButtonState| 4095| \r\n"
                              "SetStatus| 1| 83000| 245000| Pr\xe9"_ba
                              "lude| Ana \x80 Bo| "
                              "Suites \x96 Vol. 1| 2| 1| Songs| 4095| 40| 0| \r\n"
                              "TrackText| Pr\xe9"_ba
                              "lude| Ana \x80 Bo| Suites \x96 Vol. 1| Songs| \r\n"
                              "TrackInfo| 1| 83000| 245000| \r\n"_ba;

struct TRig
{
    TFakeMorvane Server;
    TPanelLink Link;
    TPanelWindow Window{ &Link };

    template <typename T>
    T *Find(const char *name) const
    {
        return Window.findChild<T *>(QString::fromLatin1(name));
    }

    QString Text(const char *label) const { return Find<QLabel>(label)->text(); }

    // Connects, greets, and takes the panel's "Client Ready".
    bool Start()
    {
        Window.show();
        if (!QTest::qWaitForWindowExposed(&Window))
            return false;
        Link.ConnectTo(QStringLiteral("127.0.0.1"), Server.Port());
        if (Server.NextLine() != "Client Ready\r\n")
            return false;
        Server.Send(Greeting);
        return QTest::qWaitFor([this] {
            return Link.Display().State().Highlight == 1;
        });
    }
};

// The window says "Not connected" and shows nothing of the last state heard
// as current: no track, no play state, no time, its controls greyed out.
void VerifyNotConnected(const TRig &rig)
{
    QCOMPARE(rig.Text("titleLabel"), u"Not connected"_s);
    QVERIFY2(!rig.Text("artistLabel").contains(u"Ana"_s), qPrintable(rig.Text("artistLabel")));
    QCOMPARE(rig.Text("albumLabel"), QString());
    QCOMPARE(rig.Text("playStateLabel"), QString());
    QCOMPARE(rig.Text("elapsedLabel"), QString());
    QCOMPARE(rig.Text("durationLabel"), QString());
    QCOMPARE(rig.Text("buttonStateLabel"), QString());
    QCOMPARE(rig.Find<QProgressBar>("progressBar")->value(), 0);
    QVERIFY(!rig.Window.Clock().IsRunning());
    QVERIFY(!rig.Find<QPushButton>("playButton")->isEnabled());
    QVERIFY(!rig.Find<QPushButton>("nextButton")->isEnabled());
    QVERIFY(!rig.Find<QListWidget>("list")->isEnabled());
    QVERIFY(!rig.Find<QPushButton>("menuButton")->isEnabled());
}

// A picture of one colour, as PNG bytes.
QByteArray Png(QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// The greeting's track, playing, with the clock running.
void VerifyPlaying(const TRig &rig)
{
    QCOMPARE(rig.Text("titleLabel"), QStringLiteral(u"Prélude"));
    QCOMPARE(rig.Text("artistLabel"), QStringLiteral(u"Ana € Bo"));
    QCOMPARE(rig.Text("playStateLabel"), u"PLAYING"_s);
    QCOMPARE(rig.Text("durationLabel"), u"4:05"_s);
    QVERIFY(rig.Text("elapsedLabel").startsWith(u"1:2"_s));
    QVERIFY(rig.Window.Clock().IsRunning());
    QVERIFY(rig.Find<QPushButton>("playButton")->isEnabled());
    QVERIFY(rig.Find<QListWidget>("list")->isEnabled());
}

} // namespace

class TestVirtualPanel : public QObject
{
    Q_OBJECT
private slots:
    void framer_data();
    void framer();
    void framerOverflow();
    void displayLines();
    void displayLive();
    void discoveryReply_data();
    void discoveryReply();
    void greeting();
    void buttons_data();
    void buttons();
    void holdButtons_data();
    void holdButtons();
    void modeButtons();
    void listSelect();
    void volume();
    void clock();
    void notConnectedAtStart();
    void notConnected_data();
    void notConnected();
    void reconnectAfterDisconnected();
    void events();
    void coverPicture();
    void discovery();
    void options_data();
    void options();
};

void TestVirtualPanel::framer_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("2 bytes") << 2;
    QTest::newRow("7 bytes") << 7;
    QTest::newRow("all at once") << 0;
}

// However the stream is cut up, the same lines come out, and an Art header's
// picture bytes never do, even when they look like lines: they come whole
// with their Art line.
void TestVirtualPanel::framer()
{
    QFETCH(int, chunk);
    const QByteArray stream = "TrackText| A| B| C| D| \r\n"
                              "Art| 5| \r\n"
                              "X\r\nY\n"
                              "SetVolume| 40\r\n"
                              "Art| 0| \r\n"
                              "ClearList\n"
                              "\r\n"
                              "Art| 2| \r\n"
                              "\r\n"_ba;
    const QList<QByteArray> expected = { "TrackText| A| B| C| D| "_ba, "Art| 5| "_ba,
        "SetVolume| 40"_ba, "Art| 0| "_ba, "ClearList"_ba, QByteArray(), "Art| 2| "_ba };

    const QList<QByteArray> pictures = { QByteArray(), "X\r\nY\n"_ba, QByteArray(), QByteArray(),
        QByteArray(), QByteArray(), "\r\n"_ba };

    TLineFramer framer;
    QList<QByteArray> lines;
    QList<QByteArray> taken;
    const qsizetype step = chunk > 0 ? chunk : stream.size();
    for (qsizetype at = 0; at < stream.size(); at += step) {
        framer.Append(stream.mid(at, step));
        QByteArray line;
        while (framer.TakeLine(line)) {
            lines.append(line);
            taken.append(framer.Picture());
        }
    }
    QCOMPARE(lines, expected);
    QCOMPARE(taken, pictures);
    QVERIFY(!framer.Overflowed());

    framer.Append("HighlightLine| 2\r\n"_ba); // the two picture bytes were the last
    QByteArray line;
    QVERIFY(framer.TakeLine(line));
    QCOMPARE(line, "HighlightLine| 2"_ba);
}

void TestVirtualPanel::framerOverflow()
{
    TLineFramer framer;
    framer.Append(QByteArray(TLineFramer::MaxLineLength, 'x'));
    QByteArray line;
    QVERIFY(!framer.TakeLine(line));
    QVERIFY(!framer.Overflowed());
    framer.Append("xx"_ba);
    QVERIFY(!framer.TakeLine(line));
    QVERIFY(framer.Overflowed());

    // A large picture is kept, not taken for an over-long line; its Art line
    // comes once the whole picture has.
    TLineFramer art;
    art.Append("Art| 100000| \r\n"_ba);
    QVERIFY(!art.TakeLine(line));
    art.Append(QByteArray(60000, '\n'));
    QVERIFY(!art.TakeLine(line));
    art.Append(QByteArray(40000, '\n') + "ClearList\r\n"_ba);
    QVERIFY(art.TakeLine(line));
    QCOMPARE(line, "Art| 100000| "_ba);
    QCOMPARE(art.Picture(), QByteArray(100000, '\n'));
    QVERIFY(art.TakeLine(line));
    QCOMPARE(line, "ClearList"_ba);
    QVERIFY(art.Picture().isEmpty());

    // One beyond the largest picture kept is skipped all the same, and not kept.
    const qint64 huge = TLineFramer::MaxPictureSize + 1;
    art.Append("Art| "_ba + QByteArray::number(huge) + "| \r\n"_ba);
    for (qint64 sent = 0; sent < huge; sent += 1024 * 1024) {
        art.Append(QByteArray(qsizetype(qMin<qint64>(1024 * 1024, huge - sent)), '\n'));
        if (sent + 1024 * 1024 < huge)
            QVERIFY(!art.TakeLine(line));
    }
    art.Append("SetVolume| 3\r\n"_ba);
    QVERIFY(art.TakeLine(line));
    QVERIFY(line.startsWith("Art| "_ba));
    QVERIFY(art.Picture().isEmpty());
    QVERIFY(art.TakeLine(line));
    QCOMPARE(line, "SetVolume| 3"_ba);
}

void TestVirtualPanel::displayLines()
{
    TPanelDisplay display;
    QSignalSpy infos(&display, &TPanelDisplay::TrackInfoChanged);

    display.HandleLine("SetStatus| 2| 1500| 245000| T| A| Al| 1| 2| Head| 3903| 55| 0| "_ba);
    TPanelState s = display.State();
    QCOMPARE(s.PlayState, 2);
    QCOMPARE(s.Elapsed, 1500);
    QCOMPARE(s.Duration, 245000);
    QCOMPARE(s.Title, u"T"_s);
    QCOMPARE(s.Artist, u"A"_s);
    QCOMPARE(s.Album, u"Al"_s);
    QCOMPARE(s.RepeatMode, 1);
    QCOMPARE(s.ShuffleMode, 2);
    QCOMPARE(s.ListTitle, u"Head"_s);
    QCOMPARE(s.ButtonState, 3903);
    QCOMPARE(s.Volume, 55);
    QCOMPARE(infos.count(), 1);

    // Empty fields stay empty; the list heading is the fourth field.
    display.HandleLine("TrackText| | Artist \x92s| | Albums| "_ba);
    s = display.State();
    QCOMPARE(s.Title, QString());
    QCOMPARE(s.Artist, QStringLiteral(u"Artist ’s"));
    QCOMPARE(s.Album, QString());
    QCOMPARE(s.ListTitle, u"Albums"_s);

    // A list item is the whole rest of its line.
    display.HandleLine("SetListItem| a| b| "_ba);
    display.HandleLine("SetListItem| "_ba);
    QCOMPARE(display.State().Items, QStringList({ u"a| b| "_s, QString() }));
    display.HandleLine("HighlightLine| 1"_ba);
    QCOMPARE(display.State().Highlight, 1);
    display.HandleLine("HighlightLine| -1"_ba);
    QCOMPARE(display.State().Highlight, -1);
    display.HandleLine("HighlightLine| 0"_ba);
    display.HandleLine("ClearList"_ba);
    QVERIFY(display.State().Items.isEmpty());
    QCOMPARE(display.State().Highlight, -1);

    // Numbers that do not read keep what was there.
    display.HandleLine("TrackInfo| 1| x| 9000| "_ba);
    QCOMPARE(display.State().PlayState, 1);
    QCOMPARE(display.State().Elapsed, 1500);
    QCOMPARE(display.State().Duration, 9000);
    display.HandleLine("SetVolume| "_ba);
    QCOMPARE(display.State().Volume, 55);
    display.HandleLine("SetMode| 0| 1| "_ba);
    QCOMPARE(display.State().RepeatMode, 0);
    QCOMPARE(display.State().ShuffleMode, 1);

    // Names are matched whole, letter case included.
    QSignalSpy gone(&display, &TPanelDisplay::DisconnectedReceived);
    display.HandleLine("disconnected"_ba);
    display.HandleLine("Disconnected "_ba);
    display.HandleLine("SetVolumes| 3"_ba);
    QCOMPARE(gone.count(), 0);
    QCOMPARE(display.State().Volume, 55);
    display.HandleLine("Disconnected"_ba);
    QCOMPARE(gone.count(), 1);
}

// What the panel holds is Morvane's current word only from a status or track
// info on, until "Disconnected" or the link goes.
void TestVirtualPanel::displayLive()
{
    TPanelDisplay display;
    QSignalSpy changes(&display, &TPanelDisplay::LiveChanged);
    QVERIFY(!display.State().Live);
    display.HandleLine("TrackText| T| A| Al| Head| "_ba);
    display.HandleLine("SetVolume| 30"_ba);
    QVERIFY(!display.State().Live);
    display.HandleLine("SetStatus| 1| 1500| 245000| T| A| Al| 0| 0| Head| 4095| 55| 0| "_ba);
    QVERIFY(display.State().Live);
    QCOMPARE(changes.count(), 1);
    display.HandleLine("TrackInfo| 1| 2500| 245000| "_ba);
    QCOMPARE(changes.count(), 1);

    display.HandleLine("Disconnected"_ba);
    QVERIFY(!display.State().Live);
    // Lines after it do not make the old play state current again...
    display.HandleLine("ClearList"_ba);
    display.HandleLine("ButtonState| 4095| "_ba);
    display.HandleLine("TrackText| T| A| Al| Albums| "_ba);
    QVERIFY(!display.State().Live);
    // ... a track info does: it tells the play state and times afresh.
    display.HandleLine("TrackInfo| 2| 2500| 245000| "_ba);
    QVERIFY(display.State().Live);
    display.LinkDown();
    QVERIFY(!display.State().Live);
    QCOMPARE(changes.count(), 4);
}

void TestVirtualPanel::discoveryReply_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");
    QTest::newRow("usual") << "Clipsal Media Server:192.168.1.5:20030:SlimServer:"_ba << true
                           << u"192.168.1.5"_s << 20030 << u"SlimServer"_s;
    QTest::newRow("empty name") << "Clipsal Media Server:10.0.0.1:20030::"_ba << true
                                << u"10.0.0.1"_s << 20030 << QString();
    QTest::newRow("name with colons") << "Clipsal Media Server:10.0.0.1:4000:a:b:"_ba << true
                                      << u"10.0.0.1"_s << 4000 << u"a:b"_s;
    QTest::newRow("no final colon") << "Clipsal Media Server:10.0.0.1:20030:Slim"_ba << false
                                    << QString() << 0 << QString();
    QTest::newRow("port 0") << "Clipsal Media Server:10.0.0.1:0:S:"_ba << false << QString() << 0
                            << QString();
    QTest::newRow("port too big") << "Clipsal Media Server:10.0.0.1:65536:S:"_ba << false
                                  << QString() << 0 << QString();
    QTest::newRow("port not a number")
            << "Clipsal Media Server:10.0.0.1:x:S:"_ba << false << QString() << 0 << QString();
    QTest::newRow("bad address") << "Clipsal Media Server:10.0.0:20030:S:"_ba << false << QString()
                                 << 0 << QString();
    QTest::newRow("other text") << "Clipsal Media Player Control Server Identification Request"_ba
                                << false << QString() << 0 << QString();
    QTest::newRow("empty") << QByteArray() << false << QString() << 0 << QString();
}

void TestVirtualPanel::discoveryReply()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, valid);
    const std::optional<TDiscoveryReply> reply = TPanelLink::ParseDiscoveryReply(datagram);
    QCOMPARE(reply.has_value(), valid);
    if (!reply)
        return;
    QTEST(reply->Address.toString(), "address");
    QTEST(int(reply->Port), "port");
    QTEST(reply->Name, "name");
}

void TestVirtualPanel::greeting()
{
    TRig rig;
    QVERIFY(rig.Start());

    QCOMPARE(rig.Text("titleLabel"), QStringLiteral(u"Prélude"));
    QCOMPARE(rig.Text("artistLabel"), QStringLiteral(u"Ana € Bo"));
    QCOMPARE(rig.Text("albumLabel"), QStringLiteral(u"Suites – Vol. 1"));
    QCOMPARE(rig.Text("listTitleLabel"), u"Songs"_s);
    QCOMPARE(rig.Text("playStateLabel"), u"PLAYING"_s);
    QCOMPARE(rig.Text("durationLabel"), u"4:05"_s);
    QVERIFY(rig.Text("elapsedLabel").startsWith(u"1:2"_s));
    QCOMPARE(rig.Find<QProgressBar>("progressBar")->maximum(), 245000);
    QVERIFY(rig.Find<QProgressBar>("progressBar")->value() >= 83000);
    QCOMPARE(rig.Find<QPushButton>("repeatButton")->text(), u"Repeat All"_s);
    QCOMPARE(rig.Find<QPushButton>("shuffleButton")->text(), u"Shuffle Songs"_s);
    QCOMPARE(rig.Text("buttonStateLabel"), u"Buttons 4095"_s);
    QCOMPARE(rig.Link.Display().State().DisplayFlags, 16383);
    // SetStatus said 35; the SetVolume after the picture bytes says 40.
    QCOMPARE(rig.Find<QSlider>("volumeSlider")->value(), 40);
    QCOMPARE(rig.Text("volumeLabel"), u"40"_s);

    const QListWidget *list = rig.Find<QListWidget>("list");
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QStringLiteral(u"Prélude in C"));
    QCOMPARE(list->item(1)->text(), QStringLiteral(u"Café | Noir"));
    QVERIFY(list->item(1)->isSelected());
    QVERIFY(list->item(1)->font().bold());
    QCOMPARE(list->selectedItems().size(), 1);
    QVERIFY(rig.Link.StatusText().startsWith(u"Connected to 127.0.0.1:"_s));

    // Only the panel's own greeting went out: showing the volume sends nothing.
    rig.Server.Send("ButtonState| 3903| \r\nTrackText| Next one| | | Albums| \r\n"_ba);
    QTRY_COMPARE(rig.Text("titleLabel"), u"Next one"_s);
    QCOMPARE(rig.Text("listTitleLabel"), u"Albums"_s);
    QCOMPARE(rig.Text("artistLabel"), QString());
    QCOMPARE(rig.Text("buttonStateLabel"), u"Buttons 3903"_s);
    QVERIFY(rig.Server.Lines.isEmpty());
}

void TestVirtualPanel::buttons_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("play") << "playButton"_ba
                          << "Play"_ba;
    QTest::newRow("stop") << "stopButton"_ba
                          << "Stop"_ba;
    QTest::newRow("next") << "nextButton"_ba
                          << "Next"_ba;
    QTest::newRow("prev") << "prevButton"_ba
                          << "Prev"_ba;
    QTest::newRow("menu") << "menuButton"_ba
                          << "Menu"_ba;
}

void TestVirtualPanel::buttons()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, command);
    TRig rig;
    QVERIFY(rig.Start());
    QTest::mouseClick(rig.Find<QPushButton>(button.constData()), Qt::LeftButton);
    QCOMPARE(rig.Server.NextLine(), command + "\r\n"_ba);
}

void TestVirtualPanel::holdButtons_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("press");
    QTest::addColumn<QByteArray>("release");
    QTest::newRow("fast-forward") << "ffButton"_ba
                                  << "FFPress"_ba
                                  << "FFRelease"_ba;
    QTest::newRow("rewind") << "frButton"_ba
                            << "FRPress"_ba
                            << "FRRelease"_ba;
}

void TestVirtualPanel::holdButtons()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, press);
    QFETCH(QByteArray, release);
    TRig rig;
    QVERIFY(rig.Start());
    auto *widget = rig.Find<QPushButton>(button.constData());
    QTest::mousePress(widget, Qt::LeftButton);
    QCOMPARE(rig.Server.NextLine(), press + "\r\n"_ba);
    QVERIFY(rig.Server.Lines.isEmpty());
    QTest::mouseRelease(widget, Qt::LeftButton);
    QCOMPARE(rig.Server.NextLine(), release + "\r\n"_ba);
}

// Repeat and shuffle ask for the next mode; only Morvane's SetMode changes
// what the buttons show.
void TestVirtualPanel::modeButtons()
{
    TRig rig;
    QVERIFY(rig.Start());
    auto *repeat = rig.Find<QPushButton>("repeatButton");
    auto *shuffle = rig.Find<QPushButton>("shuffleButton");

    QTest::mouseClick(repeat, Qt::LeftButton); // all -> off
    QCOMPARE(rig.Server.NextLine(), "Repeat 0\r\n"_ba);
    QCOMPARE(repeat->text(), u"Repeat All"_s);
    QTest::mouseClick(shuffle, Qt::LeftButton); // songs -> albums
    QCOMPARE(rig.Server.NextLine(), "Shuffle 2\r\n"_ba);

    rig.Server.Send("SetMode| 1| 2| \r\n"_ba);
    QTRY_COMPARE(repeat->text(), u"Repeat One"_s);
    QCOMPARE(shuffle->text(), u"Shuffle Albums"_s);
    QTest::mouseClick(repeat, Qt::LeftButton);
    QCOMPARE(rig.Server.NextLine(), "Repeat 2\r\n"_ba);
    QTest::mouseClick(shuffle, Qt::LeftButton);
    QCOMPARE(rig.Server.NextLine(), "Shuffle 0\r\n"_ba);

    rig.Server.Send("SetMode| 0| 0| \r\n"_ba);
    QTRY_COMPARE(repeat->text(), u"Repeat Off"_s);
    QCOMPARE(shuffle->text(), u"Shuffle Off"_s);
    QTest::mouseClick(repeat, Qt::LeftButton);
    QCOMPARE(rig.Server.NextLine(), "Repeat 1\r\n"_ba);
}

void TestVirtualPanel::listSelect()
{
    TRig rig;
    QVERIFY(rig.Start());
    QListWidget *list = rig.Find<QListWidget>("list");
    const auto click = [list](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                list->visualItemRect(list->item(row)).center());
    };

    click(2);
    QCOMPARE(rig.Server.NextLine(), "ListSelect 2\r\n"_ba);
    // The highlight is Morvane's to move.
    QVERIFY(list->item(1)->isSelected());
    QVERIFY(!list->item(2)->isSelected());
    click(0);
    QCOMPARE(rig.Server.NextLine(), "ListSelect 0\r\n"_ba);

    rig.Server.Send("HighlightLine| 2\r\n"_ba);
    QTRY_VERIFY(list->item(2)->isSelected());
    QVERIFY(list->item(2)->font().bold());
    QVERIFY(!list->item(1)->isSelected());
    QVERIFY(!list->item(1)->font().bold());
    rig.Server.Send("HighlightLine| -1\r\n"_ba);
    QTRY_VERIFY(list->selectedItems().isEmpty());
    QVERIFY(!list->item(2)->font().bold());

    // A new list, its highlight sent before its lines.
    rig.Server.Send("ClearList\r\nHighlightLine| 1\r\nSetListItem| Playlist\r\n"
                    "SetListItem| Artist\r\nButtonState| 4095| \r\n"_ba);
    QTRY_COMPARE(rig.Text("buttonStateLabel"), u"Buttons 4095"_s);
    QTRY_COMPARE(list->count(), 2);
    QCOMPARE(list->item(1)->text(), u"Artist"_s);
    QVERIFY(list->item(1)->isSelected());
    QVERIFY(rig.Server.Lines.isEmpty());
}

void TestVirtualPanel::volume()
{
    TRig rig;
    QVERIFY(rig.Start());
    auto *slider = rig.Find<QSlider>("volumeSlider");

    // Moves in quick succession go out once, with the last value.
    slider->setValue(50);
    slider->setValue(55);
    QCOMPARE(rig.Server.NextLine(), "Volume 55\r\n"_ba);
    QCOMPARE(rig.Text("volumeLabel"), u"55"_s);

    // Morvane's volume moves the slider and sends nothing back.
    rig.Server.Send("SetVolume| 30\r\n"_ba);
    QTRY_COMPARE(slider->value(), 30);
    QCOMPARE(rig.Text("volumeLabel"), u"30"_s);
    QTest::mouseClick(rig.Find<QPushButton>("stopButton"), Qt::LeftButton);
    QCOMPARE(rig.Server.NextLine(), "Stop\r\n"_ba);

    // Dragging: not moved by Morvane while held; the release sends the value.
    slider->setSliderDown(true);
    slider->setSliderPosition(70);
    rig.Server.Send("SetVolume| 20\r\n"_ba);
    QTRY_COMPARE(rig.Link.Display().State().Volume, 20);
    QCOMPARE(slider->value(), 70);
    slider->setSliderDown(false);
    QCOMPARE(rig.Server.NextLine(), "Volume 70\r\n"_ba);
    QTest::mouseClick(rig.Find<QPushButton>("stopButton"), Qt::LeftButton);
    QCOMPARE(rig.Server.NextLine(), "Stop\r\n"_ba); // the debounce sent no second one
}

void TestVirtualPanel::clock()
{
    TRig rig;
    QVERIFY(rig.Start());
    const TElapsedClock &clock = rig.Window.Clock();

    rig.Server.Send("TrackInfo| 1| 1000| 245000| \r\n"_ba);
    QTRY_COMPARE(rig.Text("elapsedLabel"), u"0:01"_s);
    QVERIFY(clock.IsRunning());
    QTRY_COMPARE(rig.Text("elapsedLabel"), u"0:02"_s);
    QVERIFY(rig.Find<QProgressBar>("progressBar")->value() >= 2000);

    rig.Server.Send("TrackInfo| 2| 70000| 245000| \r\n"_ba);
    QTRY_COMPARE(rig.Text("elapsedLabel"), u"1:10"_s);
    QCOMPARE(rig.Text("playStateLabel"), u"PAUSED"_s);
    QVERIFY(!clock.IsRunning());
    QCOMPARE(clock.Elapsed(), 70000);

    rig.Server.Send("TrackInfo| 0| 0| 0| \r\n"_ba);
    QTRY_COMPARE(rig.Text("playStateLabel"), u"STOPPED"_s);
    QVERIFY(!clock.IsRunning());
    QCOMPARE(rig.Text("elapsedLabel"), QString()); // no length: no clock at all

    // A live stream has no length: playing, and still no clock running past it.
    rig.Server.Send("TrackInfo| 1| 5000| 0| \r\n"_ba);
    QTRY_COMPARE(rig.Text("playStateLabel"), u"PLAYING"_s);
    QVERIFY(!clock.IsRunning());
    QTest::qWait(1100);
    QCOMPARE(rig.Text("elapsedLabel"), QString());
    QCOMPARE(rig.Text("durationLabel"), QString());

    // Counting on stops at the end of the track.
    rig.Server.Send("TrackInfo| 1| 244500| 245000| \r\n"_ba);
    QTRY_COMPARE(clock.Elapsed(), 245000);
    QTRY_COMPARE(rig.Text("elapsedLabel"), u"4:05"_s);
    QCOMPARE(rig.Find<QProgressBar>("progressBar")->value(), 245000);
}

// Before any state has come, the window does not pretend to have one.
void TestVirtualPanel::notConnectedAtStart()
{
    TRig rig;
    rig.Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.Window));
    VerifyNotConnected(rig);
    QVERIFY(rig.Text("artistLabel").startsWith(u"No link"_s));

    // Connected, and the greeting not there yet: still nothing to show.
    rig.Link.ConnectTo(QStringLiteral("127.0.0.1"), rig.Server.Port());
    QCOMPARE(rig.Server.NextLine(), "Client Ready\r\n"_ba);
    QTRY_VERIFY(rig.Link.StatusText().startsWith(u"Connected"_s));
    VerifyNotConnected(rig);

    rig.Server.Send(Greeting);
    QTRY_COMPARE(rig.Text("playStateLabel"), u"PLAYING"_s);
    VerifyPlaying(rig);
}

void TestVirtualPanel::notConnected_data()
{
    QTest::addColumn<QString>("loss");
    QTest::addColumn<bool>("reconnects"); // else Morvane keeps the connection
    QTest::newRow("Disconnected") << u"Disconnected"_s << false;
    QTest::newRow("connection closed") << u"close"_s << true;
    QTest::newRow("connection broken") << u"abort"_s << true;
}

// However Morvane goes, the panel stops showing the track as playing, and shows
// it again once the state comes back.
void TestVirtualPanel::notConnected()
{
    QFETCH(QString, loss);
    QFETCH(bool, reconnects);
    TRig rig;
    rig.Link.SetRetryInterval(200);
    QVERIFY(rig.Start());
    VerifyPlaying(rig);

    if (loss == u"Disconnected"_s)
        rig.Server.Send("Disconnected\r\n"_ba);
    else if (loss == u"close"_s)
        rig.Server.Socket->disconnectFromHost();
    else
        rig.Server.Socket->abort();
    QTRY_COMPARE(rig.Text("titleLabel"), u"Not connected"_s);
    VerifyNotConnected(rig);
    if (QTest::currentTestFailed())
        return;

    if (!reconnects) {
        // Lines that tell no play state leave it "Not connected".
        rig.Server.Send("ButtonState| 3903| \r\nTrackText| X| Y| Z| Albums| \r\n"_ba);
        QTRY_COMPARE(rig.Text("listTitleLabel"), u"Albums"_s);
        VerifyNotConnected(rig);
        if (QTest::currentTestFailed())
            return;
        // The server is back: Morvane sends the whole state again.
        rig.Server.Send(WholeState);
        QTRY_COMPARE(rig.Text("playStateLabel"), u"PLAYING"_s);
        VerifyPlaying(rig);
        QCOMPARE(rig.Find<QListWidget>("list")->count(), 2);
        QCOMPARE(rig.Server.Connections, 1);
        QCOMPARE(rig.Server.Closed, 0);
        return;
    }
    // The panel connects again; until Morvane greets it, nothing is current.
    QTRY_COMPARE(rig.Server.Connections, 2);
    QCOMPARE(rig.Server.NextLine(), "Client Ready\r\n"_ba);
    VerifyNotConnected(rig);
    if (QTest::currentTestFailed())
        return;
    rig.Server.Send(Greeting);
    QTRY_COMPARE(rig.Text("playStateLabel"), u"PLAYING"_s);
    VerifyPlaying(rig);
    QCOMPARE(rig.Find<QListWidget>("list")->count(), 3);
}

// After "Disconnected" the panel stays and waits: Morvane sends the whole
// state again once its server is back, or closes the connection.
void TestVirtualPanel::reconnectAfterDisconnected()
{
    TRig rig;
    rig.Link.SetRetryInterval(100);
    QVERIFY(rig.Start());

    rig.Server.Send("Disconnected\r\nSetVolume| 90\r\n"_ba);
    QTRY_COMPARE(rig.Link.Display().State().Volume, 90);
    QCOMPARE(rig.Link.State(), TPanelLink::TState::Connected);
    QCOMPARE(rig.Link.StatusText(),
            u"Disconnected: Morvane is not connected to the music server (127.0.0.1:%1)"_s.arg(
                    rig.Server.Port()));
    QCOMPARE(rig.Text("artistLabel"), u"Morvane has no music server"_s);
    QCOMPARE(rig.Server.Closed, 0);

    // Morvane gives up waiting and closes. The panel connects again; the
    // greeting of a Morvane still without its server ends in "Disconnected",
    // and replays the list without ClearList: it must not pile up.
    rig.Server.Socket->disconnectFromHost();
    QTRY_COMPARE(rig.Server.Connections, 2);
    QCOMPARE(rig.Server.NextLine(), "Client Ready\r\n"_ba);
    QTRY_VERIFY(rig.Link.StatusText().startsWith(u"Connected"_s));
    QCOMPARE(rig.Text("artistLabel"), QStringLiteral(u"Waiting for Morvane…"));
    rig.Server.Send("SetListItem| One\r\nSetListItem| Two\r\nButtonState| 4095| \r\n"
                    "SetStatus| 1| 83000| 245000| Old| Old| Old| 0| 0| Songs| 4095| 40| 0| \r\n"
                    "InitDisplay| 16383| 1\r\nArt| 0| \r\nDisconnected\r\n"_ba);
    QTRY_VERIFY(rig.Link.StatusText().startsWith(u"Disconnected: "_s));
    QCOMPARE(rig.Link.Display().State().Items, QStringList({ u"One"_s, u"Two"_s }));
    QCOMPARE(rig.Find<QListWidget>("list")->count(), 2);
    VerifyNotConnected(rig);
    if (QTest::currentTestFailed())
        return;

    rig.Server.Send(WholeState);
    QTRY_COMPARE(rig.Text("playStateLabel"), u"PLAYING"_s);
    VerifyPlaying(rig);
    QVERIFY(rig.Link.StatusText().startsWith(u"Connected to 127.0.0.1:"_s));

    // A connection that just closes is tried again too.
    rig.Server.Socket->disconnectFromHost();
    QTRY_COMPARE(rig.Server.Connections, 3);
    QTRY_VERIFY(rig.Link.StatusText().startsWith(u"Connected"_s));
}

// --events: a short line for each thing a person does or sees change, and
// nothing for the lines that change nothing shown.
void TestVirtualPanel::events()
{
    TRig rig;
    TPanelEvents events(&rig.Link);
    events.SetSettleInterval(50);
    QStringList told;
    connect(&events, &TPanelEvents::Told, this, [&told](const QString &text) {
        told << text;
    });
    rig.Link.SetRetryInterval(100);
    QVERIFY(rig.Start());
    const QString where = u"127.0.0.1:%1"_s.arg(rig.Server.Port());
    const QString playing = QStringLiteral(u"PLAYING: Prélude — Ana € Bo — Suites – Vol. 1");
    QTRY_COMPARE(told,
            QStringList({ QStringLiteral(u"Not connected (Connecting to %1…)").arg(where),
                    u"connected to "_s + where, playing }));

    // A new track comes as several lines; it is told once, the time's steps not at all.
    told.clear();
    rig.Server.Send("TrackText| Bolero| | | Songs| \r\nTrackText| Bolero| Ravel| | Songs| \r\n"
                    "TrackText| Bolero| Ravel| Orchestral| Songs| \r\n"
                    "TrackInfo| 1| 0| 900000| \r\nTrackInfo| 1| 1000| 900000| \r\n"_ba);
    QTRY_COMPARE(told, QStringList({ QStringLiteral(u"PLAYING: Bolero — Ravel — Orchestral") }));
    rig.Server.Send("TrackInfo| 2| 3000| 900000| \r\n"_ba);
    QTRY_COMPARE(told.size(), 2);
    QCOMPARE(told.last(), QStringLiteral(u"PAUSED: Bolero — Ravel — Orchestral"));

    // What the person pressed; a list line with what it said.
    told.clear();
    QTest::mouseClick(rig.Find<QPushButton>("nextButton"), Qt::LeftButton);
    QListWidget *list = rig.Find<QListWidget>("list");
    QTest::mouseClick(
            list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QCOMPARE(told, QStringList({ u"Next"_s, u"ListSelect 1 (Songs > Café | Noir)"_s }));
    QCOMPARE(rig.Server.NextLine(), "Next\r\n"_ba);
    QCOMPARE(rig.Server.NextLine(), "ListSelect 1\r\n"_ba);

    // "Disconnected", and the lines that come while Morvane waits, are told once.
    told.clear();
    rig.Server.Send(
            "Disconnected\r\nButtonState| 4095| \r\nTrackText| Bolero| | | Albums| \r\n"_ba);
    QTRY_COMPARE(rig.Text("listTitleLabel"), u"Albums"_s);
    QCOMPARE(told, QStringList({ u"Not connected (Morvane has no music server)"_s }));
    rig.Server.Send(WholeState);
    QTRY_COMPARE(told.size(), 3);
    QCOMPARE(told.mid(1), QStringList({ u"connected to "_s + where, playing }));

    // Morvane goes: told once; connecting again tells nothing until the state comes.
    told.clear();
    rig.Server.Socket->abort();
    QTRY_COMPARE(rig.Server.Connections, 2);
    QCOMPARE(rig.Server.NextLine(), "Client Ready\r\n"_ba);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().startsWith(u"Not connected (Connection "_s), qPrintable(told.first()));
}

// The picture sent with Art fills the cover square, scaled to fit; without
// one, or with bytes that are no picture, the square shows the music note.
void TestVirtualPanel::coverPicture()
{
    TRig rig;
    QVERIFY(rig.Start());
    QLabel *cover = rig.Find<QLabel>("coverLabel");
    const QPixmap note = cover->pixmap();
    QVERIFY(!cover->property("showsArt").toBool());
    const auto centre = [cover] {
        const QImage shown = cover->pixmap().toImage();
        return shown.pixelColor(shown.width() / 2, shown.height() / 2);
    };

    const QByteArray red = Png(QSize(150, 150), Qt::red);
    rig.Server.Send("Art| "_ba + QByteArray::number(red.size()) + "| \r\n"_ba + red
            + "SetVolume| 41\r\n"_ba);
    QTRY_VERIFY(cover->property("showsArt").toBool());
    QCOMPARE(rig.Link.Display().State().Art, red);
    QCOMPARE(cover->pixmap().size(), QSize(144, 144));
    QCOMPARE(centre(), QColor(Qt::red));
    QTRY_COMPARE(rig.Link.Display().State().Volume, 41); // the bytes after it read right

    // Wider than tall: as wide as the square, its height in proportion.
    const QByteArray wide = Png(QSize(300, 150), Qt::blue);
    rig.Server.Send("Art| "_ba + QByteArray::number(wide.size()) + "| \r\n"_ba + wide);
    QTRY_COMPARE(cover->pixmap().size(), QSize(144, 72));
    QCOMPARE(centre(), QColor(Qt::blue));

    // Not a picture: the note.
    rig.Server.Send("Art| 5| \r\nxy\r\nz"_ba);
    QTRY_VERIFY(!cover->property("showsArt").toBool());
    QCOMPARE(cover->pixmap().toImage(), note.toImage());

    // No picture: the note.
    rig.Server.Send("Art| "_ba + QByteArray::number(red.size()) + "| \r\n"_ba + red);
    QTRY_VERIFY(cover->property("showsArt").toBool());
    rig.Server.Send("Art| 0| \r\n"_ba);
    QTRY_VERIFY(!cover->property("showsArt").toBool());
    QCOMPARE(cover->pixmap().toImage(), note.toImage());

    // Not current while Morvane has no server; shown again with the whole state.
    rig.Server.Send("Art| "_ba + QByteArray::number(red.size()) + "| \r\n"_ba + red);
    QTRY_VERIFY(cover->property("showsArt").toBool());
    rig.Server.Send("Disconnected\r\n"_ba);
    QTRY_VERIFY(!cover->property("showsArt").toBool());
    QCOMPARE(cover->pixmap().toImage(), note.toImage());
    rig.Server.Send(WholeState);
    QTRY_VERIFY(cover->property("showsArt").toBool());
    QCOMPARE(centre(), QColor(Qt::red));
}

void TestVirtualPanel::discovery()
{
    TRig rig;
    QUdpSocket responder;
    QVERIFY(responder.bind(QHostAddress::LocalHost, 0));
    int requests = 0;
    QObject::connect(&responder, &QUdpSocket::readyRead, &responder, [&] {
        while (responder.hasPendingDatagrams()) {
            const QNetworkDatagram request = responder.receiveDatagram();
            if (request.data() != TPanelLink::Request())
                continue;
            // Morvane's first answers get lost; then one the panel must skip.
            if (++requests < 3)
                continue;
            responder.writeDatagram(request.makeReply("Clipsal Media Server:x"_ba));
            responder.writeDatagram(request.makeReply("Clipsal Media Server:127.0.0.1:"_ba
                    + QByteArray::number(rig.Server.Port()) + ":Den \xe9:1:"_ba));
        }
    });

    rig.Link.SetRequestInterval(50);
    rig.Link.Discover(responder.localPort());
    QCOMPARE(rig.Link.StatusText(), QStringLiteral(u"Searching for Morvane…"));
    QCOMPARE(rig.Server.NextLine(), "Client Ready\r\n"_ba);
    QCOMPARE(rig.Server.Connections, 1);
    QTRY_COMPARE(rig.Link.StatusText(),
            QStringLiteral(u"Connected to Den é:1 (127.0.0.1:%1)").arg(rig.Server.Port()));
}

void TestVirtualPanel::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // the start of the error text; empty: accepted
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QVariant>("position"); // QPoint, or invalid when not set

    const QString title = u"Morvane panel"_s;
    QTest::newRow("defaults") << QStringList() << QString() << QString() << 20030 << QStringList()
                              << title << QVariant();
    QTest::newRow("host and port")
            << QStringList{ u"--host"_s, u"den.local"_s, u"--port"_s, u"20031"_s } << QString()
            << u"den.local"_s << 20031 << QStringList() << title << QVariant();
    QTest::newRow("window title and position")
            << QStringList{ u"--window-title"_s, u"Kitchen é"_s, u"--position=600,-20"_s }
            << QString() << QString() << 20030 << QStringList() << u"Kitchen é"_s
            << QVariant(QPoint(600, -20));
    QTest::newRow("events") << QStringList{ u"--events"_s } << QString() << QString() << 20030
                            << QStringList() << title << QVariant();
    QTest::newRow("discovery at two addresses")
            << QStringList{ u"--discover-at"_s, u"127.0.0.1"_s, u"--discover-at"_s,
                   u"192.168.1.255"_s }
            << QString() << QString() << 20030 << QStringList{ u"127.0.0.1"_s, u"192.168.1.255"_s }
            << title << QVariant();
    // Qt takes --name and --title under X11: the window never had them.
    QTest::newRow("--name is not ours")
            << QStringList{ u"--name"_s, u"x"_s } << u"Unknown option 'name'"_s << QString() << 0
            << QStringList() << QString() << QVariant();
    QTest::newRow("--title is not ours")
            << QStringList{ u"--title"_s, u"x"_s } << u"Unknown option 'title'"_s << QString() << 0
            << QStringList() << QString() << QVariant();
    QTest::newRow("port 0") << QStringList{ u"--port"_s, u"0"_s } << u"invalid port"_s << QString()
                            << 0 << QStringList() << QString() << QVariant();
    QTest::newRow("port too big") << QStringList{ u"--port"_s, u"65536"_s } << u"invalid port"_s
                                  << QString() << 0 << QStringList() << QString() << QVariant();
    QTest::newRow("position without comma")
            << QStringList{ u"--position"_s, u"600"_s } << u"invalid position"_s << QString() << 0
            << QStringList() << QString() << QVariant();
    QTest::newRow("position not numbers")
            << QStringList{ u"--position"_s, u"a,b"_s } << u"invalid position"_s << QString() << 0
            << QStringList() << QString() << QVariant();
    QTest::newRow("position far off")
            << QStringList{ u"--position"_s, u"0,99999999"_s } << u"invalid position"_s << QString()
            << 0 << QStringList() << QString() << QVariant();
    QTest::newRow("discovery at a name")
            << QStringList{ u"--discover-at"_s, u"den.local"_s } << u"invalid discovery address"_s
            << QString() << 0 << QStringList() << QString() << QVariant();
    QTest::newRow("discovery and host")
            << QStringList{ u"--discover-at"_s, u"127.0.0.1"_s, u"--host"_s, u"127.0.0.1"_s }
            << u"--discover-at and --host"_s << QString() << 0 << QStringList() << QString()
            << QVariant();
    QTest::newRow("stray argument")
            << QStringList{ u"127.0.0.1"_s } << u"Unexpected argument '127.0.0.1'"_s << QString()
            << 0 << QStringList() << QString() << QVariant();
}

void TestVirtualPanel::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    QString message;
    const std::optional<TPanelOptions> options =
            TPanelOptions::Parse(QStringList{ u"morvane-panel"_s } + arguments, message);
    if (!error.isEmpty()) {
        QVERIFY(!options);
        QVERIFY2(message.startsWith(error), qPrintable(message));
        return;
    }
    QVERIFY2(options, qPrintable(message));
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QStringList, targets);
    QFETCH(QString, title);
    QFETCH(QVariant, position);
    QCOMPARE(options->Host, host);
    QCOMPARE(int(options->Port), port);
    QStringList targetTexts;
    for (const QHostAddress &target : options->DiscoveryTargets)
        targetTexts << target.toString();
    QCOMPARE(targetTexts, targets);
    QCOMPARE(options->WindowTitle, title);
    QCOMPARE(options->Events, arguments.contains(u"--events"_s));
    QCOMPARE(options->Position.has_value(), position.isValid());
    if (options->Position)
        QCOMPARE(*options->Position, position.toPoint());
}

QTEST_MAIN(TestVirtualPanel)
#include "tst_virtualpanel.moc"
