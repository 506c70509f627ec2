#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QFile>

#include "app/MainForm.h"
#include "app/SignalWatcher.h"

namespace {

const char Usage[] =
        "Usage: morvane [/SlimIP=host] [/SlimPort=port] [/UserName=name] [/Password=secret]\n"
        "               [/Mac=player-id] [--headless] [--password-file=FILE]\n"
        "               [--panel-port=N] [Qt options such as -platform offscreen]\n"
        "\n"
        "Bridges touch-screen panels (TCP and UDP port 20030) to a music server's\n"
        "command-line interface (TCP port 9090).\n"
        "\n"
        "  /SlimIP=host          connect to this server by itself, 2.5 s after start-up,\n"
        "                        and reconnect every 30 s while the link is down\n"
        "  /SlimPort=port        the server's command-line port (default 9090)\n"
        "  /UserName=name        log in with this user name ...\n"
        "  /Password=secret      ... and this password (both needed for a login)\n"
        "  /Mac=player-id        the player to control until the server names its players\n"
        "  --password-file=FILE  read the password from the first line of FILE\n"
        "                        (or set MORVANE_PASSWORD), so that it is not on the\n"
        "                        command line for every local user to see\n"
        "  --headless            run without a window (no display needed); the activity\n"
        "                        log goes to standard output; SIGTERM or SIGINT stops it\n"
        "  --panel-port=N        serve panels on port N instead of 20030\n"
        "  --help                show this text\n"
        "  --version             show the version\n"
        "\n"
        "An option matches wherever its text stands in an argument; its value follows\n"
        "the first \"=\". Any first argument starts the window minimised.\n";

struct TProgramOptions
{
    bool Headless = false;
    int PanelPort = 0;
    QByteArray PasswordFile;
};

// Takes this program's own long options out of argv, so that neither Qt nor
// the window's option passes see them.
bool TakeProgramOptions(int &argc, char **argv, TProgramOptions &options)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--headless") == 0) {
            options.Headless = true;
        } else if (std::strncmp(arg, "--panel-port=", 13) == 0) {
            char *end = nullptr;
            const long port = std::strtol(arg + 13, &end, 10);
            if (*end != '\0' || port < 1 || port > 65535) {
                std::fprintf(stderr, "morvane: --panel-port needs a port from 1 to 65535\n");
                return false;
            }
            options.PanelPort = int(port);
        } else if (std::strncmp(arg, "--password-file=", 16) == 0) {
            options.PasswordFile = QByteArray(arg + 16);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return true;
}

// The password from --password-file or MORVANE_PASSWORD; empty when neither.
bool ReadSecret(const TProgramOptions &options, QByteArray &secret)
{
    if (!options.PasswordFile.isEmpty()) {
        QFile file(QString::fromLocal8Bit(options.PasswordFile));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "morvane: cannot read the password file %s: %s\n",
                         options.PasswordFile.constData(), qPrintable(file.errorString()));
            return false;
        }
        secret = file.readLine(64 * 1024);
        while (secret.endsWith('\n') || secret.endsWith('\r'))
            secret.chop(1);
        return true;
    }
    secret = qgetenv("MORVANE_PASSWORD");
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("morvane %s\n", MORVANE_VERSION);
            return 0;
        }
    }
    TProgramOptions options;
    QByteArray secret;
    if (!TakeProgramOptions(argc, argv, options) || !ReadSecret(options, secret))
        return 2;
    if (options.Headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    QApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("morvane"));

    TSignalWatcher watcher;
    QObject::connect(&watcher, &TSignalWatcher::Terminate, &app, [](int) { QApplication::quit(); });

    // Qt has taken its own arguments (-platform ...) out of the list by now.
    QStringList args = QApplication::arguments();
    args.removeFirst();
    TMainForm form(args);
    if (options.PanelPort > 0)
        form.PanelPort = quint16(options.PanelPort);
    // Tests shorten the wait for panels to leave when the link goes down.
    bool turnOk = false;
    const double turn = qEnvironmentVariable("MORVANE_STOP_TURN_SECONDS").toDouble(&turnOk);
    if (turnOk && turn >= 0)
        form.StopTurnSeconds = turn;
    if (options.Headless) {
        form.ShowWindowLog = false;
        form.FormShow();
    } else {
        form.show();
    }
    if (form.OptPassword.isEmpty() && !secret.isEmpty())
        form.OptPassword = secret;
    return app.exec();
}
