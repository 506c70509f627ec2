// The panel service: its rooms and the panels' displays, sending to the panels
// and the dispatch of panel commands. The TCP server and the service's start
// and stop are in ClientService.cpp.
#include "panel/Client.h"

#include "panel/Discovery.h"
#include "panel/PanelCommand.h"
#include "panel/PanelConnection.h"
#include "wire/Tokens.h"

using namespace Qt::StringLiterals;

void TClient::SetDelay(TDelay delay)
{
    // An empty function is allowed: WaitTurn then runs its own event loop.
    m_delay = std::move(delay);
}

void TClient::SetStopTurnSeconds(double seconds)
{
    // StopService waits up to MaxStopTurns such turns, so the default of 100 comes to 500 seconds
    // at most.
    m_stopTurnSeconds = seconds;
}

void TClient::SetServerName(const QByteArray &name)
{
    // The constructor gave the discovery responder the address of this member, so the name is
    // changed in place.
    m_serverName = name;
}

void TClient::SetDisplayFlags(qint32 flags)
{
    // Read when a panel is greeted; panels greeted earlier are not told of a change.
    m_displayFlags = flags;
}

// --- rooms ---

TDisplayGroup *TClient::AddDisplay()
{
    // Each room is allocated on its own, so the pointer handed out stays valid when m_rooms grows,
    // until RemoveDisplay or the end of the service.
    m_rooms.push_back(std::make_unique<TDisplayGroup>());
    return m_rooms.back().get();
}

void TClient::RemoveDisplay(TDisplayGroup *room)
{
    // The main room is where panels of dropped rooms go, so it cannot be dropped itself.
    if (room == m_main.get())
        return;
    const QList<TPanelConnection *> connections = m_connections;
    for (TPanelConnection *conn : connections) {
        if (conn->Room() != room)
            continue;
        Join(conn, m_main.get());
        // A panel not yet greeted is moved too, but gets no state here: PanelConnect will choose
        // its room and send the greeting.
        if (conn->IsGreeted())
            SendWholeState(conn);
    }
    // Must come after the moves, because Join still calls RemoveMember on the old room.
    std::erase_if(m_rooms, [room](const auto &owned) {
        return owned.get() == room;
    });
}

void TClient::SetRoomChooser(TRoomChooser choose)
{
    // PanelConnect asks it once per greeting, so panels already greeted stay where they are. A
    // room it returns must still exist.
    m_chooseRoom = std::move(choose);
}

QList<TPanelConnection *> TClient::Panels() const
{
    QList<TPanelConnection *> panels;
    for (TPanelConnection *conn : m_connections) {
        if (conn->IsGreeted() && !conn->IsFinished())
            panels.append(conn);
    }
    return panels;
}

int TClient::PanelsOn(const TDisplayGroup *room) const
{
    int count = 0;
    for (const TPanelConnection *conn : m_connections)
        count += conn->Room() == room && conn->IsGreeted() ? 1 : 0;
    return count;
}

void TClient::Join(TPanelConnection *conn, TDisplayGroup *room)
{
    // Leaving the old room first keeps a display in one room at a time. A new connection has no
    // room yet when Adopt joins it to the main one. Nothing is sent from here directly; callers
    // follow with the greeting or the whole state.
    if (conn->Room())
        conn->Room()->RemoveMember(conn->Display());
    conn->SetRoom(room);
    room->AddMember(conn->Display(), TDisplayGroup::TJoin::Everything);
}

void TClient::MovePanel(TPanelConnection *panel, TDisplayGroup *room)
{
    // Moving a panel to the room it is already in does nothing, so its state is not sent again.
    if (!panel || !room || panel->Room() == room || panel->IsFinished())
        return;
    Join(panel, room);
    SendWholeState(panel);
}

// --- sending ---

void TClient::Send(TPanelConnection *conn, const QByteArray &bytes)
{
    // A failed send is the panel's loss only. A panel that has stopped reading
    // is ended like a broken connection, its disconnect handled on the event loop.
    if (conn->Write(bytes) == TPanelConnection::TWrite::Overflow) {
        // Only the socket is closed here. The queued PanelStep later reaches PanelDisconnect, so
        // m_connections does not change under a caller that is looping over panels.
        conn->Close();
        QueueServe(conn);
    }
}

void TClient::SendLine(TPanelConnection *conn, const QByteArray &line)
{
    Send(conn, TDisplayState::Framed(line));
}

void TClient::SendLines(TPanelConnection *conn, const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines)
        SendLine(conn, line);
}

void TClient::Broadcast(const QByteArray &line)
{
    // Framed once, and the same bytes go to each connection. Unlike lines from a panel's display,
    // a broadcast also reaches held panels and those not greeted yet.
    const QByteArray bytes = TDisplayState::Framed(line);
    const QList<TPanelConnection *> connections = m_connections;
    for (TPanelConnection *conn : connections)
        Send(conn, bytes);
}

void TClient::SendArt(TPanelConnection *conn, const QByteArray &picture)
{
    // The header line, then exactly that many raw bytes: no line of their own.
    SendLine(conn, "Art| "_ba + QByteArray::number(picture.size()) + "| "_ba);
    // An empty picture is announced with size 0 and no bytes follow, which tells the panel there
    // is none.
    if (!picture.isEmpty())
        Send(conn, picture);
}

void TClient::SendWholeState(TPanelConnection *conn)
{
    SendLines(conn, conn->Display()->WholeStateLines());
    if (m_artEnabled)
        SendArt(conn, conn->Display()->Art());
}

// --- commands ---

void TClient::HandlePanelCommand(const QByteArray &line)
{
    // With no connection, both the panel's own display and its room stand for the main room in
    // Dispatch.
    Dispatch(nullptr, line);
}

void TClient::Dispatch(TPanelConnection *conn, const QByteArray &line)
{
    if (m_destroying)
        return;
    // What the panel shows of its own (the busy buttons of its browsing), and
    // what its whole room shows (a held fast-forward or rewind, repeat,
    // shuffle, volume).
    TDisplayState &own = conn ? *conn->Display() : *m_main;
    // In each case below the signal comes last and neither display is touched after it: a handler
    // may run a nested event loop in which the panel goes.
    TDisplayGroup &room = conn && conn->Room() ? *conn->Room() : *m_main;
    using K = TPanelCommandKind;
    const TPanelCommand command = ParsePanelCommand(line);
    switch (command.Kind) {
    case K::Play:
        emit OnPlay(conn);
        break;
    case K::Stop:
        emit OnStop(conn);
        break;
    case K::Next:
        emit OnNext(conn);
        break;
    case K::Prev:
        emit OnPrev(conn);
        break;
    case K::ListSelect: {
        own.SetButtonState(TDisplayState::BusyButtons);
        // A bad number throws here, before m_selectedIndex changes or the signal is raised;
        // PanelExecute then ends the connection.
        const qint32 index = ReadInt(command.Parameter);
        m_selectedIndex = index;
        emit OnListSelect(conn, index);
        break;
    }
    case K::Menu:
        own.SetButtonState(TDisplayState::BusyButtons);
        emit OnMenu(conn);
        break;
    case K::FFPress:
        room.SetButtonState(TDisplayState::FastForwardButton);
        emit OnFFPress(conn);
        break;
    case K::FFRelease:
        room.SetButtonState(TDisplayState::AllButtons);
        emit OnFFRelease(conn);
        break;
    case K::FRPress:
        room.SetButtonState(TDisplayState::RewindButton);
        emit OnFRPress(conn);
        break;
    case K::FRRelease:
        room.SetButtonState(TDisplayState::AllButtons);
        emit OnFRRelease(conn);
        break;
    case K::Repeat:
        // The number is read before SetRepeat runs, so a bad one leaves the mode as it was. The
        // signal carries the mode read back from the room, not the raw parameter; shuffle and
        // volume work the same way.
        room.SetRepeat(ReadInt(command.Parameter));
        emit OnRepeat(conn, room.RepeatMode());
        break;
    case K::Shuffle:
        room.SetShuffle(ReadInt(command.Parameter));
        emit OnShuffle(conn, room.ShuffleMode());
        break;
    case K::Volume:
        room.SetVolume(ReadInt(command.Parameter));
        emit OnVolume(conn, room.Volume());
        break;
    case K::ClientReady:
        emit OnClientReady(conn);
        break;
    // No effect on the service: a panel's disconnect is handled in PanelStep, once its socket is
    // closed and its remaining lines are taken.
    case K::Disconnect:
    case K::Unknown:
        break;
    }
}
