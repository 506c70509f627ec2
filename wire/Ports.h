#pragma once

#include <QtGlobal>

// The well-known ports of the two protocols, for the bridge and the tools alike.
namespace Wire {

// The panels' port: they ask for the bridge with a UDP datagram to it and
// connect to it over TCP.
inline constexpr quint16 PanelPort = 20030;
// The music server's command-line interface (TCP).
inline constexpr quint16 ServerCliPort = 9090;
// The music server's discovery (UDP).
inline constexpr quint16 ServerDiscoveryPort = 3483;

} // namespace Wire
