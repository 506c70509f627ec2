/*
 * Keeps the rooms, the panels' menus and the player mirrors tied together, and routes replies
 * about songs back to the menu that asked. A room points at a mirror owned by the map here, and
 * several rooms may point at the same one; a mirror's signals go out through RoomsOf to the rooms
 * that show it. Each panel session pairs a panel with its current room and a menu of its own. A
 * menu's lines pass through NoteRequest on their way to the server, and TakeRequest later matches
 * a reply to the oldest fitting request. Menus are noted by address, so a menu's requests must be
 * forgotten before it is destroyed.
 */
#include "bridge/Rooms.h"

#include "bridge/NowPlaying.h"
#include "bridge/Transport.h"
#include "panel/Client.h"
#include "panel/PanelConnection.h"
#include "slimlink/Pages.h"

using namespace Qt::StringLiterals;

namespace {

// Requests waiting for their answer that are kept at most: a server that
// never answers some must not make the list grow for ever.
constexpr qsizetype MaxPendingRequests = 256;

} // namespace

TRooms::TRooms(TClient &panel, const TCatalogue &catalogue, const TSinks &sinks,
        const TRoomSettings &settings)
    : m_panel(panel)
    , m_catalogue(catalogue)
    , m_sinks(sinks)
    , m_settings(settings)
{
    // The default room shows the main room's panels; until a player is
    // chosen, it follows the player without an id.
    TRoom *room = Add(panel.Display());
    // This first room stays at the front of m_rooms for the object's whole life, which Default()
    // relies on.
    room->SetPlayer(&MirrorFor({}, nullptr));
}

// Defined here because the header only forward-declares TNowPlaying, and destroying the map's
// unique_ptrs needs the complete type. Members go in reverse order of declaration, so the rooms
// are destroyed before the mirrors they point at.
TRooms::~TRooms() = default;

TRoom *TRooms::Add(TDisplayGroup &display)
{
    m_rooms.push_back(std::make_unique<TRoom>(display, m_catalogue, m_sinks, m_settings));
    // The room is owned through a unique_ptr, so this pointer stays valid when the vector grows.
    TRoom *room = m_rooms.back().get();
    // The room's own menu notes its song requests, so that their answers reach it.
    room->Browse().SetSinks(MenuSinks(nullptr, room));
    return room;
}

// Exactly one of panel and room is set: room for a room's own menu, panel for a panel's menu. For
// a panel the room is looked up at each call, not captured, so the same sinks follow the panel
// when it moves to another room.
TBrowseMenu::TSinks TRooms::MenuSinks(TPanelConnection *panel, TRoom *room)
{
    // A menu's requests are noted with it, so that their answers reach it.
    TBrowseMenu::TSinks sinks{
        .Send =
                [this, panel, room](const QByteArray &line) {
                    const TBrowseMenu *menu = panel ? &MenuOf(panel) : &room->Browse();
                    // Noted before it is sent, so that the request is already in the list when its
                    // answer comes, and the list keeps the order of sending.
                    NoteRequest(menu, line);
                    m_sinks.Send(line);
                },
        .PlayerId =
                [this, panel, room] {
                    return panel ? RoomOf(panel).PlayerId() : room->PlayerId();
                },
        .PlayerNames = m_sinks.PlayerNames,
        .PlayerIndex = m_sinks.PlayerIndex,
        .ChoosePlayer = {},
        .HasFavourites = m_sinks.HasFavourites,
        .FavouritePlayed =
                [this, panel, room](const QByteArray &name) {
                    if (m_sinks.FavouritePlayed)
                        m_sinks.FavouritePlayed(panel ? RoomOf(panel) : *room, name);
                },
        .RoomActions = {},
        .RoomOpened =
                [this, panel, room] {
                    if (m_sinks.RoomOpened)
                        m_sinks.RoomOpened(panel ? RoomOf(panel) : *room);
                },
    };
    if (m_sinks.RoomActions) {
        sinks.RoomActions = [this, panel, room] {
            return m_sinks.RoomActions(panel ? RoomOf(panel) : *room);
        };
    }
    // Choosing a player concerns the panel that did it; a room's own menu has no panel to name, so
    // its sink stays empty.
    if (panel) {
        sinks.ChoosePlayer = [this, panel](qint32 index) {
            if (m_sinks.ChoosePlayer)
                m_sinks.ChoosePlayer(panel, index);
        };
    }
    return sinks;
}

// --- mirrors ---

TNowPlaying &TRooms::MirrorFor(const QByteArray &playerId, bool *created)
{
    // At most one mirror exists per player id. A new one belongs to no room yet, so the caller
    // must give it to a room before DropUnusedMirrors runs, or it is deleted again.
    auto found = m_mirrors.find(playerId);
    if (created)
        *created = found == m_mirrors.end();
    if (found != m_mirrors.end())
        return *found->second;
    auto mirror = std::make_unique<TNowPlaying>(playerId, m_settings.StopCheckMs);
    TNowPlaying *raw = mirror.get();
    connect(raw, &TNowPlaying::Query, this, [this](const QByteArray &line) {
        m_sinks.Send(line);
    });
    connect(raw, &TNowPlaying::Logged, this, &TRooms::Logged);
    connect(raw, &TNowPlaying::PlaylistIndex, this, [this, raw](const QByteArray &value) {
        PlayingIndex(raw, value);
    });
    connect(raw, &TNowPlaying::Fresh, this, [this, raw] {
        Fresh(raw);
    });
    // Slots run in the order they were connected: the rooms' held displays are released first,
    // then PlayerTrackKnown is emitted.
    connect(raw, &TNowPlaying::Fresh, this, [this, raw] {
        emit PlayerTrackKnown(raw);
    });
    connect(raw, &TNowPlaying::TrackChanged, this, [this, raw] {
        emit PlayerTrackKnown(raw);
    });
    m_mirrors.emplace(playerId, std::move(mirror));
    return *raw;
}

void TRooms::DropUnusedMirrors()
{
    // Rooms hold plain pointers to mirrors, so a mirror may go only when no room shows it. Callers
    // therefore change or remove the room first and call this last.
    std::erase_if(m_mirrors, [this](const auto &entry) {
        return RoomsOf(entry.second.get()).isEmpty();
    });
}

TNowPlaying *TRooms::Mirror(const QByteArray &playerId) const
{
    const auto found = m_mirrors.find(playerId);
    return found == m_mirrors.end() ? nullptr : found->second.get();
}

QList<TNowPlaying *> TRooms::Mirrors() const
{
    QList<TNowPlaying *> mirrors;
    for (const auto &[id, mirror] : m_mirrors)
        mirrors.append(mirror.get());
    return mirrors;
}

QList<TRoom *> TRooms::RoomsOf(const TNowPlaying *player) const
{
    QList<TRoom *> rooms;
    for (const auto &room : m_rooms) {
        if (room->Player() == player)
            rooms.append(room.get());
    }
    return rooms;
}

void TRooms::PlayingIndex(const TNowPlaying *player, const QByteArray &value)
{
    // Every menu that shows that player: its panels' and its rooms' own.
    for (TRoom *room : RoomsOf(player)) {
        room->Browse().PlayingIndex(value);
        for (TPanelConnection *panel : PanelsIn(*room))
            MenuOf(panel).PlayingIndex(value);
    }
}

void TRooms::Fresh(const TNowPlaying *player)
{
    for (TRoom *room : RoomsOf(player))
        m_panel.ReleaseHeld(&room->Display());
}

// --- rooms ---

void TRooms::SetDefaultPlayer(const QByteArray &playerId)
{
    TNowPlaying &mirror = MirrorFor(playerId, nullptr);
    Default().SetPlayer(&mirror);
    // The mirror may be one that another room shows already; the reset then affects that room too,
    // since they share it.
    mirror.Reset();
    DropUnusedMirrors();
}

TRoom *TRooms::Find(const QByteArray &playerId) const
{
    // Index 0 is the default room, which is skipped even when it follows this player. Open then
    // still makes a separate room, and both share one mirror.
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
    TRoom *room = Add(*m_panel.AddDisplay());
    bool created = false;
    TNowPlaying &mirror = MirrorFor(playerId, &created);
    // The room gets its player before any question is sent, so that signals from the mirror find
    // the room through RoomsOf.
    room->SetPlayer(&mirror);
    room->KeepTopMenu();
    // A player another room shows already is followed already: asked once.
    if (created) {
        mirror.AskAboutPlayer();
        mirror.ToPlayer(" power ?"_ba);
    }
    return *room;
}

void TRooms::Close(const QByteArray &playerId)
{
    TRoom *room = Find(playerId);
    if (!room)
        return;
    ForgetRequests(&room->Browse());
    // The display and the panels are collected now, because the room they are read from is
    // destroyed by the erase below.
    TDisplayGroup *display = &room->Display();
    const QList<TPanelConnection *> panels = PanelsIn(*room);
    std::erase_if(m_rooms, [room](const auto &owned) {
        return owned.get() == room;
    });
    // Its panels go to the main room, the default room's, each with its state.
    m_panel.RemoveDisplay(display);
    for (TPanelConnection *panel : panels) {
        if (TSession *session = SessionOf(panel)) {
            session->Room = &Default();
            session->Browse->TakeStateFrom(Default().Browse());
        }
    }
    DropUnusedMirrors();
}

QList<TRoom *> TRooms::All() const
{
    QList<TRoom *> rooms;
    for (const auto &room : m_rooms)
        rooms.append(room.get());
    return rooms;
}

TRoom *TRooms::RoomOfDisplay(const TDisplayGroup *display) const
{
    for (const auto &room : m_rooms) {
        if (&room->Display() == display)
            return room.get();
    }
    return nullptr;
}

// --- panels ---

TRooms::TSession *TRooms::SessionOf(const TPanelConnection *panel) const
{
    for (const auto &session : m_sessions) {
        if (session->Panel == panel)
            return session.get();
    }
    return nullptr;
}

void TRooms::PanelArrived(TPanelConnection *panel)
{
    // A second greeting from the same panel changes nothing: one session per panel is kept.
    if (!panel || SessionOf(panel))
        return;
    TRoom *room = RoomOfDisplay(panel->Room());
    if (!room)
        room = &Default();
    auto session = std::make_unique<TSession>();
    session->Panel = panel;
    session->Room = room;
    session->Browse = std::make_unique<TBrowseMenu>(
            *panel->Display(), m_catalogue, MenuSinks(panel, nullptr));
    // It shows its room's screen: its menu stands where the room's does.
    session->Browse->TakeStateFrom(room->Browse());
    m_sessions.push_back(std::move(session));
}

void TRooms::PanelLeft(TPanelConnection *panel)
{
    TSession *session = SessionOf(panel);
    if (!session)
        return;
    // Must come before the menu is destroyed: a later menu could be allocated at the same address
    // and would be handed this one's answers.
    ForgetRequests(session->Browse.get());
    std::erase_if(m_sessions, [session](const auto &owned) {
        return owned.get() == session;
    });
}

TRoom &TRooms::RoomOf(const TPanelConnection *panel)
{
    // A panel without a session is treated like no panel. SessionOf only compares the pointer and
    // does not read through it.
    const TSession *session = panel ? SessionOf(panel) : nullptr;
    return session ? *session->Room : Default();
}

TBrowseMenu &TRooms::MenuOf(const TPanelConnection *panel)
{
    const TSession *session = panel ? SessionOf(panel) : nullptr;
    return session ? *session->Browse : Default().Browse();
}

QList<TPanelConnection *> TRooms::PanelsIn(const TRoom &room) const
{
    QList<TPanelConnection *> panels;
    for (const auto &session : m_sessions) {
        if (session->Room == &room)
            panels.append(session->Panel);
    }
    return panels;
}

void TRooms::MovePanel(TPanelConnection *panel, TRoom &room)
{
    TSession *session = SessionOf(panel);
    if (!session || session->Room == &room)
        return;
    // Lists asked for in the old room must not arrive in a menu that now stands where the new
    // room's does.
    ForgetRequests(session->Browse.get());
    // Set before the panel service moves the panel, so that RoomOf already gives the new room
    // during the move.
    session->Room = &room;
    m_panel.MovePanel(panel, &room.Display());
    session->Browse->TakeStateFrom(room.Browse());
}

void TRooms::ShowTopMenu(TRoom &room)
{
    for (TPanelConnection *panel : PanelsIn(room))
        MenuOf(panel).ShowTopMenu();
    room.KeepTopMenu();
}

QList<TBrowseMenu *> TRooms::Menus() const
{
    QList<TBrowseMenu *> menus;
    for (const auto &room : m_rooms)
        menus.append(&room->Browse());
    for (const auto &session : m_sessions)
        menus.append(session->Browse.get());
    return menus;
}

// --- song requests ---

void TRooms::NoteRequest(const TBrowseMenu *menu, const QByteArray &line)
{
    TAsk ask;
    int skip;
    if (line.startsWith("playlists tracks ")) {
        ask = TAsk::Tracks;
        skip = 2;
    } else if (line.startsWith("songs ")) {
        ask = TAsk::Songs;
        skip = 1;
    } else if (line.startsWith("favorites items ")) {
        ask = TAsk::Favourites;
        skip = 2;
    } else {
        return;
    }
    QList<QByteArray> words = line.split(' ');
    // Only the words after the opening ones are kept, since the reply is matched without them. For
    // example, "songs 0 50 album_id:7" leaves "0", "50" and "album_id:7".
    words.remove(0, skip);
    // With 256 requests waiting, the oldest is dropped before the new one is added. Should its
    // answer still come, it counts as not asked for.
    if (m_requests.size() >= MaxPendingRequests)
        m_requests.removeFirst();
    m_requests.append({ words, ask, menu });
}

void TRooms::ForgetRequests(const TBrowseMenu *menu)
{
    // Answers to a menu that is gone or moved go to nobody: they are marked
    // so, and still taken in their turn.
    for (TRequest &request : m_requests) {
        if (request.Menu == menu)
            request.Menu = nullptr;
    }
}

TBrowseMenu *TRooms::TakeRequest(TAsk ask, const QByteArray &rest, bool *asked)
{
    const QList<QByteArray> words = rest.split(' ');
    *asked = false;
    // Searched from the oldest, so when two menus sent the same request, the first answer goes to
    // the one that asked first.
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        const TRequest &request = m_requests.at(i);
        // The request's words must open the reply, which may go on with results. A longer request
        // cannot match, and skipping it keeps words.at(w) below in range.
        if (request.Ask != ask || request.Words.size() > words.size())
            continue;
        bool same = true;
        // Only the reply's words are percent-decoded. A reply "0 50 album_id%3A7 id%3A1" matches
        // the words "0", "50", "album_id:7": the third decodes to the same text, and the fourth is
        // not compared.
        for (qsizetype w = 0; w < request.Words.size() && same; ++w)
            same = QByteArray::fromPercentEncoding(words.at(w)) == request.Words.at(w);
        if (!same)
            continue;
        // Copied out first, because request refers to the list element that removeAt is about to
        // destroy.
        const TBrowseMenu *menu = request.Menu;
        m_requests.removeAt(i);
        *asked = true;
        // Looking the address up among the living menus confirms that it still exists and gives a
        // pointer that is not const. A forgotten request holds null, which matches none.
        for (TBrowseMenu *known : Menus()) {
            if (known == menu)
                return known;
        }
        // Its panel has gone or moved: nobody waits for it.
        return nullptr;
    }
    // Null is also the result for a menu that has gone; asked, still false here, tells the two
    // cases apart.
    return nullptr;
}

TBrowseMenu *TRooms::ForSongReply(const TLibraryKind &kind, const QByteArray &rest)
{
    bool asked = false;
    TBrowseMenu *menu = TakeRequest(
            kind.Which == TLibraryKind::PlaylistTracks ? TAsk::Tracks : TAsk::Songs, rest, &asked);
    // When asked is true, menu may be null and is passed on as such, so that an answer nobody
    // waits for does not land in the default menu.
    return asked ? menu : &DefaultMenu();
}

TBrowseMenu *TRooms::ForFavouritesReply(const QByteArray &rest)
{
    bool asked = false;
    // Unlike a song reply, one that nobody asked for gives null here too, so asked is not looked
    // at.
    return TakeRequest(TAsk::Favourites, rest, &asked);
}

TBrowseMenu &TRooms::DefaultMenu()
{
    const QList<TPanelConnection *> panels = PanelsIn(Default());
    // The last panel is the newest by its arrival, not by when it joined this room. If A comes,
    // then B, and A is moved away and back, B's menu is still the one used.
    return panels.isEmpty() ? Default().Browse() : MenuOf(panels.last());
}
