/*
 * Builds the settings of a run by starting from the defaults of TBridgeSettings and laying the
 * options, the password and the environment over them. Environment values that do not parse or lie
 * out of range are passed over in silence, and the default stays.
 */
#include "app/Settings.h"

#include "bridge/Bindings.h"

using namespace Qt::StringLiterals;

TBridgeSettings BridgeSettings(
        const TProgramOptions &options, const QByteArray &password, const QProcessEnvironment &env)
{
    TBridgeSettings settings;
    if (options.PanelPort > 0)
        settings.PanelPort = options.PanelPort;
    settings.ShowWindowLog = !options.Headless;
    settings.StartMinimised = options.Minimized;
    // Without a window nobody presses Connect: the service connects by itself,
    // and looks for the server when no address is given.
    settings.ConnectAtStart = options.Headless;
    settings.Password = password;
    settings.PinnedPlayer = options.Player;
    settings.ArtSize = options.ArtSize;
    settings.BindingsPath = !options.ConfigFile.isEmpty()
            ? QString::fromLocal8Bit(options.ConfigFile)
            : TBindings::DefaultPath(env);

    bool ok = false;
    const double turn = env.value(u"MORVANE_STOP_TURN_SECONDS"_s).toDouble(&ok);
    if (ok && turn >= 0)
        settings.StopTurnSeconds = turn;
    const double reconnect = env.value(u"MORVANE_RECONNECT_SECONDS"_s).toDouble(&ok);
    // The upper limit keeps the product at 3,600,000 ms or less, well within an int; 0.25 gives
    // 250.
    if (ok && reconnect > 0 && reconnect <= 3600)
        settings.Link.ReconnectMs = int(reconnect * 1000);
    const QString discovery = env.value(u"MORVANE_SERVER_DISCOVERY"_s);
    // The last colon splits address from port, so "::1:9000" gives "::1" and 9000. With no colon
    // the index is -1, and the colon > 0 test below refuses the text.
    const qsizetype colon = discovery.lastIndexOf(u':');
    const QHostAddress address(discovery.left(colon));
    const uint port = discovery.mid(colon + 1).toUInt(&ok);
    if (colon > 0 && !address.isNull() && ok && port > 0 && port < 65536) {
        settings.ServerDiscoveryAddress = address;
        settings.ServerDiscoveryPort = quint16(port);
    }
    return settings;
}
