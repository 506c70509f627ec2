/*
 * Turns the command line into a filled TPanelOptions, or into one error text, and writes the help
 * text. Parse and HelpText both build a fresh TParser, whose option members serve first as
 * definitions and then as the keys by which Parse looks the values up. Parse checks its values in
 * turn and returns at the first mistake, so the error names just that one. Help and version are
 * declared here so that they are listed and accepted, but Parse does not act on them; main answers
 * them earlier.
 */
#include "PanelOptions.h"

#include <QCommandLineParser>

using namespace Qt::StringLiterals;

namespace {

// One parser, for the help text and for reading.
struct TParser
{
    // The option members have initialisers, so they and the parser are complete before this body
    // runs and hands them over.
    TParser()
    {
        parser.setApplicationDescription(
                u"A touch-screen panel in a window. Finds Morvane with the discovery request (UDP "
                "to 255.255.255.255 and 127.0.0.1, or to the --discover-at addresses), or connects "
                "to --host, and acts as one panel."_s);
        parser.addOptions({ help, version, host, port, discoverAt, from, windowTitle, position,
                events, screenshot });
    }

    // Own help and version options: Qt's add --help-all, which needs the window system.
    const QCommandLineOption help{ { u"h"_s, u"help"_s }, u"Show this help."_s };
    const QCommandLineOption version{ { u"v"_s, u"version"_s }, u"Show the version."_s };
    const QCommandLineOption host{ u"host"_s,
        u"Connect to ADDR (address or name) without discovery."_s, u"ADDR"_s };
    // The default makes value() give a number even without --port, so Parse checks a given port
    // and the default in the same way.
    const QCommandLineOption port{ u"port"_s,
        u"TCP port with --host, else the discovery port (default 20030)."_s, u"N"_s,
        QString::number(TPanelOptions::DefaultPort) };
    const QCommandLineOption discoverAt{ u"discover-at"_s,
        u"Send the discovery request to ADDR only (an IPv4 address, or a subnet's broadcast "
        "address); may be given more than once."_s,
        u"ADDR"_s };
    const QCommandLineOption from{ u"from"_s,
        u"Connect from ADDR, an address of this machine (127.0.0.2, ...: Morvane tells panels "
        "apart by their address, as on a network of panels)."_s,
        u"ADDR"_s };
    const QCommandLineOption windowTitle{ u"window-title"_s,
        u"Window title (default \"Morvane panel\")."_s, u"TEXT"_s, u"Morvane panel"_s };
    const QCommandLineOption position{ u"position"_s,
        u"Put the window's top-left corner at X,Y on the screen."_s, u"X,Y"_s };
    const QCommandLineOption events{ u"events"_s,
        u"On standard error, instead of each change of the link, one short line per event: "
        "each command sent (\"panel: ListSelect 2 (Artists > Velvet Harbors)\"), the track and "
        "play "
        "state shown, and \"panel: Not connected (reason)\" and \"panel: connected to "
        "ADDR:PORT\" as the panel stops and starts showing Morvane's state."_s };
    // Saves the window to FILE (PNG) a second after start and stops.
    const QCommandLineOption screenshot = [] {
        // The hidden flag can only be set on an existing option, not through its constructor;
        // building it in a lambda lets the member stay const.
        QCommandLineOption option(u"screenshot"_s, u"Save a picture."_s, u"FILE"_s);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        return option;
    }();
    QCommandLineParser parser;
};

// Reads "X,Y" with spaces allowed around either number: "10, -20" becomes the point (10, -20).
// "10", "1,2,3" and "5," give nothing, the last because an empty part is no number.
std::optional<QPoint> ParsePosition(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 2)
        return std::nullopt;
    bool xOk = false;
    bool yOk = false;
    const int x = parts[0].trimmed().toInt(&xOk);
    const int y = parts[1].trimmed().toInt(&yOk);
    // Far off any screen is a typing mistake, not a place.
    constexpr int Limit = 100000;
    if (!xOk || !yOk || qAbs(x) > Limit || qAbs(y) > Limit)
        return std::nullopt;
    return QPoint(x, y);
}

} // namespace

std::optional<TPanelOptions> TPanelOptions::Parse(const QStringList &arguments, QString &error)
{
    TParser p;
    // parse() reports a mistake back, where process() would print it and end the program itself;
    // main chooses the message's form and the exit code.
    if (!p.parser.parse(arguments)) {
        error = p.parser.errorText();
        return std::nullopt;
    }
    if (!p.parser.positionalArguments().isEmpty()) {
        error = u"Unexpected argument '%1'."_s.arg(p.parser.positionalArguments().first());
        return std::nullopt;
    }
    TPanelOptions options;
    bool ok = false;
    const uint port = p.parser.value(p.port).toUInt(&ok);
    // The range is checked while the number is still wide: cast to quint16 first, 65536 would
    // become 0.
    if (!ok || port == 0 || port > 65535) {
        error = u"invalid port: %1"_s.arg(p.parser.value(p.port));
        return std::nullopt;
    }
    options.Port = quint16(port);
    options.Host = p.parser.value(p.host);
    // An empty Host means discovery, so "--host=" has to be refused here, or the panel would
    // search although a host was asked for.
    if (p.parser.isSet(p.host) && options.Host.isEmpty()) {
        error = u"--host needs an address"_s;
        return std::nullopt;
    }
    const QStringList targets = p.parser.values(p.discoverAt);
    // main looks at Host first and would leave the discovery targets unused, so the pair is
    // refused.
    if (!targets.isEmpty() && p.parser.isSet(p.host)) {
        error = u"--discover-at and --host do not go together"_s;
        return std::nullopt;
    }
    for (const QString &target : targets) {
        // QHostAddress reads numeric addresses and looks no names up; a host name or an IPv6
        // address therefore fails the protocol test.
        const QHostAddress address(target);
        if (address.protocol() != QAbstractSocket::IPv4Protocol) {
            error = u"invalid discovery address: %1"_s.arg(target);
            return std::nullopt;
        }
        options.DiscoveryTargets.append(address);
    }
    if (p.parser.isSet(p.from)) {
        options.From = QHostAddress(p.parser.value(p.from));
        // A null From means the system's choice, so text that is no address must not pass as one.
        // Unlike a discovery target, an IPv6 address is accepted here.
        if (options.From.isNull()) {
            error = u"invalid address to connect from: %1"_s.arg(p.parser.value(p.from));
            return std::nullopt;
        }
    }
    options.WindowTitle = p.parser.value(p.windowTitle);
    if (p.parser.isSet(p.position)) {
        options.Position = ParsePosition(p.parser.value(p.position));
        if (!options.Position) {
            error = u"invalid position (X,Y wanted): %1"_s.arg(p.parser.value(p.position));
            return std::nullopt;
        }
    }
    options.Events = p.parser.isSet(p.events);
    // Stays empty without the option, which main takes as no picture wanted.
    options.Screenshot = p.parser.value(p.screenshot);
    return options;
}

QString TPanelOptions::HelpText()
{
    TParser p;
    // Written before the application object exists, which names the program.
    return p.parser.helpText().replace(u"<executable_name>"_s, u"morvane-panel"_s);
}
