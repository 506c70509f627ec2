#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "app/MainForm.h"
#include "panel/Client.h"
#include "support/FakePanel.h"
#include "support/LogReader.h"
#include "support/Rig.h"

using namespace Qt::StringLiterals;

class TestMainForm : public QObject
{
    Q_OBJECT
private slots:
    void controls();
    void startUpState();
    void options();
    void optionsStartMinimised_data();
    void optionsStartMinimised();
    void logKeepsNewest201();
    void logLineFormat();
    void panelCounter();
};

namespace {

struct Expected
{
    QWidget *widget;
    QRect place;
    QString text;
};

QString TextOf(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *button = qobject_cast<QPushButton *>(w))
        return button->text();
    return {};
}

} // namespace

void TestMainForm::controls()
{
    TMainForm form({}, TestSettings());
    form.show();
    // The program's own name: the music server is another program.
    QCOMPARE(form.windowTitle(), u"Morvane"_s);
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);

    const std::pair<QWidget *, QString> texts[] = {
        { form.Label4, u"User Name"_s },
        { form.Label5, u"Password"_s },
        { form.Label2, u"Music server address"_s },
        { form.Connect, u"Connect to Slimserver"_s },
        { form.Label3, u"Panels connected:"_s },
        { form.Label1, u"Players"_s },
    };
    for (const auto &[widget, text] : texts)
        QCOMPARE(TextOf(widget), text);
    QCOMPARE(form.NoOfClients->text(), u"0"_s);

    // The window can be resized, and the log takes the room: its lines are
    // not cut where the window is wide enough.
    QVERIFY(form.minimumSize() != form.maximumSize());
    const QSize logBefore = form.Log->size();
    form.resize(form.width() + 300, form.height() + 200);
    QTRY_COMPARE(form.Log->width(), logBefore.width() + 300);
    QCOMPARE(form.Log->height(), logBefore.height() + 200);
    QCOMPARE(form.Connect->width(), form.IPAddress->width());
    // Every caption fits its place.
    for (QWidget *w : { static_cast<QWidget *>(form.Label2), static_cast<QWidget *>(form.Connect),
                 static_cast<QWidget *>(form.Label3) })
        QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable(TextOf(w)));

    QCOMPARE(form.Password->echoMode(), QLineEdit::Password);
    QVERIFY(form.Log->isReadOnly());
    QCOMPARE(form.Log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // A long line can be scrolled to its end.
    QVERIFY(form.Log->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
    QVERIFY(form.Squeezeboxes->isEditable());
    QVERIFY(!form.Squeezeboxes->isEnabled());
    QCOMPARE(form.Squeezeboxes->count(), 0);

    // Empty by default: the server is looked for on the local network.
    QVERIFY(form.IPAddress->text().isEmpty());
    QVERIFY(!form.IPAddress->placeholderText().isEmpty());

    // Tab order: Squeezeboxes, Log, IPAddress, Connect, UserName, Password.
    QList<QWidget *> order;
    QWidget *w = form.Squeezeboxes;
    for (int i = 0; i < 6; ++i) {
        order.append(w);
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || w->focusProxy() || !w->isWidgetType()
                || w->parentWidget() != &form)
            w = w->nextInFocusChain();
    }
    const QList<QWidget *> expectedOrder{ form.Squeezeboxes, form.Log, form.IPAddress, form.Connect,
        form.UserName, form.Password };
    QCOMPARE(order, expectedOrder);
}

void TestMainForm::startUpState()
{
    TMainForm form({}, TestSettings());
    form.show();
    QCOMPARE(form.Panel().ServerName(), "SlimServer"_ba);
    QCOMPARE(form.Display().ListTitle(), "SqueezeBox"_ba);
    QCOMPARE(form.Panel().DisplayFlags(), 16383);
    QVERIFY(form.Display().Items().isEmpty());
    QCOMPARE(form.Display().ButtonState(), 4095);
    QVERIFY(!form.Panel().IsListening());
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(form.Browse().PlayingPath()[i], -1);
        QCOMPARE(form.Browse().BrowsePath()[i], -1);
    }
    // No option: nothing is attempted until the button is pressed.
    QVERIFY(!form.Link().ReconnectArmed());
    QCOMPARE(form.Link().ReconnectIntervalMs(), 2500);
    QVERIFY(!form.Link().IsPolling());
    QCOMPARE(form.Link().Settings().PollMs, 50);
    QVERIFY(!form.isMinimized());

    // Every panel event reaches its handler: each of these sends its line
    // (only logged: nothing is connected).
    const QList<std::pair<QByteArray, QString>> events = {
        { "Play"_ba, u"Tx:  pause"_s },
        { "Stop"_ba, u"Tx:  stop"_s },
        { "Next"_ba, u"Tx:  playlist index +1"_s },
        { "Prev"_ba, u"Tx:  playlist index -1"_s },
        { "FFPress"_ba, u"Tx:  rate 4"_s },
        { "FFRelease"_ba, u"Tx:  rate 1"_s },
        { "FRPress"_ba, u"Tx:  rate -4"_s },
        { "Repeat 2"_ba, u"Tx:  playlist repeat 2"_s },
        { "Shuffle 1"_ba, u"Tx:  playlist shuffle 1"_s },
        { "Volume 40"_ba, u"Tx:  mixer volume 40"_s },
        { "ListSelect 1"_ba, u"Tx: info total artists ?"_s },
    };
    for (const auto &[command, sent] : events) {
        const qsizetype before = LogMessages(form).size();
        form.Panel().HandlePanelCommand(command);
        QVERIFY2(LogMessages(form).mid(before).contains(sent), command.constData());
    }
    form.Panel().HandlePanelCommand("Menu"_ba);
    QCOMPARE(form.Browse().MenuState(), TMenuState::Top);
    QCOMPARE(form.Display().Items().size(), 5); // and "This room"
}

void TestMainForm::options()
{
    TMainForm form({ u"/SlimIP=somehost"_s, u"/UserName=me"_s, u"/Password=secret"_s,
                           u"/Mac=00:04:20:12:34:56"_s },
            TestSettings());
    form.Password->setText(u"typed"_s);
    form.show();
    QCOMPARE(form.IPAddress->text(), u"somehost"_s);
    QCOMPARE(form.Options().ServerIP, "somehost"_ba);
    QVERIFY(form.Link().ReconnectArmed());
    QCOMPARE(form.Link().ReconnectIntervalMs(), 2500);
    QCOMPARE(form.UserName->text(), u"me"_s);
    QCOMPARE(form.Options().Password, "secret"_ba);
    QVERIFY(form.Password->text().isEmpty());
    QCOMPARE(form.PlayerId(), "00:04:20:12:34:56"_ba);
    QCOMPARE(form.Squeezeboxes->currentText(), u"00:04:20:12:34:56"_s);
    QVERIFY(!form.Squeezeboxes->isEnabled());
    QVERIFY(!form.isMinimized());
    // Nothing was sent or queried for the preset player.
    QVERIFY(!LogMessages(form).join(u'\n').contains(u"Tx:"_s));
}

void TestMainForm::optionsStartMinimised_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("asked"); // --minimized
    QTest::addColumn<bool>("minimised");
    QTest::newRow("no arguments") << QStringList() << false << false;
    // A first argument is no longer taken to mean "minimised": the README's
    // own examples would leave a person without a window.
    QTest::newRow("an option first") << QStringList{ u"/SlimIP=127.0.0.1"_s } << false << false;
    QTest::newRow("a file name") << QStringList{ u"music.m3u"_s } << false << false;
    QTest::newRow("--minimized") << QStringList() << true << true;
}

void TestMainForm::optionsStartMinimised()
{
    QFETCH(QStringList, args);
    QFETCH(bool, asked);
    QFETCH(bool, minimised);
    TBridgeSettings settings = TestSettings();
    settings.StartMinimised = asked;
    TMainForm form(args, settings);
    form.show();
    QCOMPARE(form.isMinimized(), minimised);
}

void TestMainForm::logKeepsNewest201()
{
    TMainForm form({}, TestSettings());
    form.show();
    for (int i = 1; i <= 250; ++i)
        form.AddLog("message "_ba + QByteArray::number(i));
    const QStringList messages = LogMessages(form);
    QCOMPARE(messages.size(), 201);
    QCOMPARE(messages.first(), u"message 50"_s);
    QCOMPARE(messages.last(), u"message 250"_s);

    // The view follows the newest line, burst after burst (the oldest going
    // as the new come), as long as the user has not scrolled away from it.
    QScrollBar *bar = form.Log->verticalScrollBar();
    for (int burst = 0; burst < 300; ++burst) {
        // A request and its reply, a page of the library: wider than the view.
        form.AddLog("Tx: albums "_ba + QByteArray::number(burst));
        form.AddLog("Rx: albums "_ba + QByteArray::number(burst) + ' ' + QByteArray(400, 'x'));
        form.FlushLog();
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), bar->maximum());
    }
    bar->setValue(0); // the user reads back
    form.AddLog("one more"_ba);
    form.FlushLog();
    QCOMPARE(bar->value(), 0);
}

void TestMainForm::logLineFormat()
{
    TMainForm form({}, TestSettings());
    form.show();
    form.AddLog("Tx: player count ?"_ba);
    const QString line = LogText(form).split(u'\n').last();
    QVERIFY2(line.endsWith(u" Tx: player count ?"_s), qPrintable(line));
    const QString time = line.left(line.indexOf(u" Tx:"_s));
    // No time zone: nothing alphabetic but an AM/PM marker.
    QVERIFY2(!time.contains(QRegularExpression(u"UTC|GMT|[+-]\\d\\d:?\\d\\d"_s)), qPrintable(time));
    if (QLocale::system().name() == u"C"_s || QLocale::system().name() == u"en_US_POSIX"_s)
        QVERIFY2(QRegularExpression(u"^\\d\\d:\\d\\d:\\d\\d$"_s).match(time).hasMatch(),
                qPrintable(time));
}

void TestMainForm::panelCounter()
{
    TMainForm form({}, TestSettings());
    form.show();
    form.Panel().StartService();
    std::vector<std::unique_ptr<FakePanel>> panels;
    for (int i = 0; i < 3; ++i) {
        panels.push_back(std::make_unique<FakePanel>());
        QVERIFY(panels.back()->ConnectTo(form.Settings().PanelPort));
    }
    QTRY_COMPARE(form.NoOfClients->text(), u"3"_s);
    panels.front()->Close();
    QTRY_COMPARE(form.NoOfClients->text(), u"2"_s);
}

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
