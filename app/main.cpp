/*
 * Starts the program in a fixed order: TakeProgramOptions strips the program's own options,
 * StartupProblem and ReadPassword may refuse the run, and QApplication is built from what is left.
 * The refusal must come before QApplication, which ends the process itself when it can open no
 * display. The remaining arguments then go to the bridge alone with --headless, or to the window.
 * The exit code is 0 for --help and --version, 2 for a refusal, and otherwise that of the event
 * loop.
 */
#include <cstdio>

#include <QApplication>

#include "app/MainForm.h"
#include "app/Options.h"
#include "app/Settings.h"
#include "app/SignalWatcher.h"

namespace {

// The limit of 1000 for --art is written out here, while the error text of TakeProgramOptions
// takes it from TCoverArt::MaxSide; a change there must be made here too.
const char Usage[] =
        "Usage: morvane [/SlimIP=host] [/SlimPort=port] [/UserName=name] [/Password=secret]\n"
        "               [/Mac=player-id] [--headless] [--minimized] [--password-file=FILE]\n"
        "               [--panel-port=N] [--player=NAME|ID] [--config=FILE]\n"
        "               [--art=WIDTHxHEIGHT] [Qt options such as -platform offscreen]\n"
        "\n"
        "Bridges touch-screen panels (TCP and UDP port 20030) to a music server's\n"
        "command-line interface (TCP port 9090).\n"
        "\n"
        "  /SlimIP=host          connect to this server by itself, 2.5 s after start-up,\n"
        "                        and reconnect every 30 s while the link is down;\n"
        "                        without it (and with the address box empty) the\n"
        "                        server is looked for on the local network\n"
        "  /SlimPort=port        the server's command-line port (default 9090)\n"
        "  /UserName=name        log in with this user name ...\n"
        "  /Password=secret      ... and this password (both needed for a login; without\n"
        "                        them the window's User Name and Password boxes are used)\n"
        "  /Mac=player-id        the player to control until the server names its players\n"
        "  --password-file=FILE  read the password from the first line of FILE\n"
        "                        (or set MORVANE_PASSWORD), so that it is not on the\n"
        "                        command line for every local user to see\n"
        "  --headless            run without a window (no display needed); it connects\n"
        "                        by itself; the activity log goes to standard output;\n"
        "                        SIGTERM or SIGINT stops it\n"
        "  --minimized           start with the window minimised\n"
        "  --panel-port=N        serve panels on port N instead of 20030\n"
        "  --player=NAME|ID      the player the panels follow unless they chose\n"
        "                        another, whenever the server lists it\n"
        "  --config=FILE         where the panels' choice of player is kept (default\n"
        "                        $XDG_CONFIG_HOME/morvane/morvane.conf)\n"
        "  --art=WIDTHxHEIGHT    send the panels the cover of what their room plays,\n"
        "                        at this size (such as 150x150; each side 1 to 1000),\n"
        "                        fetched from the server's web port (9000, or the one\n"
        "                        its discovery answer names) after each track change;\n"
        "                        off by default, as the picture formats real panels\n"
        "                        accept are not known\n"
        "  --help                show this text\n"
        "  --version             show the version\n"
        "\n"
        "An option matches wherever its text stands in an argument (letter case\n"
        "counts); its value follows the first \"=\". An argument that changes nothing is\n"
        "reported on standard error.\n";

void ReportUnknown(const QStringList &unknown)
{
    for (const QString &arg : unknown)
        std::fprintf(stderr, "%s\n", qPrintable(UnknownOptionMessage(arg)));
}

int Refuse(const QString &reason)
{
    std::fprintf(stderr, "morvane: %s\n", qPrintable(reason));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    const TProgramOptions options = TakeProgramOptions(args);
    // Tested before any problem is looked at, so "--help --panel-port=0" prints the text and
    // returns 0.
    if (options.Help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("morvane %s\n", MORVANE_VERSION);
        return 0;
    }
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QByteArray secret;
    QString problem = StartupProblem(options, args, env);
    // Writes its reason into problem, so both checks end in the branch below.
    if (problem.isEmpty())
        ReadPassword(options, env, &secret, &problem);
    if (!problem.isEmpty()) {
        // The run ends before Qt can take its options out of the list, so UnknownOptions has to
        // recognise them by itself here.
        QStringList given;
        for (const QByteArray &arg : std::as_const(args))
            given.append(QString::fromLocal8Bit(arg));
        ReportUnknown(UnknownOptions(given));
        return Refuse(problem);
    }
    // Has to be set before QApplication is built, which reads it to choose its platform. A value
    // the user set is kept.
    if (options.Headless && env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Qt and the window see only what is left.
    int qtArgc = 1;
    // Points argv into the buffers of args, which must stay unchanged as long as app lives; args
    // is declared earlier and so outlives it. No more can be left than was given, so argv has
    // room: with "--headless /SlimIP=h" qtArgc ends at 2 and argv[2] becomes the null end mark.
    for (const QByteArray &arg : std::as_const(args))
        argv[qtArgc++] = const_cast<char *>(arg.constData());
    argv[qtArgc] = nullptr;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    QApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("morvane"));

    // Qt has taken its own arguments (-platform ...) out of the list by now.
    QStringList windowArgs = QApplication::arguments();
    // The list starts with the program's name, which the option passes must not search.
    windowArgs.removeFirst();
    ReportUnknown(UnknownOptions(windowArgs));

    // Made after app, as its notifier needs the main thread's event dispatcher. A signal that
    // arrives before exec() waits as a byte in the socket pair until the loop runs.
    TSignalWatcher watcher;
    QObject::connect(&watcher, &TSignalWatcher::Terminate, &app, [](int) {
        QApplication::quit();
    });

    const TBridgeSettings settings = BridgeSettings(options, secret, env);
    if (options.Headless) {
        // The service: the bridge alone, no window at all.
        TBridge bridge(ParseOptions(windowArgs), settings);
        bridge.Start();
        return app.exec();
    }
    TMainForm form(windowArgs, settings);
    form.show();
    return app.exec();
}
