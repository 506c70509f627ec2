#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QObject>

#include "bridge/BrowseMenu.h"

class TCatalogue;
class TDisplayState;
class TNowPlaying;
class TTransport;

// How a room reaches the rest of the bridge.
struct TRoomSinks
{
    std::function<void(const QByteArray &line)> Send; // a command to the server
    std::function<bool()> LinkUp; // the link to the server is up
    std::function<QList<QByteArray>()> PlayerNames; // the server's players, in index order
    std::function<qint32(const QByteArray &playerId)> PlayerIndex;
    // A panel of this room chose the player at this index.
    std::function<void(qint32 index)> ChoosePlayer;
    // The answers about the room's player are in: its panels held since the
    // link came back can be given its state.
    std::function<void()> StateFresh;
};

// The waits of a room's parts.
struct TRoomSettings
{
    int StopCheckMs = 1000;
    int SeekIntervalMs = 500;
};

// One player together with what its panels show and do: the display, the
// browse menu, the mirror of the player and the transport buttons. Every
// panel is in one room; a room's lines reach its panels only.
class TRoom : public QObject
{
    Q_OBJECT
public:
    TRoom(TDisplayState &display, const TCatalogue &catalogue, const QByteArray &playerId,
            const TRoomSinks &sinks, const TRoomSettings &settings, QObject *parent = nullptr);
    ~TRoom() override;

    const QByteArray &PlayerId() const { return m_playerId; }
    // The default room follows the player chosen in the window.
    void SetPlayerId(const QByteArray &playerId);

    TDisplayState &Display() { return m_display; }
    const TDisplayState &Display() const { return m_display; }
    TNowPlaying &NowPlaying() { return *m_nowPlaying; }
    TBrowseMenu &Browse() { return *m_browse; }
    const TBrowseMenu &Browse() const { return *m_browse; }
    TTransport &Transport() { return *m_transport; }
    const TTransport &Transport() const { return *m_transport; }

    // A command to this room's player: its id goes in front.
    void ToPlayer(const QByteArray &suffix);
    // Subscribes to the player and asks for everything the panels show.
    void AskAboutPlayer();
    // The link is gone: the room knows nothing of what plays until it asks again.
    void LinkDown();
    // The player has gone off: stopped, and its name says so.
    void ShowPlayerOff(const QByteArray &name);

private:
    TDisplayState &m_display;
    QByteArray m_playerId;
    TRoomSinks m_sinks;
    std::unique_ptr<TNowPlaying> m_nowPlaying;
    std::unique_ptr<TBrowseMenu> m_browse;
    std::unique_ptr<TTransport> m_transport;
    bool m_showsOff = false; // the title says the player is off
};
