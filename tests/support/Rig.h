#pragma once

#include <memory>

#include <QStringList>
#include <QTest>
#include <QTimer>

#include "app/MainForm.h"
#include "bridge/BrowseMenu.h"
#include "bridge/Transport.h"
#include "panel/Client.h"
#include "panel/DisplayState.h"
#include "slimlink/Catalogue.h"
#include "support/FakePanel.h"
#include "support/FakeSlimServer.h"
#include "support/FreePort.h"

using namespace Qt::StringLiterals;

// Settings for a window under test: a free panel port and short waits.
inline TBridgeSettings TestSettings()
{
    TBridgeSettings settings;
    settings.PanelPort = PickFreePort();
    settings.StopTurnSeconds = 0.05;
    // The pause after a player's queries (2 s) made short: the lines that
    // come inside it are still handled inside it.
    settings.SelectionPauseSeconds = 0.2;
    // The attempts after a loss come at the usual pace, so that a test that
    // makes them itself is not overtaken by one of the bridge's own.
    settings.Link.FirstRetryMs = settings.Link.ReconnectMs;
    settings.Link.QuickRetryMs = settings.Link.ReconnectMs;
    // A search for the server stays on this machine, where nobody answers.
    settings.ServerDiscoveryAddress = QHostAddress(QHostAddress::LocalHost);
    settings.ServerDiscoveryPort = PickFreePort();
    return settings;
}

// The arguments that point a window at server.
inline QStringList ServerArgs(const FakeSlimServer &server)
{
    return { u"/SlimIP=127.0.0.1"_s, u"/SlimPort="_s + QString::number(server.Port()) };
}

// The whole bridge on 127.0.0.1: a fake music server, the window connected to
// it, and panels connected to the window.
struct Rig
{
    explicit Rig(const QStringList &extra = {}, const TBridgeSettings &settings = TestSettings())
        : form(ServerArgs(server) + extra, settings)
    {
        form.show();
    }

    // Connects the link and waits for it to poll.
    bool Connect()
    {
        form.ConnectTimerTimer();
        return QTest::qWaitFor([this] {
            return form.Link().IsUp() && form.Link().IsPolling();
        }) && QTest::qWaitFor([this] {
            return server.Received.size() >= 1;
        });
    }

    // A panel connected and greeted; its greeting is kept in its lines.
    FakePanel &AddPanel()
    {
        panels.push_back(std::make_unique<FakePanel>());
        FakePanel &panel = *panels.back();
        const int before = form.Panel().ClientCount();
        if (!panel.ConnectTo(PanelPort()))
            return panel;
        if (panel.WaitForLine("Art| 0| "_ba))
            greeted = QTest::qWaitFor([&] {
                return form.Panel().ClientCount() > before;
            });
        return panel;
    }

    quint16 PanelPort() const { return form.Settings().PanelPort; }

    // The server's lines from index from on.
    QList<QByteArray> Sent(qsizetype from = 0) const { return server.Received.mid(from); }

    FakeSlimServer server;
    TMainForm form;
    std::vector<std::unique_ptr<FakePanel>> panels;
    bool greeted = false; // the last panel added was greeted and counted
};
