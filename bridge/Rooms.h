#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QList>

#include "bridge/Room.h"

class TClient;
struct TLibraryKind;

// The rooms: the default one, which the panels start in and which follows the
// player chosen in the window, and one for each player a panel was moved to.
// It also tells which room a reply about songs belongs to: the server answers
// each request once, in order, with the request's words in front.
class TRooms
{
public:
    TRooms(TClient &panel, const TCatalogue &catalogue, const TRoomSinks &sinks,
            const TRoomSettings &settings);
    ~TRooms();

    TRoom &Default() { return *m_rooms.front(); }
    // The room whose panels show display; the default room for any other.
    TRoom &OfDisplay(const TDisplayState &display);
    // The room kept for a player (not the default room), or null.
    TRoom *Find(const QByteArray &playerId);
    // The room for a player, opened when there is none: it asks the player
    // for everything its panels show.
    TRoom &Open(const QByteArray &playerId);
    // Closes a player's room; its panels go back to the default room.
    void Close(const QByteArray &playerId);
    // Every room, the default one first.
    QList<TRoom *> All() const;

    // The room whose request a reply about songs answers: rest is the reply
    // after its routing words. The default room when none asked.
    TRoom &ForSongReply(const TLibraryKind &kind, const QByteArray &rest);

private:
    TRoom *Add(TDisplayState &display, const QByteArray &playerId);
    void NoteRequest(TRoom *room, const QByteArray &line);

    struct TRequest
    {
        QList<QByteArray> Words; // after "songs" or "playlists tracks"
        bool Tracks;
        TRoom *Room;
    };

    TClient &m_panel;
    const TCatalogue &m_catalogue;
    TRoomSinks m_sinks;
    TRoomSettings m_settings;
    std::vector<std::unique_ptr<TRoom>> m_rooms; // the default room first
    QList<TRequest> m_requests; // song requests not yet answered, oldest first
};
