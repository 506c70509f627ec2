#pragma once

#include <memory>

#include <QStringList>
#include <QTest>
#include <QTimer>

#include "app/MainForm.h"
#include "panel/Client.h"
#include "support/FakePanel.h"
#include "support/FakeSlimServer.h"
#include "support/FreePort.h"

using namespace Qt::StringLiterals;

// The whole bridge on 127.0.0.1: a fake music server, the window connected to
// it, and panels connected to the window.
struct Rig
{
    explicit Rig(const QStringList &extra = {})
        : form(QStringList { u"/SlimIP=127.0.0.1"_s, u"/SlimPort="_s + QString::number(server.Port()) }
               + extra)
    {
        form.PanelPort = PickFreePort();
        form.StopTurnSeconds = 0.05;
        form.show();
    }

    // Connects the link and waits for it to poll.
    bool Connect()
    {
        form.ConnectTimerTimer();
        return QTest::qWaitFor([this] { return form.Connected && form.ReadSocket->isActive(); })
                && QTest::qWaitFor([this] { return server.Received.size() >= 1; });
    }

    // A panel connected and greeted; its greeting is kept in its lines.
    FakePanel &AddPanel()
    {
        panels.push_back(std::make_unique<FakePanel>());
        FakePanel &panel = *panels.back();
        const int before = form.Panel->ClientCount;
        if (!panel.ConnectTo(form.PanelPort))
            return panel;
        if (panel.WaitForLine("Art| 0| "_ba))
            greeted = QTest::qWaitFor([&] { return form.Panel->ClientCount > before; });
        return panel;
    }

    // The server's lines from index from on.
    QList<QByteArray> Sent(qsizetype from = 0) const { return server.Received.mid(from); }

    FakeSlimServer server;
    TMainForm form;
    std::vector<std::unique_ptr<FakePanel>> panels;
    bool greeted = false; // the last panel added was greeted and counted
};
