#include <cstdio>
#include <cstring>

#include <QApplication>

#include "app/MainForm.h"

namespace {

const char Usage[] =
        "Usage: morvane [/SlimIP=host] [/SlimPort=port] [/UserName=name] [/Password=secret]\n"
        "               [/Mac=player-id] [Qt options such as -platform offscreen]\n"
        "\n"
        "Bridges touch-screen panels (TCP and UDP port 20030) to a music server's\n"
        "command-line interface (TCP port 9090).\n"
        "\n"
        "  /SlimIP=host        connect to this server by itself, 2.5 s after start-up,\n"
        "                      and reconnect every 30 s while the link is down\n"
        "  /SlimPort=port      the server's command-line port (default 9090)\n"
        "  /UserName=name      log in with this user name ...\n"
        "  /Password=secret    ... and this password (both needed for a login)\n"
        "  /Mac=player-id      the player to control until the server names its players\n"
        "  --help              show this text\n"
        "  --version           show the version\n"
        "\n"
        "An option matches wherever its text stands in an argument; its value follows\n"
        "the first \"=\". Any first argument starts the window minimised.\n";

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

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    QApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("morvane"));

    // Qt has taken its own arguments (-platform ...) out of the list by now.
    QStringList args = QApplication::arguments();
    args.removeFirst();
    TMainForm form(args);
    form.show();
    return app.exec();
}
