#pragma once

#include <functional>

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>

#include "slimlink/CoverArt.h"

class TNowPlaying;
class TRooms;

// The cover pictures of what the players play (--art). Whenever what a player
// plays is newly known (another track, or the player asked about afresh) its
// picture is fetched from the music server's web port, scaled there to the
// size asked for, and set on the player's display, which passes it on to
// every room that shows the player and to every panel of those rooms. The old
// picture goes at once, so that it never stands next to a new title. Nothing
// waits for a picture: it comes when it is there, and one that does not come
// (missing, slow, too big) is one log line and no picture.
class TCoverFeed : public QObject
{
    Q_OBJECT
public:
    // name: how the log calls a player ("Kitchen"). (A callback: the names
    // are the player listing's.)
    using TNamer = std::function<QByteArray(const QByteArray &playerId)>;

    TCoverFeed(QSize size, TRooms &rooms, TNamer name, QObject *parent = nullptr);

    // The link is up: the server's address as connected, and its web port.
    void LinkUp(const QString &host, quint16 webPort);
    // The link is down: pictures on their way are dropped (the players'
    // displays forget theirs with the track).
    void LinkDown();
    // The player is off: no picture, and none on its way.
    void PlayerOff(TNowPlaying *player);

    const TCoverArt &Fetcher() const { return m_art; }

signals:
    void Log(const QByteArray &line);

private:
    void PlayerTrackKnown(TNowPlaying *player);
    void ArtFetched(const QByteArray &playerId, const QByteArray &picture);

    TRooms &m_rooms;
    TNamer m_name;
    TCoverArt m_art;
};
