#pragma once

// A home for tests: the simulated music server in the test's own process, a
// window on it, and panels in its rooms.

#include <memory>
#include <vector>

#include <QTest>

#include "app/MainForm.h"
#include "support/FakePanel.h"
#include "support/LogReader.h"
#include "support/Rig.h"
#include "tools/simserver/SimOptions.h"
#include "tools/simserver/SimPlayer.h"
#include "tools/simserver/SimServer.h"

inline const QByteArray Living = "02%3A00%3A00%3A00%3A00%3A01"_ba; // TestPlayer
inline const QByteArray Kitchen = "02%3A00%3A00%3A00%3A00%3A02"_ba;

// The line of an entry of the list a panel shows now; -1 when not shown.
inline qint32 EntryIndex(const FakePanel &panel, const QByteArray &entry)
{
    const qsizetype clear = panel.Lines.lastIndexOf("ClearList"_ba);
    qint32 line = 0;
    for (qsizetype i = clear + 1; i < panel.Lines.size(); ++i) {
        if (!panel.Lines.at(i).startsWith("SetListItem| "))
            continue;
        if (panel.Lines.at(i).mid(13) == entry)
            return line;
        ++line;
    }
    return -1;
}

// The simulated server with its players (TestPlayer, Kitchen, ...), the bridge
// following TestPlayer, and panels from 127.0.0.2, 127.0.0.3, ...
struct House
{
    explicit House(int players = 2, const QString &bindings = {},
            const QByteArray &pinned = "TestPlayer"_ba)
    {
        options.Port = 0;
        options.Quiet = true;
        options.Players = players;
        options.Autoplay = true;
        settings = TestSettings();
        settings.PinnedPlayer = pinned;
        settings.BindingsPath = bindings;
    }
    // Starts the server as options stand now, and the bridge.
    bool Start()
    {
        server = std::make_unique<TSimServer>(options);
        if (!server->Listen())
            return false;
        form = std::make_unique<TMainForm>(
                QStringList{
                        u"/SlimIP=127.0.0.1"_s, u"/SlimPort="_s + QString::number(server->Port()) },
                settings);
        form->show();
        form->ConnectTimerTimer();
        return QTest::qWaitFor(
                       [this] {
                           return form->Link().IsPolling();
                       },
                       10000)
                && QTest::qWaitFor(
                        [this] {
                            return form->PlayerId() == Living;
                        },
                        10000)
                && QTest::qWaitFor(
                        [this] {
                            return form->Players().Count() == server->PlayerCount();
                        },
                        10000);
    }
    // A panel greeted, from 127.0.0.<n>.
    FakePanel &Panel(int n)
    {
        panels.push_back(std::make_unique<FakePanel>());
        FakePanel &panel = *panels.back();
        panel.SetLocalAddress(QHostAddress(u"127.0.0."_s + QString::number(n)));
        if (panel.ConnectTo(settings.PanelPort))
            (void)panel.WaitForLine("Art| 0| "_ba);
        return panel;
    }
    // The panel chooses the player at index in the top menu's Players entry.
    bool Choose(FakePanel &panel, int index)
    {
        qsizetype from = panel.Count();
        panel.SendLine("Menu"_ba);
        if (!panel.WaitForLine("SetListItem| Players"_ba, from))
            return false;
        from = panel.Count();
        panel.SendLine("ListSelect "_ba + QByteArray::number(EntryIndex(panel, "Players"_ba)));
        if (!panel.WaitForLine("TrackText| | | | Players| "_ba, from, 5000)
                && !QTest::qWaitFor([&] {
                       return panel.LinesFrom(from).join('\n').contains("| Players| ");
                   }))
            return false;
        from = panel.Count();
        panel.SendLine("ListSelect "_ba + QByteArray::number(index));
        // The whole state of the room it moves to ends with the track info.
        return panel.WaitForLine("ButtonState| 4095| "_ba, from) && QTest::qWaitFor([&] {
            return panel.LinesFrom(from).join('\n').contains("SetStatus| ");
        });
    }
    // The lines the server received from the bridge, from index from on,
    // that start with prefix.
    QList<QByteArray> Received(const QByteArray &prefix) const
    {
        QList<QByteArray> lines;
        for (const QString &line : LogMessages(*form)) {
            if (line.startsWith(u"Tx: "_s + QString::fromLatin1(prefix)))
                lines.append(line.mid(4).toLatin1());
        }
        return lines;
    }

    TSimOptions options;
    TBridgeSettings settings;
    std::unique_ptr<TSimServer> server;
    std::unique_ptr<TMainForm> form;
    std::vector<std::unique_ptr<FakePanel>> panels;
};
