#pragma once

#include <functional>

#include <QByteArray>
#include <QObject>
#include <QString>

class TClient;

// Handlers for the panel service's signals, as the tests of the service alone
// give them: each may be replaced and set again. The panel each signal
// carries is reported by its address.
struct TClientEvents
{
    std::function<void()> OnPlay, OnStop, OnNext, OnPrev, OnFFPress, OnFFRelease, OnFRPress,
            OnFRRelease, OnMenu, OnClientReady;
    std::function<void(qint32)> OnRepeat, OnShuffle, OnVolume, OnListSelect;
    std::function<void(const QByteArray &peer)> OnPanelDisconnected, OnPanelConnected;
    std::function<void(const QString &message)> OnError;
};

// Connects the service's signals to these handlers (a copy), in place of the
// handlers set before.
void SetEvents(TClient &client, const TClientEvents &events);
