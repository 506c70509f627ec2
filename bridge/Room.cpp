/*
 * Ties one display group to one player's mirror, and gives the menu and the transport a way to
 * that player. SetPlayer moves the display from one mirror to the next and tells the transport.
 * The parts hold callbacks into the room, so they follow a change of player without being rebuilt.
 */
#include "bridge/Room.h"

#include "bridge/NowPlaying.h"
#include "bridge/Transport.h"
#include "panel/DisplayGroup.h"

using namespace Qt::StringLiterals;

TRoom::TRoom(TDisplayGroup &display, const TCatalogue &catalogue, const TRoomSinks &sinks,
        const TRoomSettings &settings)
    : m_display(display)
    , m_sinks(sinks)
{
    // The id is looked up at each call, not stored, so the menu sees the player of the moment, or
    // an empty id before one is set.
    m_browse = std::make_unique<TBrowseMenu>(display, catalogue,
            TBrowseMenu::TSinks{ .Send = m_sinks.Send,
                    .PlayerId =
                            [this] {
                                return PlayerId();
                            },
                    .PlayerNames = m_sinks.PlayerNames,
                    .PlayerIndex = m_sinks.PlayerIndex,
                    // A panel's choice of room is made with its own menu; the
                    // rest is given by the rooms (TRooms::MenuSinks).
                    .ChoosePlayer = {},
                    .HasFavourites = {},
                    .FavouritePlayed = {},
                    .RoomActions = {},
                    .RoomOpened = {} });
    m_transport = std::make_unique<TTransport>(nullptr,
            TTransport::TSinks{ .ToPlayer =
                                        [this](const QByteArray &suffix) {
                                            ToPlayer(suffix);
                                        },
                    .LinkUp = m_sinks.LinkUp },
            settings.SeekIntervalMs);
}

// The display is only referenced and outlives the room, so it must leave the mirror here; the
// mirror must still exist at this point.
TRoom::~TRoom()
{
    if (m_player)
        m_player->Display().RemoveMember(&m_display);
}

const QByteArray &TRoom::PlayerId() const
{
    // Static because a reference is returned: a local empty id would be gone by the time the
    // caller read it.
    static const QByteArray none;
    return m_player ? m_player->PlayerId() : none;
}

void TRoom::SetPlayer(TNowPlaying *player)
{
    if (player == m_player)
        return;
    // Leaving the old mirror first keeps the display from following two players at once. A null
    // player only detaches it.
    if (m_player)
        m_player->Display().RemoveMember(&m_display);
    m_player = player;
    if (m_player)
        m_player->Display().AddMember(&m_display, TDisplayGroup::TJoin::Track);
    m_transport->SetPlayer(player);
}

void TRoom::ToPlayer(const QByteArray &suffix)
{
    // Nothing is put between id and suffix, so the suffix must bring its own leading space.
    m_sinks.Send(PlayerId() + suffix);
}

void TRoom::KeepTopMenu()
{
    // The group's own record only (TDisplayState's operations, not the
    // group's): the panels already in the room show their own menus.
    const QList<QByteArray> entries = m_browse->TopMenuEntries();
    m_display.TDisplayState::SetList(entries);
    m_display.TDisplayState::SetListTitle("SqueezeBox"_ba);
    m_browse->TookTopMenu();
}
