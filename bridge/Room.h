#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>

#include "bridge/BrowseMenu.h"

class TCatalogue;
class TDisplayGroup;
class TNowPlaying;
class TTransport;

// How a room reaches the rest of the bridge. (Callbacks: a room is a plain
// object; the bridge decides where its lines go.)
struct TRoomSinks
{
    std::function<void(const QByteArray &line)> Send; // a command to the server
    std::function<bool()> LinkUp; // the link to the server is up
    std::function<QList<QByteArray>()> PlayerNames; // the server's players, in index order
    std::function<qint32(const QByteArray &playerId)> PlayerIndex;
};

// The waits of a room's parts.
struct TRoomSettings
{
    int StopCheckMs = 1000;
    int SeekIntervalMs = 500;
};

// A room: the panels that show one player and drive it. What is playing
// belongs to the room: its display group, which follows the player's mirror
// and which every panel of the room follows. The buttons of its panels act on
// its player (the fast-forward steps are the room's). Its own browse menu
// serves the events that come from no panel; each panel has a menu of its own.
class TRoom
{
public:
    TRoom(TDisplayGroup &display, const TCatalogue &catalogue, const TRoomSinks &sinks,
            const TRoomSettings &settings);
    ~TRoom();

    const QByteArray &PlayerId() const;
    // The player shown; null until one is chosen (the default room at start).
    TNowPlaying *Player() const { return m_player; }
    // Follows another player's mirror: the room's display takes what it
    // plays, without a line sent (the answers to the player's queries, or the
    // room's next whole state, bring it to the panels).
    void SetPlayer(TNowPlaying *player);

    TDisplayGroup &Display() { return m_display; }
    const TDisplayGroup &Display() const { return m_display; }
    TTransport &Transport() { return *m_transport; }
    const TTransport &Transport() const { return *m_transport; }
    // The room's own browse menu, for events that come from no panel.
    TBrowseMenu &Browse() { return *m_browse; }
    const TBrowseMenu &Browse() const { return *m_browse; }

    // A command to the room's player: its id goes in front.
    void ToPlayer(const QByteArray &suffix);
    // The top menu for a panel that joins the room later; the room's own menu
    // stands there too. Nothing is sent.
    void KeepTopMenu();

private:
    TDisplayGroup &m_display;
    TRoomSinks m_sinks;
    TNowPlaying *m_player = nullptr;
    std::unique_ptr<TBrowseMenu> m_browse;
    std::unique_ptr<TTransport> m_transport;
};
