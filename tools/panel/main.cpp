// panel: a virtual wall panel. Finds Morvane with the discovery request (or
// takes --host), connects, shows what Morvane sends and sends its buttons.
#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include "PanelLink.h"
#include "PanelWindow.h"

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("morvane-panel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "A touch-screen panel in a window. Finds Morvane with the discovery request (UDP to "
            "255.255.255.255 and 127.0.0.1), or connects to --host, and acts as one panel."));
    // Own help and version options: Qt's add --help-all, which needs the window system.
    const QCommandLineOption helpOption(
            { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help."));
    const QCommandLineOption versionOption({ QStringLiteral("v"), QStringLiteral("version") },
            QStringLiteral("Show the version."));
    const QCommandLineOption hostOption(QStringLiteral("host"),
            QStringLiteral("Connect to ADDR (address or name) without discovery."),
            QStringLiteral("ADDR"));
    const QCommandLineOption portOption(QStringLiteral("port"),
            QStringLiteral("TCP port with --host, else the discovery port (default 20030)."),
            QStringLiteral("N"), QString::number(TPanelLink::DefaultPort));
    const QCommandLineOption nameOption(QStringLiteral("name"),
            QStringLiteral("Window title (default \"Morvane panel\")."), QStringLiteral("NAME"),
            QStringLiteral("Morvane panel"));
    // Saves the window to FILE (PNG) a second after start and stops.
    QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
            QStringLiteral("Save a picture."), QStringLiteral("FILE"));
    screenshotOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions(
            { helpOption, versionOption, hostOption, portOption, nameOption, screenshotOption });

    // Help and version are answered before the window system is opened, so
    // that they work anywhere; the window system takes its own options (such
    // as -platform) out of the arguments before the rest are read.
    const QList<QByteArray> early(argv + 1, argv + argc);
    if (early.contains("-h"_ba) || early.contains("--help"_ba)) {
        // No application object yet, so the help does not know the program's name.
        std::fputs(qPrintable(parser.helpText().replace(
                           QStringLiteral("<executable_name>"), QStringLiteral("morvane-panel"))),
                stdout);
        return 0;
    }
    if (early.contains("-v"_ba) || early.contains("--version"_ba)) {
        std::printf("morvane-panel %s\n", MORVANE_VERSION);
        return 0;
    }

    QApplication app(argc, argv);
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "morvane-panel: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(
                stderr, "morvane-panel: invalid port: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }

    TPanelLink link;
    TPanelWindow window(&link);
    window.setWindowTitle(parser.value(nameOption));
    window.show();
    if (parser.isSet(hostOption))
        link.ConnectTo(parser.value(hostOption), quint16(port));
    else
        link.Discover(quint16(port));

    if (parser.isSet(screenshotOption)) {
        const QString file = parser.value(screenshotOption);
        QTimer::singleShot(1000, &window, [&window, file] {
            if (!window.grab().save(file)) {
                std::fprintf(stderr, "morvane-panel: cannot save %s\n", qPrintable(file));
                QApplication::exit(1);
                return;
            }
            QApplication::quit();
        });
    }
    return app.exec();
}
