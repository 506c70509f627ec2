#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QSize>
#include <QString>

#include "slimlink/SlimLink.h"
#include "wire/Ports.h"

// The options that name the music server, the login and the player ("/SlimIP"
// and the others). Each option is applied in its own pass over all arguments, in the order below; an argument matches an option when the option's
// text occurs anywhere in it (letter case counts); the value is the text after
// the argument's first "=", or the whole argument when it has none. Later
// occurrences win, and one argument can feed two options.
struct TOptions
{
    bool HasServerIP = false;
    QByteArray ServerIP; // "/SlimIP"
    bool HasServerPort = false;
    QByteArray ServerPort; // "/SlimPort"
    bool HasUserName = false;
    QByteArray UserName; // "/UserName"
    bool HasPassword = false;
    QByteArray Password; // "/Password"
    bool HasMac = false;
    QByteArray Mac; // "/Mac"
};

// What the program, the service and the tests set before the bridge starts.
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
    // --art=WxH: after each change of track the cover picture is fetched at
    // this size and sent to the panels; not valid (the default): no pictures.
    QSize ArtSize;
    // The server's web port, where the pictures are, unless its discovery
    // answer names another; tests use their own.
    quint16 ArtWebPort = 9000;
};
