#pragma once

#include <optional>

#include <QHostAddress>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include "wire/Ports.h"

// The panel window's command line, read after Qt has taken its own options
// out. Under X11 Qt takes -name, -title and -geometry (with one dash or two)
// for itself, so the window's own options use other words.
struct TPanelOptions
{
    static constexpr quint16 DefaultPort = Wire::PanelPort;

    QString Host; // empty: find Morvane by discovery
    QHostAddress From; // the address to connect from; null: the system's choice
    quint16 Port = DefaultPort;
    QList<QHostAddress> DiscoveryTargets; // empty: the panel's usual targets
    QString WindowTitle = QStringLiteral("Morvane panel");
    std::optional<QPoint> Position; // the window's top-left corner on the screen
    bool Events = false; // a short line per event on standard error
    QString Screenshot;

    // The options from arguments (arguments[0] is the program); on a mistake
    // returns nothing and sets error to a one-line explanation.
    static std::optional<TPanelOptions> Parse(const QStringList &arguments, QString &error);
    static QString HelpText();
};
