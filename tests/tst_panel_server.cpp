// The panel service's TCP side: greeting, command intake, ending connections,
// StartService / StopService and destruction, over real sockets on 127.0.0.1.
#include <stdexcept>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include "panel/Client.h"
#include "panel/PanelConnection.h"
#include "support/ClientEvents.h"
#include "support/FakePanel.h"

using namespace Qt::StringLiterals;

namespace {

// What a panel gets on connecting to the service as init leaves it: empty list, default state,
// display flags 16383. With a list set, its SetListItem lines come before this.
const QByteArray Greeting = "ButtonState| 4095| \r\n"
                            "SetStatus| 0| 0| 0| | | | 0| 0| | 4095| 0| 0| \r\n"
                            "InitDisplay| 16383| 1\r\n"
                            "Art| 0| \r\n"_ba;

// The entry RecordEvents makes when a panel leaves. Panels connect over loopback, so the address
// is the same for each of them.
const QString Gone = QStringLiteral("Disconnected 127.0.0.1");

} // namespace

// The tests compare two records: m_events, the handler calls in order, and the lines each
// FakePanel received. Both ends run in this one process, so most checks have to let the event loop
// run before they can hold.
class TestPanelServer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void greeting();
    void dispatch_data();
    void dispatch();
    void nestedWaitInHandler();
    void stuckPanelIsEnded();
    void stopTurns_data();
    void stopTurns();
    void stopWithDefaultWait();
    void startedAgainDuringStop();
    void stopFromHandlerHandlesPendingLines();
    void startTwiceAndRestart();
    void startFailsOnTakenUdpPort();
    void startFailsOnTakenTcpPort();
    void destructionRunsNoHandler();

private:
    bool Attach(FakePanel &panel);
    void RecordEvents(TClient &client);

    std::unique_ptr<TClient> m_client;
    // Kept as a member so that a test can replace single handlers and pass the set to SetEvents
    // again.
    TClientEvents m_handlers;
    QStringList m_events;
};

void TestPanelServer::init()
{
    m_events.clear();
    m_client = StartedPanelService();
    QVERIFY(m_client);
    // Set before any panel connects, because the greeting carries the flags.
    m_client->SetDisplayFlags(16383);
    m_client->SetServerName("SlimServer"_ba);
    RecordEvents(*m_client);
}

void TestPanelServer::cleanup()
{
    m_client.reset();
}

bool TestPanelServer::Attach(FakePanel &panel)
{
    // Waiting for the last greeting line keeps the greeting out of whatever the test looks at
    // after Clear. By then the connect event has been recorded too, so tests clear m_events after
    // this call.
    return panel.ConnectTo(m_client->Port()) && panel.WaitForLine("Art| 0| "_ba);
}

// Each event is written down with the state its handler sees.
void TestPanelServer::RecordEvents(TClient &c)
{
    // The test object lives through all tests. Handlers set by an earlier test may refer to its
    // local variables, so the set is emptied before it is filled again.
    m_handlers = {};
    // The button state is the panel's own: the sender's, the first panel of
    // the tests that have two.
    const auto buttons = [&c] {
        // Read when the handler runs, not when it is installed, so the entry shows the state at
        // the moment of the event. With no panel connected the service's own display stands in.
        const QList<TPanelConnection *> panels = c.Panels();
        return panels.isEmpty() ? c.Display().ButtonState()
                                : panels.first()->Display()->ButtonState();
    };
    // Keeps the pointer and not a copy of the text, so names must outlive the handlers; string
    // literals do.
    auto simple = [this](const char *name) {
        return [this, name] {
            m_events << QString::fromLatin1(name);
        };
    };
    m_handlers.OnPlay = simple("Play");
    m_handlers.OnStop = simple("Stop");
    m_handlers.OnNext = simple("Next");
    m_handlers.OnPrev = simple("Prev");
    m_handlers.OnClientReady = simple("ClientReady");
    m_handlers.OnMenu = [this, buttons] {
        m_events << QStringLiteral("Menu bs=%1").arg(buttons());
    };
    m_handlers.OnFFPress = [this, buttons] {
        m_events << QStringLiteral("FFPress bs=%1").arg(buttons());
    };
    m_handlers.OnFFRelease = [this, buttons] {
        m_events << QStringLiteral("FFRelease bs=%1").arg(buttons());
    };
    m_handlers.OnFRPress = [this, buttons] {
        m_events << QStringLiteral("FRPress bs=%1").arg(buttons());
    };
    m_handlers.OnFRRelease = [this, buttons] {
        m_events << QStringLiteral("FRRelease bs=%1").arg(buttons());
    };
    // Records the number handed over and the stored selection side by side: "ListSelect 3 sel=3"
    // shows that the selection was updated before the handler ran.
    m_handlers.OnListSelect = [this, &c, buttons](qint32 k) {
        m_events << QStringLiteral("ListSelect %1 sel=%2 bs=%3")
                            .arg(k)
                            .arg(c.SelectedIndex())
                            .arg(buttons());
    };
    m_handlers.OnRepeat = [this, &c](qint32 m) {
        m_events << QStringLiteral("Repeat %1 mode=%2").arg(m).arg(c.Display().RepeatMode());
    };
    m_handlers.OnShuffle = [this, &c](qint32 m) {
        m_events << QStringLiteral("Shuffle %1 mode=%2").arg(m).arg(c.Display().ShuffleMode());
    };
    // As with repeat and shuffle, the display already holds the new value when the handler is
    // called.
    m_handlers.OnVolume = [this, &c](qint32 v) {
        m_events << QStringLiteral("Volume %1 vol=%2").arg(v).arg(c.Display().Volume());
    };
    m_handlers.OnPanelConnected = [this](const QByteArray &peer) {
        m_events << QStringLiteral("Connected ") + QString::fromLatin1(peer);
    };
    m_handlers.OnPanelDisconnected = [this](const QByteArray &peer) {
        m_events << QStringLiteral("Disconnected ") + QString::fromLatin1(peer);
    };
    SetEvents(c, m_handlers);
}

void TestPanelServer::greeting()
{
    m_client->Display().SetList({ "Playlist"_ba, "Artist"_ba });
    int countSeen = -1;
    QByteArray ipSeen;
    // Takes the place of the recording handler, so no "Connected" entries are made in this test
    // and m_events later holds the disconnect alone.
    m_handlers.OnPanelConnected = [&](const QByteArray &peer) {
        // The new panel is already counted when its handler runs: 1 for the first, 2 for the
        // second.
        countSeen = m_client->ClientCount();
        ipSeen = peer;
    };
    SetEvents(*m_client, m_handlers);

    FakePanel panel;
    QVERIFY(Attach(panel));
    QCOMPARE(panel.Bytes, "SetListItem| Playlist\r\nSetListItem| Artist\r\n"_ba + Greeting);
    QCOMPARE(countSeen, 1);
    QCOMPARE(ipSeen, "127.0.0.1"_ba);
    QCOMPARE(m_client->LastConnectIP(), "127.0.0.1"_ba);

    FakePanel second;
    QVERIFY(Attach(second));
    QCOMPARE(countSeen, 2);

    panel.Close();
    // The service learns of the closing in the event loop, so the count is retried until it drops.
    QTRY_COMPARE(m_client->ClientCount(), 1);
    QCOMPARE(m_events, QStringList{ Gone });
    QCOMPARE(m_client->LastDisconnectIP(), "127.0.0.1"_ba);
}

// Each row gives the raw bytes one panel sends, the events they cause, the lines that go out and
// whether the connection ends. Words without a number must match the whole line and its case; the
// words with a number are looked for inside the line.
void TestPanelServer::dispatch_data()
{
    QTest::addColumn<QByteArray>("bytes"); // sent as they are
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArrayList>("broadcast"); // what every panel of the room receives
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QByteArrayList>("own"); // what the sender alone receives, before that

    // The busy buttons of browsing are a panel's own: another panel keeps
    // its buttons. A held fast-forward, repeat, shuffle and volume are the room's.
    auto row = [](const char *name, const QByteArray &bytes, const QStringList &events,
                       const QByteArrayList &broadcast = {}, bool ends = false) {
        QByteArrayList own;
        QByteArrayList all = broadcast;
        // A row whose first expected line is "ButtonState| 3903| " has all its lines moved to the
        // sender's column, so the other panel must see none of them. All other lines are expected
        // at both panels.
        if (!all.isEmpty() && (all.first() == "ButtonState| 3903| ")) {
            own = all;
            all.clear();
        }
        QTest::newRow(name) << bytes << events << all << ends << own;
    };
    row("Play CR LF", "Play\r\n"_ba, { u"Play"_s });
    row("Play bare LF", "Play\n"_ba, { u"Play"_s });
    row("Stop", "Stop\r\n"_ba, { u"Stop"_s });
    row("Next", "Next\r\n"_ba, { u"Next"_s });
    row("Prev", "Prev\r\n"_ba, { u"Prev"_s });
    row("play in lower case", "play\r\n"_ba, {});
    row("Play with trailing blank", "Play \r\n"_ba, {});
    // One CR before the line feed is dropped. The other stays, and "Play\r" is no command.
    row("CR alone is part of the line", "Play\r\r\n"_ba, {});
    row("empty line", "\r\n"_ba, {});
    row("ListSelect", "ListSelect 3\r\n"_ba, { u"ListSelect 3 sel=3 bs=3903"_s },
            { "ButtonState| 3903| "_ba });
    // Extra blanks before the number are skipped.
    row("ListSelect two blanks", "ListSelect  3\r\n"_ba, { u"ListSelect 3 sel=3 bs=3903"_s },
            { "ButtonState| 3903| "_ba });
    // A 0x prefix is read as hexadecimal: 0x1F is 1 * 16 + 15 = 31.
    row("ListSelect hexadecimal", "ListSelect 0x1F\r\n"_ba, { u"ListSelect 31 sel=31 bs=3903"_s },
            { "ButtonState| 3903| "_ba });
    // Negative numbers are passed on unchanged; there is no check against the length of the list.
    row("ListSelect negative", "ListSelect -2\r\n"_ba, { u"ListSelect -2 sel=-2 bs=3903"_s },
            { "ButtonState| 3903| "_ba });
    // Contains both words. ListSelect is tested first, so the 4 selects an item and the repeat
    // mode is left alone.
    row("ListSelect anywhere, before Repeat", "ListSelectRepeat 4\r\n"_ba,
            { u"ListSelect 4 sel=4 bs=3903"_s }, { "ButtonState| 3903| "_ba });
    // The button state is sent before the number is read. The panel therefore still gets it,
    // although the missing number then ends the connection and no ListSelect event comes.
    row("ListSelect alone ends after its effect", "ListSelect\r\n"_ba, { Gone },
            { "ButtonState| 3903| "_ba }, true);
    row("ListSelect letters end", "ListSelect x\r\n"_ba, { Gone }, { "ButtonState| 3903| "_ba },
            true);
    row("Menu", "Menu\r\n"_ba, { u"Menu bs=3903"_s }, { "ButtonState| 3903| "_ba });
    row("Menu with trailing blank", "Menu \r\n"_ba, {});
    // The held state 32 is shared, so both panels get it, and the handler already sees it.
    // FFRelease puts 4095 back.
    row("FFPress", "FFPress\r\n"_ba, { u"FFPress bs=32"_s }, { "ButtonState| 32| "_ba });
    row("FFRelease", "FFRelease\r\n"_ba, { u"FFRelease bs=4095"_s }, { "ButtonState| 4095| "_ba });
    row("FRPress", "FRPress\r\n"_ba, { u"FRPress bs=16"_s }, { "ButtonState| 16| "_ba });
    row("FRRelease", "FRRelease\r\n"_ba, { u"FRRelease bs=4095"_s }, { "ButtonState| 4095| "_ba });
    row("Repeat", "Repeat 2\r\n"_ba, { u"Repeat 2 mode=2"_s }, { "SetMode| 2| 0| "_ba });
    // Reads the 1 and ignores the 2, so the mode becomes 1 and not 12.
    row("Repeat reads one character", "Repeat 12\r\n"_ba, { u"Repeat 1 mode=1"_s },
            { "SetMode| 1| 0| "_ba });
    row("Repeat alone ends", "Repeat\r\n"_ba, { Gone }, {}, true);
    // The blank is there but no character follows it, which counts as an invalid number just like
    // a bare "Repeat".
    row("Repeat with blank only ends", "Repeat \r\n"_ba, { Gone }, {}, true);
    row("Shuffle", "Shuffle 1\r\n"_ba, { u"Shuffle 1 mode=1"_s }, { "SetMode| 0| 1| "_ba });
    row("Volume", "Volume 50\r\n"_ba, { u"Volume 50 vol=50"_s }, { "SetVolume| 50"_ba });
    // "SetVolume" contains "Volume", and the number after it is taken as usual.
    row("Volume anywhere in the line", "SetVolume 30\r\n"_ba, { u"Volume 30 vol=30"_s },
            { "SetVolume| 30"_ba });
    // The volume has to be a number up to the end of the line. A blank after it makes the line
    // invalid, and the volume is not changed.
    row("Volume trailing blank ends", "Volume 50 \r\n"_ba, { Gone }, {}, true);
    // One more than 2147483647, the largest 32-bit signed value.
    row("Volume out of range ends", "Volume 2147483648\r\n"_ba, { Gone }, {}, true);
    row("Client Ready", "Client Ready\r\n"_ba, { u"ClientReady"_s });
    row("Disconnect is ignored", "Disconnect\r\n"_ba, {});
    row("unknown line", "Hello\r\n"_ba, {});

    // Line length: at most 16384 bytes before the line feed.
    row("16384 bytes", QByteArray(16384, 'x') + '\n', {});
    row("16385 bytes end", QByteArray(16385, 'x') + '\n', { Gone }, {}, true);
    // The CR counts towards the limit: 16383 + 1 = 16384 just fits, while the next row has 16384 +
    // 1 = 16385 and ends the connection.
    row("16383 bytes and CR", QByteArray(16383, 'x') + "\r\n"_ba, {});
    row("16384 bytes and CR end", QByteArray(16384, 'x') + "\r\n"_ba, { Gone }, {}, true);
    // 40000 bytes run past the limit with no line feed among them. The one that follows belongs to
    // the "Client Ready" dispatch adds, and that must not be handled.
    row("no line feed at all ends", QByteArray(40000, 'x'), { Gone }, {}, true);
    // Lines are handled one after another as they are cut off: Play takes effect, the long line
    // ends the connection, and Next is dropped with it.
    row("lines before an over-long one are handled",
            "Play\r\n"_ba + QByteArray(20000, 'x') + "\r\nNext\r\n"_ba, { u"Play"_s, Gone }, {},
            true);
    row("lines after an invalid number are discarded", "Volume x\r\nNext\r\n"_ba, { Gone }, {},
            true);
}

void TestPanelServer::dispatch()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, events);
    QFETCH(QByteArrayList, broadcast);
    QFETCH(bool, ends);
    QFETCH(QByteArrayList, own);

    FakePanel sender;
    FakePanel other;
    QVERIFY(Attach(sender));
    QVERIFY(Attach(other));
    sender.Clear();
    other.Clear();
    // Removes the two connect entries, so that the comparison starts at the row's own events.
    m_events.clear();

    // "Client Ready" after the line shows when the line has been handled; after a
    // line that ends the connection it must not be handled at all.
    sender.Send(bytes + "Client Ready\r\n"_ba);
    if (ends) {
        QTRY_COMPARE(m_events, events);
        QVERIFY(sender.WaitForClose());
        // The other panel must not suffer from the line that ended the sender.
        QCOMPARE(m_client->ClientCount(), 1);
    } else {
        QTRY_COMPARE(m_events, events + QStringList{ u"ClientReady"_s });
        QCOMPARE(m_client->ClientCount(), 2);
    }

    // A marker. TCP keeps the order, so once END has arrived, everything sent before it has too,
    // and comparing all lines also catches any that should not have come.
    m_client->Broadcast("END"_ba);
    const QByteArrayList expected = broadcast + QByteArrayList{ "END"_ba };
    QVERIFY(other.WaitForLine("END"_ba));
    QCOMPARE(other.Lines, expected);
    if (!ends) {
        QVERIFY(sender.WaitForLine("END"_ba));
        QCOMPARE(sender.Lines, own + expected); // the sender gets the broadcast too
    } else {
        // The connection was closed before END was sent, so this panel has just the lines caused
        // by its own bytes.
        QCOMPARE(sender.Lines, own + broadcast);
    }
    // Counts once more after the exchange with END, in case a late event was added since the first
    // comparison.
    QCOMPARE(m_events.size(), events.size() + (ends ? 0 : 1));
}

void TestPanelServer::nestedWaitInHandler()
{
    // A handler that waits in a nested event loop: the panel's later lines are
    // handled inside the wait, in order, each once.
    FakePanel panel;
    FakePanel other;
    QVERIFY(Attach(panel));
    QVERIFY(Attach(other));
    m_events.clear();
    m_handlers.OnPlay = [this] {
        m_events << QStringLiteral("Play");
        QEventLoop loop;
        QTimer poll;
        // The wait ends when Stop has been recorded, which can happen only if lines are handled
        // while this handler is still on the stack.
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (m_events.contains(QStringLiteral("Stop")))
                loop.quit();
        });
        poll.start(5);
        // Ends the wait after 5 seconds if Stop never comes, so that the test fails instead of
        // hanging.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        m_events << QStringLiteral("Play end");
    };
    SetEvents(*m_client, m_handlers);
    m_handlers.OnPrev = [&] {
        m_events << QStringLiteral("Prev");
        other.SendLine("Stop"_ba); // another panel, also while Play waits
    };
    // OnPrev was replaced after the first call, so the set is handed over again.
    SetEvents(*m_client, m_handlers);
    // All three lines are sent together. Play enters its loop, Next and Prev are handled inside
    // it, Prev makes the other panel send Stop, and Stop lets the loop end; "Play end" must come
    // last.
    panel.Send("Play\r\nNext\r\nPrev\r\n"_ba);
    QTRY_COMPARE(
            m_events, QStringList({ u"Play"_s, u"Next"_s, u"Prev"_s, u"Stop"_s, u"Play end"_s }));
}

void TestPanelServer::stuckPanelIsEnded()
{
    FakePanel stuck;
    FakePanel healthy;
    QVERIFY(Attach(stuck));
    QVERIFY(Attach(healthy));
    healthy.Clear();
    m_events.clear();
    // From here on its unread data piles up at the service, which has to end the connection at
    // some point instead of storing without limit.
    stuck.StopReading();

    const QByteArray big(16000, 'x');
    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    // Never more than about 64 MB in all; the stuck panel is ended long before.
    while (m_client->ClientCount() == 2 && sent < 4000 && clock.elapsed() < 60000) {
        m_client->Broadcast(big);
        ++sent;
        // The sockets need the event loop to write and read. Without these turns the data for the
        // healthy panel would pile up just like that for the stuck one.
        if (sent % 8 == 0)
            QCoreApplication::processEvents();
    }
    QTRY_COMPARE(m_client->ClientCount(), 1);
    QCOMPARE(m_events, QStringList{ Gone });
    // Each broadcast is one line, so none may be lost or doubled for the healthy panel, neither
    // before nor after the other was ended.
    QTRY_COMPARE(healthy.Count(), qsizetype(sent));
    QVERIFY(healthy.IsConnected());
    m_client->Display().SetVolume(1);
    QVERIFY(healthy.WaitForLine("SetVolume| 1"_ba));
}

void TestPanelServer::stopTurns_data()
{
    QTest::addColumn<QList<int>>("leaveInTurn"); // one entry per panel; 0: stays
    QTest::addColumn<int>("turns");

    QTest::newRow("no panel: no wait") << QList<int>{} << 0;
    QTest::newRow("one panel leaving at once still waits one turn") << QList<int>{ 1 } << 1;
    QTest::newRow("one panel staying: five turns") << QList<int>{ 0 } << 5;
    // The wait is over as soon as no panel is left: one leaves in turn 1, the last in turn 3, so
    // turns 4 and 5 are not used.
    QTest::newRow("panels leaving in turns 1 and 3") << QList<int>{ 1, 3 } << 3;
    // The panel leaving in turn 2 shortens nothing, because the other one stays and the full five
    // turns are used.
    QTest::newRow("one leaves, one stays") << QList<int>{ 2, 0 } << 5;
}

void TestPanelServer::stopTurns()
{
    QFETCH(QList<int>, leaveInTurn);
    QFETCH(int, turns);

    std::vector<std::unique_ptr<FakePanel>> panels;
    for (qsizetype i = 0; i < leaveInTurn.size(); ++i) {
        panels.push_back(std::make_unique<FakePanel>());
        QVERIFY(Attach(*panels.back()));
        panels.back()->Clear();
    }
    m_events.clear();

    int turn = 0;
    QList<double> waits;
    m_client->SetStopTurnSeconds(0.2);
    // Takes the place of the service's own wait and is called once per turn, which lets the test
    // count the turns and decide what happens in each.
    m_client->SetDelay([&](double seconds, const std::function<bool()> &) {
        ++turn;
        waits << seconds;
        qsizetype staying = 0;
        for (qsizetype i = 0; i < leaveInTurn.size(); ++i) {
            if (leaveInTurn[i] == turn) {
                // The line has to be there already in turn 1, so it is sent before the first wait
                // and not when the connection is closed.
                QVERIFY(panels[i]->WaitForLine("Disconnected"_ba));
                panels[i]->Close();
            } else if (leaveInTurn[i] == 0 || leaveInTurn[i] > turn)
                ++staying;
        }
        // Lets events run until the service has seen the panels leave; it looks at its count after
        // the turn to decide whether to wait again.
        QTRY_COMPARE(m_client->ClientCount(), qint32(staying));
    });

    m_client->StopService();
    QCOMPARE(turn, turns);
    QCOMPARE(waits, QList<double>(turns, 0.2));
    QCOMPARE(m_client->ClientCount(), 0);
    QVERIFY(!m_client->IsListening());
    // One disconnect for each panel, whether it left by itself or was closed by the service after
    // the last turn.
    QCOMPARE(m_events, QStringList(leaveInTurn.size(), Gone));
    for (const auto &panel : panels) {
        QVERIFY(panel->WaitForClose());
        // "Disconnected" goes out once per stop and is not repeated with each turn.
        QCOMPARE(panel->Lines, QByteArrayList{ "Disconnected"_ba });
    }

    // A second call right after: nothing to send, no wait.
    m_client->StopService();
    QCOMPARE(turn, turns);
    QVERIFY(!m_client->IsListening());

    FakePanel late;
    late.StartConnect(m_client->Port());
    // Nobody listens on the port any more, so the attempt to connect must come to nothing.
    QVERIFY(late.WaitForClose());
}

void TestPanelServer::stopWithDefaultWait()
{
    // Without a Delay hook the service waits on its own, and events go on being
    // handled meanwhile.
    FakePanel panel;
    QVERIFY(Attach(panel));
    m_events.clear();
    m_client->SetStopTurnSeconds(0.2);
    // Falls into the first of the five turns, while StopService is still waiting.
    QTimer::singleShot(100, &panel, [&] {
        panel.SendLine("Play"_ba);
    });
    QElapsedTimer clock;
    clock.start();
    m_client->StopService();
    // The panel stays, so five turns of 0.2 s make 1000 ms; 50 ms are left for timers that fire a
    // little early.
    QVERIFY2(clock.elapsed() >= 950, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_events, QStringList({ u"Play"_s, Gone }));
    QCOMPARE(m_client->ClientCount(), 0);
    QVERIFY(panel.WaitForClose());
}

void TestPanelServer::startedAgainDuringStop()
{
    FakePanel panel;
    QVERIFY(Attach(panel));
    int turn = 0;
    // Starts the service from inside the wait. StopService must notice this after the turn and
    // give up: one turn instead of five, the port still open and the first panel still connected.
    m_client->SetDelay([&](double, const std::function<bool()> &) {
        ++turn;
        m_client->StartService(); // the link came back during the wait
    });
    m_client->StopService();
    QCOMPARE(turn, 1);
    QVERIFY(m_client->IsListening());
    QCOMPARE(m_client->ClientCount(), 1);
    FakePanel next;
    // A new panel can connect next to the old one, so the service really takes connections again.
    QVERIFY(Attach(next));
    QCOMPARE(m_client->ClientCount(), 2);
}

void TestPanelServer::stopFromHandlerHandlesPendingLines()
{
    FakePanel panel;
    QVERIFY(Attach(panel));
    m_events.clear();
    int turns = 0;
    int countAfterStop = -1;
    m_client->SetDelay([&](double, const std::function<bool()> &) {
        ++turns;
    }); // no events run in this wait
    m_handlers.OnPlay = [&] {
        m_events << QStringLiteral("Play");
        // Stops the service from inside the handler of a line, while Next and Prev from the same
        // send are still waiting to be handled.
        m_client->StopService();
        // Read directly after StopService returns. It must be 0 already, although the panel's own
        // handler is still running.
        countAfterStop = m_client->ClientCount();
    };
    SetEvents(*m_client, m_handlers);
    panel.Send("Play\r\nNext\r\nPrev\r\n"_ba);
    // Stays at -1 until the handler has finished, so this also waits for the whole stop.
    QTRY_COMPARE(countAfterStop, 0);
    // The hook runs no events, so the service cannot see the panel leave and uses every turn.
    QCOMPARE(turns, TClient::MaxStopTurns);
    // The lines received before the close are handled, then the disconnect.
    QCOMPARE(m_events, QStringList({ u"Play"_s, u"Next"_s, u"Prev"_s, Gone }));
    QVERIFY(panel.WaitForClose());
}

void TestPanelServer::startTwiceAndRestart()
{
    m_client->StartService(); // already open: nothing changes
    QVERIFY(m_client->IsListening());
    FakePanel first;
    QVERIFY(Attach(first));
    // An empty hook makes each turn return at once, so the stop takes no time.
    m_client->SetDelay([](double, const std::function<bool()> &) {});
    m_client->StopService();
    QVERIFY(!m_client->IsListening());
    QVERIFY(first.WaitForClose());

    m_client->StartService();
    QVERIFY(m_client->IsListening());
    FakePanel second;
    QVERIFY(Attach(second));
    // The panel of the first run must not be counted in the second.
    QCOMPARE(m_client->ClientCount(), 1);
}

void TestPanelServer::startFailsOnTakenUdpPort()
{
    m_client.reset();
    QUdpSocket blocker;
    quint16 port = 0;
    // A free port can be taken again before it is bound, or be in use for UDP, so up to 20
    // candidates are tried. Port 0 means none was found.
    for (int i = 0; i < 20 && port == 0; ++i) {
        const quint16 candidate = FakePanel::FreePort();
        if (blocker.bind(QHostAddress::AnyIPv4, candidate))
            port = candidate;
    }
    QVERIFY(port != 0);
    TClient client(port);
    QString message;
    try {
        client.StartService();
    } catch (const std::runtime_error &error) {
        message = QString::fromLocal8Bit(error.what());
    }
    QVERIFY(!message.isEmpty());
    // The UDP port is opened first, and its failure ends StartService before the TCP side is
    // touched.
    QVERIFY(!client.IsListening()); // the TCP server was not opened
}

void TestPanelServer::startFailsOnTakenTcpPort()
{
    m_client.reset();
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::Any, 0));
    const quint16 port = blocker.serverPort();
    QUdpSocket probe;
    // The test needs a port that is blocked for TCP but free for UDP; otherwise StartService would
    // fail for the other reason. The probe is closed again so that the client can bind the port.
    if (!probe.bind(QHostAddress::AnyIPv4, port))
        QSKIP("the UDP port of the blocked TCP port is in use");
    probe.close();

    TClient client(port);
    client.SetServerName("SlimServer"_ba);
    QString message;
    try {
        client.StartService();
    } catch (const std::runtime_error &error) {
        message = QString::fromLocal8Bit(error.what());
    }
    QVERIFY(!message.isEmpty());
    QVERIFY(!client.IsListening());

    // The responder stays open.
    QUdpSocket asker;
    QVERIFY(asker.bind(QHostAddress::LocalHost, 0));
    asker.writeDatagram("Clipsal Media Player Control Server Identification Request"_ba,
            QHostAddress::LocalHost, port);
    // Can be made after sending without missing the reply, because readyRead is emitted from the
    // event loop and that has not run in between.
    QSignalSpy spy(&asker, &QIODevice::readyRead);
    QVERIFY(spy.wait());
    QCOMPARE(asker.receiveDatagram().data(),
            "Clipsal Media Server:127.0.0.1:"_ba + QByteArray::number(port) + ":SlimServer:"_ba);
}

void TestPanelServer::destructionRunsNoHandler()
{
    FakePanel panel;
    FakePanel other;
    QVERIFY(Attach(panel));
    QVERIFY(Attach(other));
    panel.Clear();
    other.Clear();
    m_events.clear();

    panel.SendLine("Play"_ba); // still on its way when the service goes
    // The destructor tells the panels "Disconnected" and closes them, but calls no handlers: at
    // this point the objects they use may be half gone.
    m_client.reset();
    QVERIFY(panel.WaitForClose());
    QVERIFY(other.WaitForClose());
    QCOMPARE(panel.Lines, QByteArrayList{ "Disconnected"_ba });
    QCOMPARE(other.Lines, QByteArrayList{ "Disconnected"_ba });
    // Gives events left over from the destroyed service a chance to run before the list is
    // checked.
    QCoreApplication::processEvents();
    // Empty means neither the pending Play nor a disconnect entry for the two panels.
    QCOMPARE(m_events, QStringList());
}

QTEST_GUILESS_MAIN(TestPanelServer)
#include "tst_panel_server.moc"
