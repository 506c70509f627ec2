/*
 * Checks how morvane's command line and environment turn into settings. Two readers share the
 * arguments: TakeProgramOptions takes the program's own double-dash options out of a byte array
 * list, and ParseOptions reads the slash options from a string list. UnknownOptions then names the
 * arguments that no option accounts for. The result of TakeProgramOptions feeds StartupProblem and
 * BridgeSettings, so it is called first, and the shortened list is what later steps see.
 * Environments are objects the tests fill themselves, so the variables of the machine running them
 * are not passed in.
 */
#include <QTemporaryFile>
#include <QTest>

#include "app/Options.h"
#include "app/Settings.h"

using namespace Qt::StringLiterals;

// Has no fields: each slot builds its own arguments and environment, so a test can run alone or in
// another order.
class TestOptions : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: parse_data() fills the table, then parse() runs once for each
    // row. Both names of a pair have to change together, or the test finds no data to fetch.
    void parse_data();
    void parse();
    void programOptions_data();
    void programOptions();
    void art_data();
    void art();
    void startupProblems_data();
    void startupProblems();
    void unknownOptions_data();
    void unknownOptions();
    void password();
    void settings_data();
    void settings();
};

// Each row lists its arguments, then the five expected values in the order of the columns. An
// option that is not given is expected to read as empty.
void TestOptions::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("mac");

    QTest::newRow("none") << QStringList() << ""_ba
                          << ""_ba
                          << ""_ba
                          << ""_ba
                          << ""_ba;
    QTest::newRow("ip only") << QStringList{ u"/SlimIP=somehost"_s } << "somehost"_ba
                             << ""_ba
                             << ""_ba
                             << ""_ba
                             << ""_ba;
    // Only the first "=" separates name from value, so /Password=p=w gives "p=w". Blanks and
    // colons inside a value are kept too.
    QTest::newRow("all five") << QStringList{ u"/SlimIP=10.0.0.2"_s, u"/SlimPort=9191"_s,
        u"/UserName=my name"_s, u"/Password=p=w"_s, u"/Mac=00:04:20:12:34:56"_s }
                              << "10.0.0.2"_ba
                              << "9191"_ba
                              << "my name"_ba
                              << "p=w"_ba
                              << "00:04:20:12:34:56"_ba;
    // The name may stand anywhere in the argument, not just at its start. Several rows below
    // follow from this rule.
    QTest::newRow("substring match") << QStringList{ u"x/SlimPort=1"_s } << ""_ba
                                     << "1"_ba
                                     << ""_ba
                                     << ""_ba
                                     << ""_ba;
    QTest::newRow("case counts") << QStringList{ u"/slimport=1"_s } << ""_ba
                                 << ""_ba
                                 << ""_ba
                                 << ""_ba
                                 << ""_ba;
    // Without "=" there is nothing to cut off, so the server address becomes the text "/SlimIP"
    // itself and not an empty value.
    QTest::newRow("no equals gives the whole argument")
            << QStringList{ u"/SlimIP"_s } << "/SlimIP"_ba
            << ""_ba
            << ""_ba
            << ""_ba
            << ""_ba;
    // Reads the same as an option left out: the field alone cannot tell the two apart.
    QTest::newRow("empty value") << QStringList{ u"/SlimIP="_s } << ""_ba
                                 << ""_ba
                                 << ""_ba
                                 << ""_ba
                                 << ""_ba;
    QTest::newRow("last occurrence wins") << QStringList{ u"/SlimIP=a"_s, u"/SlimIP=b"_s } << "b"_ba
                                          << ""_ba
                                          << ""_ba
                                          << ""_ba
                                          << ""_ba;
    // Both names occur in the one argument, so both fields get what follows the "=", here 7.
    QTest::newRow("one argument feeds two options")
            << QStringList{ u"/SlimIP/SlimPort=7"_s } << "7"_ba
            << "7"_ba
            << ""_ba
            << ""_ba
            << ""_ba;
    QTest::newRow("an argument that is no option")
            << QStringList{ u"playlist.m3u"_s, u"/Mac=p1"_s } << ""_ba
            << ""_ba
            << ""_ba
            << ""_ba
            << "p1"_ba;
    // A null string in the list must neither match an option nor stop the ones after it from being
    // read.
    QTest::newRow("an empty argument") << QStringList{ QString(), u"/UserName=u"_s } << ""_ba
                                       << ""_ba
                                       << "u"_ba
                                       << ""_ba
                                       << ""_ba;
}

void TestOptions::parse()
{
    QFETCH(QStringList, args);
    const TOptions options = ParseOptions(args);
    QTEST(options.ServerIP, "ip");
    QTEST(options.ServerPort, "port");
    QTEST(options.UserName, "user");
    QTEST(options.Password, "password");
    QTEST(options.Mac, "mac");
}

// Besides the values read, each row states what remains in the argument list. An option of the
// program is removed even when it is refused: "--panel-port" followed by "20031" leaves just
// "20031".
void TestOptions::programOptions_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<QByteArrayList>("left"); // for Qt and the window
    QTest::addColumn<bool>("headless");
    QTest::addColumn<int>("panelPort");
    QTest::addColumn<QByteArray>("passwordFile");
    QTest::addColumn<QString>("error");

    QTest::newRow("none") << QByteArrayList{} << QByteArrayList{} << false << 0 << QByteArray()
                          << QString();
    // Three of the four arguments are taken out. The password file's path contains "/Mac", which
    // ParseOptions would match as a substring if that argument stayed in the list.
    QTest::newRow("service") << QByteArrayList{ "--headless", "/SlimIP=h", "--panel-port=20031",
        "--password-file=/srv/Mac/pw" }
                             << QByteArrayList{ "/SlimIP=h" } << true << 20031 << "/srv/Mac/pw"_ba
                             << QString();
    QTest::newRow("Qt's own stay") << QByteArrayList{ "-platform", "offscreen", "/Mac=p" }
                                   << QByteArrayList{ "-platform", "offscreen", "/Mac=p" } << false
                                   << 0 << QByteArray() << QString();
    // After a refused port the value is 0, the same as when none was given, so Error is what tells
    // the two cases apart.
    QTest::newRow("port not a number")
            << QByteArrayList{ "--panel-port=x" } << QByteArrayList{} << false << 0 << QByteArray()
            << u"--panel-port needs a port from 1 to 65535"_s;
    QTest::newRow("port 0") << QByteArrayList{ "--panel-port=0" } << QByteArrayList{} << false << 0
                            << QByteArray() << u"--panel-port needs a port from 1 to 65535"_s;
    // A misspelt option is no error at this step. It stays in the list, where UnknownOptions can
    // report it.
    QTest::newRow("typing error stays")
            << QByteArrayList{ "--hedless" } << QByteArrayList{ "--hedless" } << false << 0
            << QByteArray() << QString();
    // Checks just that the option is taken out of the list; no column holds its effect.
    QTest::newRow("minimised") << QByteArrayList{ "--minimized", "/SlimIP=h" }
                               << QByteArrayList{ "/SlimIP=h" } << false << 0 << QByteArray()
                               << QString();
    // The value after a blank would go unseen: said at once.
    for (const char *option :
            { "--panel-port", "--password-file", "--player", "--config", "--art" })
        QTest::addRow("%s without =", option)
                << QByteArrayList{ option, "20031" } << QByteArrayList{ "20031" } << false << 0
                << QByteArray()
                << QString::fromLatin1(option) + u" needs its value after \"=\": "_s
                        + QString::fromLatin1(option) + u"=..."_s;
}

// TakeProgramOptions changes the list it is given, so "left" is compared with args after the call.
void TestOptions::programOptions()
{
    QFETCH(QByteArrayList, args);
    const TProgramOptions options = TakeProgramOptions(args);
    QTEST(args, "left");
    QTEST(options.Headless, "headless");
    // QTEST fetches the column by the type of the value compared. The table stores an int, hence
    // the conversion.
    QTEST(int(options.PanelPort), "panelPort");
    QTEST(options.PasswordFile, "passwordFile");
    QTEST(options.Error, "error");
}

void TestOptions::art_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<QSize>("size"); // not valid: no pictures
    QTest::addColumn<QString>("error");

    QTest::newRow("off by default") << QByteArrayList{ "/SlimIP=h" } << QSize() << QString();
    QTest::newRow("square") << QByteArrayList{ "--art=150x150" } << QSize(150, 150) << QString();
    QTest::newRow("wide, among others") << QByteArrayList{ "--headless", "--art=300x100",
        "/SlimIP=h" } << QSize(300, 100) << QString();
    QTest::newRow("the last one wins")
            << QByteArrayList{ "--art=10x10", "--art=20x30" } << QSize(20, 30) << QString();
    // The upper limit is itself allowed: 1000 passes, while 1001 is refused in the rows below.
    QTest::newRow("largest") << QByteArrayList{ "--art=1000x1000" } << QSize(1000, 1000)
                             << QString();
    // Anything else stops the program with one line that says what to give.
    const auto invalid = [](const char *value) {
        // Builds the whole expected message with the refused value in quotes, so these rows
        // compare the full text and not just its start.
        return u"invalid --art \""_s + QString::fromLatin1(value)
                + u"\": give the pictures' size as WIDTHxHEIGHT, each from 1 to 1000, such as "
                  "--art=150x150"_s;
    };
    // The form is strict: two numbers without sign, blank, fraction or leading zero, joined by one
    // lowercase x. "0150x150" is refused for its leading zero although 150 is in range, and
    // "150X150" for its capital.
    for (const char *value : { "", "150", "150x", "x150", "0x150", "150x0", "1001x150", "150X150",
                 "150*150", " 150x150", "150x150 ", "-150x150", "+150x150", "0150x150",
                 "150x150x150", "1.5x150", "big" })
        QTest::addRow("--art=%s", value)
                << QByteArrayList{ "--art=" + QByteArray(value) } << QSize() << invalid(value);
}

// A refused value must leave the size invalid as a whole: "150x" gives QSize(), not a size with
// only its width set.
void TestOptions::art()
{
    QFETCH(QByteArrayList, args);
    QFETCH(QSize, size);
    const TProgramOptions options = TakeProgramOptions(args);
    QTEST(options.Error, "error");
    QCOMPARE(options.ArtSize, size);
    // The option is the program's own: Qt and the window never see it.
    for (const QByteArray &left : std::as_const(args))
        QVERIFY(!left.startsWith("--art"));
    // The size has to reach the bridge's settings unchanged, and an invalid one stays invalid
    // there, meaning no pictures.
    QCOMPARE(BridgeSettings(options, {}, {}).ArtSize, size);
}

// A window needs some sign of a display: DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM or a -platform
// argument. One of them is enough, and a headless start needs none.
void TestOptions::startupProblems_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QString>("problem"); // the start of it; empty: none

    const QString noDisplay = u"no display to open the window on"_s;
    QTest::newRow("window with a display")
            << QByteArrayList{} << QStringList{ u"DISPLAY=:0"_s } << QString();
    QTest::newRow("window on wayland")
            << QByteArrayList{} << QStringList{ u"WAYLAND_DISPLAY=wayland-0"_s } << QString();
    QTest::newRow("window, offscreen asked")
            << QByteArrayList{} << QStringList{ u"QT_QPA_PLATFORM=offscreen"_s } << QString();
    // TakeProgramOptions leaves -platform in the list, which is how StartupProblem gets to see it
    // with an empty environment.
    QTest::newRow("window, -platform given")
            << QByteArrayList{ "-platform", "offscreen" } << QStringList{} << QString();
    // The misspelt --hedless does not switch the window off, so the missing display is still
    // reported.
    QTest::newRow("window without display")
            << QByteArrayList{ "--hedless", "/SlimIP=h" } << QStringList{} << noDisplay;
    QTest::newRow("headless with address")
            << QByteArrayList{ "--headless", "/SlimIP=h" } << QStringList{} << QString();
    // Without an address the server is looked for on the local network.
    QTest::newRow("headless without address")
            << QByteArrayList{ "--headless", "/SlimPort=9090" } << QStringList{} << QString();
    // 70000 is above 65535. A display is present here, so the port is the one thing left to
    // complain about.
    QTest::newRow("bad port first") << QByteArrayList{ "--panel-port=70000" }
                                    << QStringList{ u"DISPLAY=:0"_s } << u"--panel-port needs"_s;
}

void TestOptions::startupProblems()
{
    QFETCH(QByteArrayList, args);
    QFETCH(QStringList, environment);
    QFETCH(QString, problem);
    // Starts out empty, so a DISPLAY set where the tests run cannot change a row's result.
    QProcessEnvironment env;
    // Splits at the first "=": "DISPLAY=:0" becomes the name DISPLAY and the value ":0", and a
    // further "=" would stay in the value.
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    const TProgramOptions options = TakeProgramOptions(args);
    const QString found = StartupProblem(options, args, env);
    // Every string starts with an empty one, so the rows without a problem need an exact
    // comparison to mean anything.
    if (problem.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.startsWith(problem), qPrintable(found));
}

void TestOptions::unknownOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("unknown");
    QTest::newRow("none") << QStringList{ u"/SlimIP=h"_s, u"/Mac=p"_s, QString() } << QStringList{};
    // Whatever no option takes changes nothing, and is said.
    QTest::newRow("no option at all")
            << QStringList{ u"playlist.m3u"_s, u"/SlimIP=h"_s } << QStringList{ u"playlist.m3u"_s };
    // Both near misses are reported in the order given, while the correct spelling beside them is
    // not.
    QTest::newRow("letter case or the slash") << QStringList{ u"/SlimIp=h"_s, u"SlimIP=h"_s,
        u"/SlimIP=h"_s } << QStringList{ u"/SlimIp=h"_s, u"SlimIP=h"_s };
    QTest::newRow("typing error") << QStringList{ u"--hedless"_s, u"/SlimIP=h"_s }
                                  << QStringList{ u"--hedless"_s };
    // Follows ParseOptions' substring rule: what it would read as an option must not be called
    // unknown, even behind dashes.
    QTest::newRow("an option inside matches")
            << QStringList{ u"-x/SlimPort=1"_s, u"--/Mac=p"_s } << QStringList{};
    QTest::newRow("case counts") << QStringList{ u"-/slimip=h"_s }
                                 << QStringList{ u"-/slimip=h"_s };
    QTest::newRow("single dash") << QStringList{ u"-"_s, u"-v"_s }
                                 << QStringList{ u"-"_s, u"-v"_s };
    // "xcb" is accepted as the value of -platform before it. "20031" follows -q, which is unknown
    // itself, so both are reported.
    QTest::newRow("Qt's own, not taken yet, and a value after a blank") << QStringList{
        u"-platform"_s, u"xcb"_s, u"-reverse"_s, u"-style=fusion"_s, u"-q"_s, u"20031"_s
    } << QStringList{ u"-q"_s, u"20031"_s };
}

void TestOptions::unknownOptions()
{
    QFETCH(QStringList, args);
    QTEST(UnknownOptions(args), "unknown");
    // What the program says of each: a near miss of an option is named.
    for (const QString &arg : UnknownOptions(args)) {
        const QString said = UnknownOptionMessage(arg);
        QVERIFY2(said.startsWith(u"morvane: "_s) && said.contains(arg), qPrintable(said));
        // Covers "/SlimIp=h" and "SlimIP=h". "-/slimip=h" starts with a dash and falls under the
        // next check.
        if (!arg.startsWith(u'-') && arg.contains(u"slimip"_s, Qt::CaseInsensitive))
            QVERIFY2(said.contains(u"did you mean /SlimIP=...?"_s), qPrintable(said));
        if (arg.startsWith(u'-'))
            QVERIFY2(said.startsWith(u"morvane: unknown option "_s), qPrintable(said));
    }
}

// Goes through the sources in turn with one environment that always holds a password: no file, a
// readable file, then a file that is missing.
void TestOptions::password()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("se cret\r\nsecond line\n");
    // Closing writes the buffered text to disk before ReadPassword opens the file by name. The
    // file itself stays until the object is destroyed.
    file.close();
    QProcessEnvironment env;
    env.insert(u"MORVANE_PASSWORD"_s, u"from env"_s);
    QByteArray secret;
    QString error;

    TProgramOptions options;
    QVERIFY(ReadPassword(options, env, &secret, &error));
    QCOMPARE(secret, "from env"_ba);

    // The line ending "\r\n" is dropped whole, while the blank inside "se cret" is part of the
    // password.
    options.PasswordFile = file.fileName().toLocal8Bit();
    QVERIFY(ReadPassword(options, env, &secret, &error));
    QCOMPARE(secret, "se cret"_ba); // the file wins; its first line only

    options.PasswordFile = "/nonexistent/pw"_ba;
    // A file that was named but cannot be read is a failure. The password in the environment does
    // not step in for it.
    QVERIFY(!ReadPassword(options, env, &secret, &error));
    QVERIFY(error.startsWith(u"cannot read the password file /nonexistent/pw"_s));
}

// The rows cover the defaults, a service, changed values and unusable values. An expected
// discovery is written as address and port in one string.
void TestOptions::settings_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<double>("stopTurn");
    QTest::addColumn<int>("reconnectMs");
    QTest::addColumn<QString>("discovery"); // address:port
    QTest::addColumn<QString>("bindings");
    QTest::addColumn<bool>("connectAtStart");

    const QString broadcast = u"255.255.255.255:3483"_s;
    QTest::newRow("window, defaults")
            << QByteArrayList{} << QStringList{ u"HOME=/home/me"_s } << 100.0 << 30000 << broadcast
            << u"/home/me/.config/morvane/morvane.conf"_s << false;
    // There is no HOME here, so the path can come from --config alone. Being headless is what
    // turns on connecting at start.
    QTest::newRow("service, its folder")
            << QByteArrayList{ "--headless", "--config=/var/lib/morvane/morvane.conf" }
            << QStringList{} << 100.0 << 30000 << broadcast << u"/var/lib/morvane/morvane.conf"_s
            << true;
    // Seconds become milliseconds for the reconnect delay, 2 giving 2000, while the stop turn
    // stays in seconds and may be a fraction. XDG_CONFIG_HOME takes the place of the .config
    // folder under HOME.
    QTest::newRow("tests' settings")
            << QByteArrayList{}
            << QStringList{ u"XDG_CONFIG_HOME=/tmp/x"_s, u"MORVANE_STOP_TURN_SECONDS=0.5"_s,
                   u"MORVANE_RECONNECT_SECONDS=2"_s, u"MORVANE_SERVER_DISCOVERY=127.0.0.1:4000"_s }
            << 0.5 << 2000 << u"127.0.0.1:4000"_s << u"/tmp/x/morvane/morvane.conf"_s << false;
    // A negative time, a zero delay and an address that does not read each fall back to the
    // default, and no error is expected.
    QTest::newRow("settings that do not read are left out")
            << QByteArrayList{}
            << QStringList{ u"HOME=/h"_s, u"MORVANE_STOP_TURN_SECONDS=-1"_s,
                   u"MORVANE_RECONNECT_SECONDS=0"_s, u"MORVANE_SERVER_DISCOVERY=nowhere:70000"_s }
            << 100.0 << 30000 << broadcast << u"/h/.config/morvane/morvane.conf"_s << false;
}

void TestOptions::settings()
{
    QFETCH(QByteArrayList, args);
    QFETCH(QStringList, environment);
    QProcessEnvironment env;
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    const TBridgeSettings settings = BridgeSettings(TakeProgramOptions(args), "pw"_ba, env);
    QTEST(settings.StopTurnSeconds, "stopTurn");
    QTEST(settings.Link.ReconnectMs, "reconnectMs");
    QTEST(settings.ServerDiscoveryAddress.toString() + u':'
                    + QString::number(settings.ServerDiscoveryPort),
            "discovery");
    QTEST(settings.BindingsPath, "bindings");
    QTEST(settings.ConnectAtStart, "connectAtStart");
    // The two flags are opposites in each row: a start with a window shows its log and waits, a
    // headless one connects by itself.
    QCOMPARE(settings.ShowWindowLog, !settings.ConnectAtStart);
    QCOMPARE(settings.Password, "pw"_ba);
}

// Runs without an application object, so the functions tested here have to work from their
// parameters before Qt's application exists.
QTEST_APPLESS_MAIN(TestOptions)
#include "tst_options.moc"
