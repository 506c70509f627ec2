// The panel service: its display state, sending to the panels and the dispatch
// of panel commands. The TCP server and the service's start and stop are in
// ClientService.cpp.
#include "panel/Client.h"

#include "panel/Discovery.h"
#include "panel/PanelCommand.h"
#include "panel/PanelConnection.h"
#include "wire/Tokens.h"

using namespace Qt::StringLiterals;

void TClient::SetEvents(TClientEvents events)
{
    m_events = std::move(events);
}

void TClient::SetDelay(TDelay delay)
{
    m_delay = std::move(delay);
}

void TClient::SetStopTurnSeconds(double seconds)
{
    m_stopTurnSeconds = seconds;
}

void TClient::SetServerName(const QByteArray &name)
{
    m_serverName = name;
}

void TClient::SetDisplayFlags(qint32 flags)
{
    m_displayFlags = flags;
}

// --- displays ---

TDisplayState *TClient::AddDisplay()
{
    auto display = std::make_unique<TDisplayState>();
    TDisplayState *raw = display.get();
    raw->SetBroadcast([this, raw](const QByteArray &line) {
        BroadcastTo(raw, line);
    });
    m_displays.push_back(std::move(display));
    return raw;
}

void TClient::RemoveDisplay(TDisplayState *display)
{
    if (display == m_display.get())
        return;
    const QList<TPanelConnection *> connections = m_connections;
    for (TPanelConnection *conn : connections) {
        if (conn->Display() != display)
            continue;
        conn->SetDisplay(m_display.get());
        if (conn->IsGreeted())
            SendLines(conn, m_display->WholeStateLines());
    }
    std::erase_if(m_displays, [display](const auto &owned) {
        return owned.get() == display;
    });
}

void TClient::SetDisplayChooser(std::function<TDisplayState *(const QByteArray &peer)> choose)
{
    m_chooseDisplay = std::move(choose);
}

int TClient::PanelsOn(const TDisplayState *display) const
{
    int count = 0;
    for (const TPanelConnection *conn : m_connections)
        count += conn->Display() == display && conn->IsGreeted() ? 1 : 0;
    return count;
}

void TClient::Reassign(
        const std::function<TDisplayState *(const QByteArray &peer, TDisplayState *current)>
                &choose)
{
    const QList<TPanelConnection *> connections = m_connections;
    for (TPanelConnection *conn : connections) {
        if (!conn->IsGreeted() || conn->IsFinished())
            continue;
        TDisplayState *target = choose(conn->PeerAddress(), conn->Display());
        if (!target || target == conn->Display())
            continue;
        conn->SetDisplay(target);
        SendLines(conn, target->WholeStateLines());
    }
}

TDisplayState &TClient::EventDisplay()
{
    return m_eventConn ? *m_eventConn->Display() : *m_display;
}

QByteArray TClient::EventPeer() const
{
    return m_eventConn ? m_eventConn->PeerAddress() : QByteArray();
}

void TClient::MoveEventPanel(TDisplayState *display)
{
    if (!m_eventConn || !display || m_eventConn->Display() == display)
        return;
    m_eventConn->SetDisplay(display);
    SendLines(m_eventConn, display->WholeStateLines());
}

// --- sending ---

void TClient::Send(TPanelConnection *conn, const QByteArray &bytes)
{
    // A failed send is the panel's loss only. A panel that has stopped reading
    // is ended like a broken connection, its disconnect handled on the event loop.
    if (conn->Write(bytes) == TPanelConnection::TWrite::Overflow) {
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
    const QByteArray bytes = TDisplayState::Framed(line);
    const QList<TPanelConnection *> connections = m_connections;
    for (TPanelConnection *conn : connections)
        Send(conn, bytes);
}

void TClient::BroadcastTo(const TDisplayState *display, const QByteArray &line)
{
    const QByteArray bytes = TDisplayState::Framed(line);
    const QList<TPanelConnection *> connections = m_connections;
    for (TPanelConnection *conn : connections) {
        if (conn->Display() == display && !conn->IsHeld())
            Send(conn, bytes);
    }
}

void TClient::SendArt(TPanelConnection *conn, const QByteArray &stream)
{
    SendLine(conn, "Art| "_ba + QByteArray::number(stream.size()) + "| "_ba);
    if (!stream.isEmpty())
        Send(conn, stream);
}

// --- commands ---

void TClient::HandlePanelCommand(const QByteArray &line)
{
    Dispatch(*m_display, line);
}

void TClient::Dispatch(TDisplayState &display, const QByteArray &line)
{
    using K = TPanelCommandKind;
    const TPanelCommand command = ParsePanelCommand(line);
    switch (command.Kind) {
    case K::Play:
        Raise(m_events.OnPlay);
        break;
    case K::Stop:
        Raise(m_events.OnStop);
        break;
    case K::Next:
        Raise(m_events.OnNext);
        break;
    case K::Prev:
        Raise(m_events.OnPrev);
        break;
    case K::ListSelect: {
        display.SetButtonState(TDisplayState::BusyButtons);
        const qint32 index = ReadInt(command.Parameter);
        m_selectedIndex = index;
        Raise(m_events.OnListSelect, index);
        break;
    }
    case K::Menu:
        display.SetButtonState(TDisplayState::BusyButtons);
        Raise(m_events.OnMenu);
        break;
    case K::FFPress:
        display.SetButtonState(TDisplayState::FastForwardButton);
        Raise(m_events.OnFFPress);
        break;
    case K::FFRelease:
        display.SetButtonState(TDisplayState::AllButtons);
        Raise(m_events.OnFFRelease);
        break;
    case K::FRPress:
        display.SetButtonState(TDisplayState::RewindButton);
        Raise(m_events.OnFRPress);
        break;
    case K::FRRelease:
        display.SetButtonState(TDisplayState::AllButtons);
        Raise(m_events.OnFRRelease);
        break;
    case K::Repeat:
        display.SetRepeat(ReadInt(command.Parameter));
        Raise(m_events.OnRepeat, display.RepeatMode());
        break;
    case K::Shuffle:
        display.SetShuffle(ReadInt(command.Parameter));
        Raise(m_events.OnShuffle, display.ShuffleMode());
        break;
    case K::Volume:
        display.SetVolume(ReadInt(command.Parameter));
        Raise(m_events.OnVolume, display.Volume());
        break;
    case K::ClientReady:
        Raise(m_events.OnClientReady);
        break;
    case K::Disconnect:
    case K::Unknown:
        break;
    }
}
