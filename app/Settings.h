#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

#include "app/Options.h"
#include "bridge/BridgeSettings.h"

// The settings of a run: the program's options, the password read for it, and
// the environment (for tests: MORVANE_STOP_TURN_SECONDS shortens the wait for
// panels to leave, MORVANE_RECONNECT_SECONDS the pace of reconnection, and
// MORVANE_SERVER_DISCOVERY=ADDRESS:PORT keeps the search for the server on
// this machine).
TBridgeSettings BridgeSettings(
        const TProgramOptions &options, const QByteArray &password, const QProcessEnvironment &env);
