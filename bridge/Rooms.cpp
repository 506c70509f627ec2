#include "bridge/Rooms.h"

#include "panel/Client.h"
#include "slimlink/Pages.h"

using namespace Qt::StringLiterals;

namespace {

// Requests waiting for their answer that are kept at most: a server that
// never answers some must not make the list grow for ever.
constexpr qsizetype MaxPendingRequests = 256;

} // namespace

TRooms::TRooms(TClient &panel, const TCatalogue &catalogue, const TRoomSinks &sinks,
        const TRoomSettings &settings)
    : m_panel(panel)
    , m_catalogue(catalogue)
    , m_sinks(sinks)
    , m_settings(settings)
{
    Add(panel.Display(), QByteArray());
}

TRooms::~TRooms() = default;

TRoom *TRooms::Add(TDisplayState &display, const QByteArray &playerId)
{
    // The room's song requests are noted with it, so that their answers reach it.
    const auto room = std::make_shared<TRoom *>(nullptr);
    TRoomSinks sinks = m_sinks;
    sinks.Send = [this, room](const QByteArray &line) {
        NoteRequest(*room, line);
        m_sinks.Send(line);
    };
    sinks.StateFresh = [this, &display] {
        m_panel.ReleaseHeld(&display);
    };
    m_rooms.push_back(std::make_unique<TRoom>(display, m_catalogue, playerId, sinks, m_settings));
    *room = m_rooms.back().get();
    return *room;
}

void TRooms::NoteRequest(TRoom *room, const QByteArray &line)
{
    const bool tracks = line.startsWith("playlists tracks ");
    if (!tracks && !line.startsWith("songs "))
        return;
    QList<QByteArray> words = line.split(' ');
    words.remove(0, tracks ? 2 : 1);
    if (m_requests.size() >= MaxPendingRequests)
        m_requests.removeFirst();
    m_requests.append({ words, tracks, room });
}

TRoom &TRooms::OfDisplay(const TDisplayState &display)
{
    for (const auto &room : m_rooms) {
        if (&room->Display() == &display)
            return *room;
    }
    return Default();
}

TRoom *TRooms::Find(const QByteArray &playerId)
{
    for (size_t i = 1; i < m_rooms.size(); ++i) {
        if (m_rooms[i]->PlayerId() == playerId)
            return m_rooms[i].get();
    }
    return nullptr;
}

TRoom &TRooms::Open(const QByteArray &playerId)
{
    if (TRoom *room = Find(playerId))
        return *room;
    TRoom *raw = Add(*m_panel.AddDisplay(), playerId);
    raw->Browse().ShowTopMenu();
    raw->AskAboutPlayer();
    return *raw;
}

void TRooms::Close(const QByteArray &playerId)
{
    TRoom *room = Find(playerId);
    if (!room)
        return;
    m_requests.removeIf([room](const TRequest &request) {
        return request.Room == room;
    });
    TDisplayState *display = &room->Display();
    std::erase_if(m_rooms, [room](const auto &owned) {
        return owned.get() == room;
    });
    m_panel.RemoveDisplay(display);
}

QList<TRoom *> TRooms::All() const
{
    QList<TRoom *> rooms;
    for (const auto &room : m_rooms)
        rooms.append(room.get());
    return rooms;
}

TRoom &TRooms::ForSongReply(const TLibraryKind &kind, const QByteArray &rest)
{
    const bool tracks = kind.Which == TLibraryKind::PlaylistTracks;
    const QList<QByteArray> words = rest.split(' ');
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        const TRequest &request = m_requests.at(i);
        if (request.Tracks != tracks || request.Words.size() > words.size())
            continue;
        bool same = true;
        for (qsizetype w = 0; w < request.Words.size() && same; ++w)
            same = QByteArray::fromPercentEncoding(words.at(w)) == request.Words.at(w);
        if (!same)
            continue;
        TRoom *room = request.Room;
        m_requests.removeAt(i);
        return room ? *room : Default();
    }
    return Default();
}
