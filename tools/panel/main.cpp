// panel: a virtual wall panel. Finds Morvane with the discovery request (or
// takes --host), connects, shows what Morvane sends and sends its buttons.
#include <cstdio>

#include <QApplication>
#include <QTimer>

#include "PanelEvents.h"
#include "PanelLink.h"
#include "PanelOptions.h"
#include "PanelWindow.h"

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("morvane-panel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));

    // Help and version are answered before the window system is opened, so
    // that they work anywhere; the window system takes its own options (such
    // as -platform) out of the arguments before the rest are read.
    const QList<QByteArray> early(argv + 1, argv + argc);
    if (early.contains("-h"_ba) || early.contains("--help"_ba)) {
        std::fputs(qPrintable(TPanelOptions::HelpText()), stdout);
        return 0;
    }
    if (early.contains("-v"_ba) || early.contains("--version"_ba)) {
        std::printf("morvane-panel %s\n", MORVANE_VERSION);
        return 0;
    }

    QApplication app(argc, argv);
    QString error;
    const std::optional<TPanelOptions> options =
            TPanelOptions::Parse(QApplication::arguments(), error);
    if (!options) {
        std::fprintf(stderr, "morvane-panel: %s\n", qPrintable(error));
        return 2;
    }

    TPanelLink link;
    link.SetLocalAddress(options->From);
    // Each change of the link's state is also told on standard error, for
    // scripts and for whoever started the panel from a terminal; or, with
    // --events, what a person pressed and sees.
    TPanelEvents events(&link);
    if (options->Events) {
        QObject::connect(&events, &TPanelEvents::Told, &app, [](const QString &text) {
            std::fprintf(stderr, "panel: %s\n", text.toLocal8Bit().constData());
        });
    } else {
        QObject::connect(&link, &TPanelLink::StatusChanged, &app, [](const QString &text) {
            std::fprintf(stderr, "morvane-panel: %s\n", text.toUtf8().constData());
        });
    }
    TPanelWindow window(&link);
    window.setWindowTitle(options->WindowTitle);
    if (options->Position)
        window.move(*options->Position);
    window.show();
    if (!options->Host.isEmpty())
        link.ConnectTo(options->Host, options->Port);
    else if (!options->DiscoveryTargets.isEmpty())
        link.Discover(options->Port, options->DiscoveryTargets);
    else
        link.Discover(options->Port);

    if (!options->Screenshot.isEmpty()) {
        const QString file = options->Screenshot;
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
