// The hub's named methods: what the connect button, the link, the server's
// lines and the panels' events do, each handed to the home of its state.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/MainForm.h"
#include "bridge/Bindings.h"
#include "bridge/BrowseMenu.h"
#include "bridge/NowPlaying.h"
#include "bridge/Room.h"
#include "bridge/Rooms.h"
#include "bridge/Transport.h"
#include "panel/Client.h"
#include "slimlink/Catalogue.h"
#include "slimlink/ServerFinder.h"
#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

// ---- the link ----

void TMainForm::ConnectClick()
{
    if (m_link->State() == TLinkState::Answering) {
        // Connected but not yet answered: the attempt is given up.
        AddLog("Disconnect from SlimServer"_ba);
        m_link->Close();
        return;
    }
    if (m_link->IsUp()) {
        AddLog("Disconnect from SlimServer"_ba);
        if (m_link->Close()) {
            // Our own close: the disconnected handling runs here, once.
            SlimClientSocketDisconnected();
            // Its wait for the panels may have seen the link come back: then
            // there is nothing left to take down.
            if (m_link->IsUp())
                return;
        }
        Connect->setText(u"Connect to Slimserver"_s);
        m_link->MarkDown();
        m_panel->StopService();
        if (m_link->IsUp())
            return;
        Squeezeboxes->setEnabled(false);
        m_catalogue->ClearBrowseLists();
        return;
    }

    const QByteArray host =
            !m_options.ServerIP.isEmpty() ? m_options.ServerIP : IPAddress->text().toLocal8Bit();
    qint32 port = DefaultSlimPort;
    if (!m_options.ServerPort.isEmpty() && !TryReadInt(m_options.ServerPort, &port))
        port = DefaultSlimPort;
    // The server found on the network: its own command-line port.
    if (m_addressFound && m_options.ServerIP.isEmpty())
        port = m_foundPort;
    m_link->LogAttempt("Connect to SlimServer"_ba);
    if (host.trimmed().isEmpty()) {
        // No address given: the server answers its own discovery request.
        if (!m_finder->IsFinding())
            AddLog("No server address given: looking for the music server on the local network"_ba);
        m_finder->Find();
        return;
    }
    m_link->Open(host, port);
}

void TMainForm::ServerSearchDone(const TFindResult &result)
{
    for (const QByteArray &line : TServerFinder::LogLines(result))
        AddLog(line);
    if (m_link->IsUp() || m_link->State() == TLinkState::Connecting)
        return; // connected meanwhile
    if (result.Servers.isEmpty()) {
        // Asked again with the next attempt, at the usual pace.
        AddLog("Connect failed"_ba);
        ScheduleReconnect();
        return;
    }
    const TFoundServer &server = result.Servers.first();
    const QByteArray address = server.Address.toString().toLatin1();
    IPAddress->setText(QString::fromLatin1(address));
    m_addressFound = true;
    m_foundPort = server.CliPort;
    m_link->Open(address, server.CliPort);
}

void TMainForm::ConnectTimerTimer()
{
    m_link->StopReconnect();
    m_link->LogAttempt("Attempt connect"_ba);
    const bool wasUp = m_link->IsUp();
    ConnectClick();
    // A tick that found the link counted as up but without a working
    // connection (the transport failed, or the connected handling did) has
    // just taken it down; keep trying, or the link would stay down for good.
    if (wasUp && !m_link->IsUp() && !m_link->ReconnectArmed())
        ScheduleReconnect();
}

void TMainForm::ScheduleReconnect()
{
    m_link->ScheduleReconnect();
}

void TMainForm::SlimClientSocketConnected()
{
    // Connected: log in and ask. The server's answer makes the link up
    // (SlimServerAnswered); until then the panels are not served.
    Login();
    // The first listing of each connection chooses the player.
    m_listing->Start();
    m_link->ExpectFirstAnswer();
    m_link->StartPolling();
}

void TMainForm::SlimServerAnswered()
{
    Connect->setText(u"Disconnect from Slimserver"_s);
    Squeezeboxes->setEnabled(true);
    try {
        m_panel->StartService();
    } catch (const std::exception &error) {
        // What was done so far stays done.
        m_link->FailConnected("Panel service: "_ba + QByteArray(error.what()));
        return;
    }
    for (TRoom *room : m_rooms->All())
        room->NowPlaying().Reset();
    // Panels that stayed through the loss get the state again once each room
    // has heard about its player: the default room when the player listing
    // has chosen it, the others now. Those whose room hears nothing are given
    // what there is after a while.
    for (TRoom *room : m_rooms->All()) {
        if (room != &m_rooms->Default())
            room->AskAboutPlayer();
    }
    m_releaseTimer->start();
}

void TMainForm::SlimClientSocketDisconnected()
{
    m_link->MarkDown();
    m_releaseTimer->stop();
    for (TRoom *room : m_rooms->All())
        room->LinkDown();
    Connect->setText(u"Connect to Slimserver"_s);
    Squeezeboxes->setEnabled(false);
    // The next attempt is armed before the panels are told: the panel
    // service's wait for them to leave runs the event loop, and an attempt
    // that succeeds inside it brings the service back at once.
    ScheduleReconnect();
    m_panel->StopService();
}

void TMainForm::ReadSocketTimer()
{
    m_link->TakeLines();
}

void TMainForm::SendCommand(const QByteArray &line)
{
    m_link->Send(line);
}

void TMainForm::Login()
{
    // The options come first; without them, what was typed in the boxes.
    const QByteArray user =
            !m_options.UserName.isEmpty() ? m_options.UserName : UserName->text().toLocal8Bit();
    QByteArray password = m_options.Password;
    if (password.isEmpty())
        password = m_settings.Password;
    if (password.isEmpty())
        password = Password->text().toLocal8Bit();
    if (user.isEmpty() || password.isEmpty())
        return;
    m_link->SendLogin(user, password);
}

void TMainForm::Delay(double seconds, const std::function<bool()> &until)
{
    m_link->Delay(seconds, until);
}

TRoom &TMainForm::EventRoom()
{
    return m_rooms->OfDisplay(m_panel->EventDisplay());
}

// ---- reply routing ----

void TMainForm::HandleResponse(const QByteArray &line)
{
    QByteArray rest = line;
    QByteArray token = NextToken(rest);

    // A player that came, went or was renamed.
    m_listing->HandleNotice(token, rest);

    if (token == "player") {
        m_listing->HandleReply(rest, token);
    } else if (token == m_playerId || m_rooms->Find(token)) {
        // Every room of this player follows its line; the routing goes on with
        // the words as the first one left them.
        const QByteArray whole = rest;
        const QByteArray id = token;
        bool first = true;
        for (TRoom *room : m_rooms->All()) {
            if (room->PlayerId() != id)
                continue;
            QByteArray roomRest = whole;
            QByteArray roomToken = id;
            room->NowPlaying().HandleLine(roomRest, roomToken);
            if (first) {
                rest = roomRest;
                token = roomToken;
                first = false;
            }
        }
    } else if (token == "info") {
        HandleInfo(rest, token);
    } else if (token == "artists") {
        ApplyFetch(ArtistsKind, m_catalogue->PageReply(ArtistsKind, rest, Browse().FilterTag()));
    } else if (token == "albums") {
        ApplyFetch(AlbumsKind, m_catalogue->PageReply(AlbumsKind, rest, Browse().FilterTag()));
    } else if (token == "genres") {
        ApplyFetch(GenresKind, m_catalogue->PageReply(GenresKind, rest, Browse().FilterTag()));
    }

    // The library words are also looked for after the branch that ran, on the
    // token as it left it.
    if (token == "playlists")
        HandlePlaylists(rest, token);
    if (token == "songs")
        HandleSongs(rest);
}

void TMainForm::HandleInfo(QByteArray &rest, QByteArray &token)
{
    token = NextToken(rest);
    if (token != "total")
        return;
    token = NextToken(rest);
    for (const TLibraryKind *kind : { &ArtistsKind, &AlbumsKind, &GenresKind }) {
        if (token == kind->Request) {
            ApplyFetch(*kind, m_catalogue->TotalReply(*kind, rest));
            return;
        }
    }
}

void TMainForm::HandlePlaylists(QByteArray &rest, QByteArray &token)
{
    const QByteArray &filter = Browse().FilterTag();
    if (rest.startsWith("0 0")) {
        ApplyFetch(PlaylistsKind, m_catalogue->CountReply(PlaylistsKind, rest, filter));
        return;
    }
    token = NextToken(rest);
    if (token == "tracks") {
        TRoom &room = m_rooms->ForSongReply(PlaylistTracksKind, rest);
        ApplySongFetch(room, PlaylistTracksKind,
                room.Browse().SongReply(PlaylistTracksKind, rest, rest.startsWith("0 0")));
        return;
    }
    ApplyFetch(PlaylistsKind, m_catalogue->PageReply(PlaylistsKind, rest, filter));
}

void TMainForm::HandleSongs(QByteArray &rest)
{
    TRoom &room = m_rooms->ForSongReply(SongsKind, rest);
    ApplySongFetch(
            room, SongsKind, room.Browse().SongReply(SongsKind, rest, rest.startsWith("0 0 ")));
}

void TMainForm::ApplyFetch(const TLibraryKind &kind, const TFetchStep &step)
{
    // A list every room shares: shown wherever it is being browsed.
    for (const QByteArray &line : step.Log)
        AddLog(line);
    for (TRoom *room : m_rooms->All())
        room->Browse().Fetched(kind, step);
    for (const QByteArray &request : step.Requests)
        SendCommand(request);
}

void TMainForm::ApplySongFetch(TRoom &room, const TLibraryKind &kind, const TFetchStep &step)
{
    for (const QByteArray &line : step.Log)
        AddLog(line);
    room.Browse().Fetched(kind, step);
    // Through the room, so that the answers come back to it.
    for (const QByteArray &request : step.Requests)
        room.Browse().Request(request);
}

// ---- players ----

void TMainForm::SelectListed(const QByteArray &id)
{
    const int item = Squeezeboxes->findData(id);
    if (item >= 0)
        Squeezeboxes->setCurrentIndex(item);
    else
        Squeezeboxes->setEditText(QString::fromLatin1(id));
    SqueezeboxesChange();
}

void TMainForm::PlayersChanged()
{
    ShowPlayerNames();
    for (TRoom *room : m_rooms->All())
        room->Browse().PlayersChanged();
    // Panels bound to a player that has just appeared go to its room.
    m_panel->Reassign([this](const QByteArray &peer, TDisplayState *current) -> TDisplayState * {
        if (current != &m_panel->Display())
            return nullptr;
        return DisplayFor(peer);
    });
}

TDisplayState *TMainForm::DisplayFor(const QByteArray &peer)
{
    const TPlayer *player = m_listing->NamedBy(m_bindings->PlayerFor(peer));
    // Not known (yet): the default room until it appears.
    if (!player)
        return nullptr;
    const QString &file = m_bindings->Path();
    AddLog("Panel "_ba + peer + " is given back its room, "_ba
            + m_listing->Players().ShownName(player->Id)
            + (file.isEmpty() ? QByteArray() : " (kept in "_ba + file.toLocal8Bit() + ")"_ba));
    return &m_rooms->Open(player->Id).Display();
}

void TMainForm::ChoosePlayer(qint32 index)
{
    const TPlayers &players = m_listing->Players();
    if (index < 0 || index >= players.Count())
        return;
    const TPlayer player = players.At(index);
    const QByteArray peer = m_panel->EventPeer();
    TRoom &room = m_rooms->Open(player.Id);
    m_panel->MoveEventPanel(&room.Display());
    AddLog("Panel "_ba + peer + " is now in the room of "_ba + players.ShownName(player.Id));
    if (!peer.isEmpty()) {
        const QString problem = m_bindings->Bind(peer, player.Id, player.Text);
        if (!problem.isEmpty())
            AddLog(problem.toLocal8Bit());
    }
    // Alone in the room: it starts at the top menu.
    if (m_panel->PanelsOn(&room.Display()) == 1 && room.Browse().MenuState() != 0)
        room.Browse().ShowTopMenu();
}

void TMainForm::SqueezeboxesChange()
{
    // A player of the list by its name; anything else typed is taken as an
    // id, as the server writes it.
    const QString text = Squeezeboxes->currentText();
    const int item = Squeezeboxes->findText(text);
    m_playerId = item >= 0 ? Squeezeboxes->itemData(item).toByteArray() : text.toLatin1();
    ShowPlayerNames();
    m_rooms->Default().SetPlayerId(m_playerId);
    SelectPlayer();
}

void TMainForm::SelectPlayer()
{
    TRoom &room = m_rooms->Default();
    for (const char *suffix : { " listen 1", " mixer muting 0", " mode ?", " mixer volume ?",
                 " playlist shuffle ?", " playlist repeat ?", " title ?", " artist ?", " album ?",
                 " duration ?", " playlist index ?", " mode ?", " time ?" })
        room.ToPlayer(QByteArray(suffix));
    room.NowPlaying().AwaitFresh();

    Delay(m_settings.SelectionPauseSeconds);
    if (m_link->Quitting())
        return;

    SendCommand("playlists 0 0"_ba);
    SendCommand("info total artists ?"_ba);
    SendCommand("info total albums ?"_ba);
    SendCommand("info total genres ?"_ba);
    ShowTopMenu();
}

// ---- panel events: each in the room of the panel it came from ----

void TMainForm::PlayPause()
{
    EventRoom().Transport().PlayPause();
}

void TMainForm::StopPlayback()
{
    EventRoom().Transport().StopPlayback();
}

void TMainForm::NextTrack()
{
    EventRoom().Transport().NextTrack();
}

void TMainForm::PrevTrack()
{
    EventRoom().Transport().PrevTrack();
}

void TMainForm::FastForwardPress()
{
    EventRoom().Transport().FastForwardPress();
}

void TMainForm::FastForwardRelease()
{
    EventRoom().Transport().FastForwardRelease();
}

void TMainForm::RewindPress()
{
    EventRoom().Transport().RewindPress();
}

void TMainForm::RewindRelease()
{
    EventRoom().Transport().RewindRelease();
}

void TMainForm::RepeatChanged(qint32 mode)
{
    EventRoom().Transport().RepeatChanged(mode);
}

void TMainForm::ShuffleChanged(qint32 mode)
{
    EventRoom().Transport().ShuffleChanged(mode);
}

void TMainForm::VolumeChanged(qint32 level)
{
    EventRoom().Transport().VolumeChanged(level);
}

void TMainForm::MenuSelect(qint32 k)
{
    EventRoom().Browse().Select(k);
}

void TMainForm::MenuBack()
{
    EventRoom().Browse().Back();
}

void TMainForm::ShowTopMenu()
{
    m_rooms->Default().Browse().ShowTopMenu();
}
