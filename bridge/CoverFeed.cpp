#include "bridge/CoverFeed.h"

#include "bridge/NowPlaying.h"
#include "bridge/Rooms.h"

TCoverFeed::TCoverFeed(QSize size, TRooms &rooms, TNamer name, QObject *parent)
    : QObject(parent)
    , m_rooms(rooms)
    , m_name(std::move(name))
{
    m_art.SetSize(size);
    connect(&m_art, &TCoverArt::Log, this, &TCoverFeed::Log);
    connect(&m_art, &TCoverArt::Fetched, this, &TCoverFeed::ArtFetched);
    connect(&rooms, &TRooms::PlayerTrackKnown, this, &TCoverFeed::PlayerTrackKnown);
}

void TCoverFeed::LinkUp(const QString &host, quint16 webPort)
{
    m_art.SetServer(host, webPort);
}

void TCoverFeed::LinkDown()
{
    m_art.CancelAll();
}

void TCoverFeed::PlayerOff(TNowPlaying *player)
{
    m_art.Cancel(player->PlayerId());
    player->Display().SetArt({});
}

void TCoverFeed::PlayerTrackKnown(TNowPlaying *player)
{
    // One fetch per player: its display reaches every room that shows it.
    // The picture the server has for it now is the current track's.
    const QByteArray &id = player->PlayerId();
    player->Display().SetArt({});
    if (id.isEmpty())
        return; // no player chosen yet: no picture to ask for
    m_art.Fetch(id, m_name ? m_name(id) : id, TCoverArt::CurrentCoverPath(id, m_art.Size()));
}

void TCoverFeed::ArtFetched(const QByteArray &playerId, const QByteArray &picture)
{
    // A player no room shows any more has no display to show it.
    if (TNowPlaying *player = m_rooms.Mirror(playerId))
        player->Display().SetArt(picture);
}
