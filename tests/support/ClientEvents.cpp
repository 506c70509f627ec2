/*
 * Routes the signals of a TClient to a replaceable set of std::function handlers. SetEvents copies
 * the set into a QObject child of the client, which is also the context of each connection, so
 * deleting that child drops the old handlers and their connections together. When a signal fires,
 * its lambda looks the handler up in the child and skips an empty one.
 */
#include "support/ClientEvents.h"

#include "panel/Client.h"
#include "panel/PanelConnection.h"

using namespace Qt::StringLiterals;

namespace {

// Holds the handlers; the connections go with it.
class THandlers : public QObject
{
public:
    THandlers(QObject *parent, const TClientEvents &events)
        : QObject(parent)
        , Events(events)
    {
        // The class has no Q_OBJECT, so a typed findChild sees it as a plain QObject; this name is
        // what singles it out and must match the one in SetEvents.
        setObjectName(u"test handlers"_s);
    }
    TClientEvents Events;
};

QByteArray Peer(TPanelConnection *panel)
{
    // A null panel is reported as an empty address.
    return panel ? panel->PeerAddress() : QByteArray();
}

} // namespace

void SetEvents(TClient &client, const TClientEvents &events)
{
    // On the first call nothing is found, and deleting null does nothing. Without this step a
    // second call would leave both sets connected, and each signal would run old and new handlers.
    delete client.findChild<THandlers *>(u"test handlers"_s, Qt::FindDirectChildrenOnly);
    auto *h = new THandlers(&client, events);
    const auto simple = [&client, h](void (TClient::*signal)(TPanelConnection *),
                                std::function<void()> TClientEvents::*handler) {
        QObject::connect(&client, signal, h, [h, handler](TPanelConnection *) {
            const auto run = h->Events.*handler; // a handler may replace the handlers
            if (run)
                run();
        });
    };
    simple(&TClient::OnPlay, &TClientEvents::OnPlay);
    simple(&TClient::OnStop, &TClientEvents::OnStop);
    simple(&TClient::OnNext, &TClientEvents::OnNext);
    simple(&TClient::OnPrev, &TClientEvents::OnPrev);
    simple(&TClient::OnFFPress, &TClientEvents::OnFFPress);
    simple(&TClient::OnFFRelease, &TClientEvents::OnFFRelease);
    simple(&TClient::OnFRPress, &TClientEvents::OnFRPress);
    simple(&TClient::OnFRRelease, &TClientEvents::OnFRRelease);
    simple(&TClient::OnMenu, &TClientEvents::OnMenu);
    simple(&TClient::OnClientReady, &TClientEvents::OnClientReady);
    const auto number = [&client, h](void (TClient::*signal)(TPanelConnection *, qint32),
                                std::function<void(qint32)> TClientEvents::*handler) {
        QObject::connect(&client, signal, h, [h, handler](TPanelConnection *, qint32 value) {
            // The local copy keeps the callable alive if it calls SetEvents, which deletes h;
            // nothing after the call may touch h.
            const auto run = h->Events.*handler;
            if (run)
                run(value);
        });
    };
    number(&TClient::OnRepeat, &TClientEvents::OnRepeat);
    number(&TClient::OnShuffle, &TClientEvents::OnShuffle);
    number(&TClient::OnVolume, &TClientEvents::OnVolume);
    number(&TClient::OnListSelect, &TClientEvents::OnListSelect);
    QObject::connect(&client, &TClient::OnPanelConnected, h, [h](TPanelConnection *panel) {
        const auto run = h->Events.OnPanelConnected;
        if (run)
            run(Peer(panel));
    });
    QObject::connect(&client, &TClient::OnPanelDisconnected, h, [h](TPanelConnection *panel) {
        const auto run = h->Events.OnPanelDisconnected;
        if (run)
            run(Peer(panel));
    });
    // Unlike the others, this signal is connected only when a handler is given, so without one it
    // gets no receiver here.
    if (h->Events.OnError) {
        QObject::connect(&client, &TClient::OnError, h, [h](const QString &message) {
            const auto run = h->Events.OnError;
            if (run)
                run(message);
        });
    }
}
