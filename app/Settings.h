#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>

#include "app/Options.h"
#include "slimlink/SlimLink.h"
#include "wire/Ports.h"

// What the program, the service and the tests set before the window is shown.
struct TBridgeSettings
{
    quint16 PanelPort = Wire::PanelPort; // the panels' TCP and UDP port
    double StopTurnSeconds = 100.0; // one turn of the panel service's wait for panels to leave
    bool ShowWindowLog = true; // false: the activity log goes to standard output only
    bool StartMinimised = false; // --minimized
    // The login password when "/Password" is not given (from --password-file
    // or MORVANE_PASSWORD); the Password box comes after it.
    QByteArray Password;
    double SelectionPauseSeconds = 2.0; // the wait after a player's queries
    int StopCheckMs = 1000; // after "playlist stop": how long a track change may take
    int SeekIntervalMs = 500; // one fast-forward or rewind step this often
    TLinkSettings Link;
    // The player the default room follows whenever the server lists it: a
    // name or an id (--player); empty: as listed.
    QByteArray PinnedPlayer;
    // The file that keeps which panel is in which player's room; empty: kept
    // in memory only.
    QString BindingsPath;
    // Connect a few seconds after start-up even without "/SlimIP" (the service
    // has no window to press Connect in): the server is looked for.
    bool ConnectAtStart = false;
    // Where the request that looks for the music server goes: the broadcast
    // address and the server's discovery port; tests use their own.
    QHostAddress ServerDiscoveryAddress{ QHostAddress::Broadcast };
    quint16 ServerDiscoveryPort = Wire::ServerDiscoveryPort;
};

// The settings of a run: the program's options, the password read for it, and
// the environment (for tests: MORVANE_STOP_TURN_SECONDS shortens the wait for
// panels to leave, MORVANE_RECONNECT_SECONDS the pace of reconnection, and
// MORVANE_SERVER_DISCOVERY=ADDRESS:PORT keeps the search for the server on
// this machine).
TBridgeSettings BridgeSettings(
        const TProgramOptions &options, const QByteArray &password, const QProcessEnvironment &env);
