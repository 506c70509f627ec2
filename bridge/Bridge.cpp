// The bridge: start-up, the link to the music server and the routing of its
// lines, the players, and the panels' events, each in the room of its panel.
#include "bridge/Bridge.h"

#include <cmath>

#include "bridge/ActivityLog.h"
#include "bridge/Bindings.h"
#include "bridge/BrowseMenu.h"
#include "bridge/CoverFeed.h"
#include "bridge/NowPlaying.h"
#include "bridge/PlayerListing.h"
#include "bridge/PlayerStatus.h"
#include "bridge/Room.h"
#include "bridge/Rooms.h"
#include "bridge/Transport.h"
#include "panel/Client.h"
#include "panel/PanelConnection.h"
#include "slimlink/Catalogue.h"
#include "slimlink/Favourites.h"
#include "slimlink/ServerFinder.h"
#include "slimlink/SlimLink.h"
#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

TBridge::TBridge(const TOptions &options, const TBridgeSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_options(options)
    , m_log(std::make_unique<TActivityLog>())
    , m_listing(std::make_unique<TPlayerListing>(settings.PinnedPlayer))
    , m_link(std::make_unique<TSlimLink>(settings.Link))
    , m_catalogue(std::make_unique<TCatalogue>())
    , m_finder(std::make_unique<TServerFinder>())
    , m_statuses(std::make_unique<TPlayerStatuses>())
{
    connect(m_log.get(), &TActivityLog::Added, this, &TBridge::Logged);
    m_releaseTimer.setSingleShot(true);
    m_releaseTimer.setInterval(3000);
    connect(&m_releaseTimer, &QTimer::timeout, this, [this] {
        if (m_panel)
            m_panel->ReleaseHeld();
    });
    WireLink();
    WirePlayers();
    connect(m_statuses.get(), &TPlayerStatuses::Query, this, &TBridge::SendCommand);
    connect(m_statuses.get(), &TPlayerStatuses::PowerChanged, this, &TBridge::PowerChanged);
    connect(m_statuses.get(), &TPlayerStatuses::SleepChanged, this, &TBridge::RefreshMenus);
    connect(m_statuses.get(), &TPlayerStatuses::GroupsChanged, this, &TBridge::GroupsChanged);
    m_finder->SetTarget(m_settings.ServerDiscoveryAddress, m_settings.ServerDiscoveryPort);
    connect(m_finder.get(), &TServerFinder::Finished, this, &TBridge::ServerSearchDone);
}

TBridge::~TBridge()
{
    if (m_started)
        AddLog("Morvane stopping"_ba);
    // The link goes first: the connection is dropped without the disconnected
    // handling, so nothing is scheduled and nothing sent. Then the rooms and
    // the mirrors, and the panel service, which tells the panels
    // "Disconnected"; its signals no longer reach the bridge.
    m_link.reset();
    if (m_panel)
        m_panel->disconnect(this);
    m_covers.reset();
    m_rooms.reset();
    m_panel.reset();
}

void TBridge::WireLink()
{
    TSlimLink *link = m_link.get();
    connect(link, &TSlimLink::Logged, this, &TBridge::AddLog);
    connect(link, &TSlimLink::LineReceived, this, &TBridge::HandleResponse);
    connect(link, &TSlimLink::Connected, this, &TBridge::SlimClientSocketConnected);
    connect(link, &TSlimLink::Answered, this, &TBridge::SlimServerAnswered);
    connect(link, &TSlimLink::Disconnected, this, &TBridge::SlimClientSocketDisconnected);
    connect(link, &TSlimLink::AttemptDue, this, &TBridge::ConnectTimerTimer);
    connect(link, &TSlimLink::AttemptFailed, this, [this] {
        // A server found on the network that cannot be reached any more is
        // looked for again, once the quick retries of a restart are over.
        if (m_addressFound && !m_link->RetryingQuickly()) {
            m_typedAddress.clear();
            m_addressFound = false;
            emit AddressForgotten();
        }
    });
}

void TBridge::WirePlayers()
{
    TPlayerListing *listing = m_listing.get();
    connect(listing, &TPlayerListing::Query, this, &TBridge::SendCommand);
    connect(listing, &TPlayerListing::Logged, this, &TBridge::AddLog);
    connect(listing, &TPlayerListing::Listed, this, &TBridge::PlayerListed);
    connect(listing, &TPlayerListing::Chosen, this, &TBridge::SelectListed);
    connect(listing, &TPlayerListing::Changed, this, &TBridge::NotePlayersChanged);
    connect(listing, &TPlayerListing::Off, this, &TBridge::PlayerOff);
    connect(listing, &TPlayerListing::Back, this, &TBridge::PlayerBack);
    connect(listing, &TPlayerListing::Forgotten, this, &TBridge::PlayerForgottenByServer);
}

void TBridge::WirePanels()
{
    TClient *panel = m_panel.get();
    connect(panel, &TClient::OnPlay, this, &TBridge::PlayPause);
    connect(panel, &TClient::OnStop, this, &TBridge::StopPlayback);
    connect(panel, &TClient::OnNext, this, &TBridge::NextTrack);
    connect(panel, &TClient::OnPrev, this, &TBridge::PrevTrack);
    connect(panel, &TClient::OnFFPress, this, &TBridge::FastForwardPress);
    connect(panel, &TClient::OnFFRelease, this, &TBridge::FastForwardRelease);
    connect(panel, &TClient::OnFRPress, this, &TBridge::RewindPress);
    connect(panel, &TClient::OnFRRelease, this, &TBridge::RewindRelease);
    connect(panel, &TClient::OnMenu, this, &TBridge::MenuBack);
    connect(panel, &TClient::OnRepeat, this, &TBridge::RepeatChanged);
    connect(panel, &TClient::OnShuffle, this, &TBridge::ShuffleChanged);
    connect(panel, &TClient::OnVolume, this, &TBridge::VolumeChanged);
    connect(panel, &TClient::OnListSelect, this, &TBridge::MenuSelect);
    connect(panel, &TClient::OnPanelConnected, this, &TBridge::PanelArrived);
    connect(panel, &TClient::OnPanelDisconnected, this, &TBridge::PanelLeft);
    connect(panel, &TClient::OnError, this, [this](const QString &message) {
        // The discovery responder could not reopen: it answers nothing until
        // the link comes up again. Nobody else can take this error.
        AddLog("Panel service: "_ba + message.toLocal8Bit());
        emit ServiceError(message);
    });
}

// ---- start-up ----

void TBridge::Start()
{
    if (m_started)
        return;
    m_started = true;

    m_panel = std::make_unique<TClient>(m_settings.PanelPort);
    m_panel->SetDelay([this](double seconds, const std::function<bool()> &until) {
        Delay(seconds, until);
    });
    m_panel->SetStopTurnSeconds(m_settings.StopTurnSeconds);
    m_panel->SetServerName("SlimServer"_ba);
    m_panel->Display().SetListTitle("SqueezeBox"_ba);
    m_panel->SetDisplayFlags(16383);

    TRooms::TSinks sinks;
    sinks.Send = [this](const QByteArray &line) {
        SendCommand(line);
    };
    sinks.LinkUp = [this] {
        return m_link->IsUp();
    };
    sinks.PlayerIndex = [this](const QByteArray &id) {
        return m_listing->Players().IndexOf(id);
    };
    sinks.PlayerNames = [this] {
        return PlayerNamesWithGroups();
    };
    sinks.ChoosePlayer = [this](TPanelConnection *panel, qint32 index) {
        ChoosePlayer(panel, index);
    };
    sinks.HasFavourites = [this] {
        return m_favourites > 0;
    };
    sinks.FavouritePlayed = [this](TRoom &room, const QByteArray &name) {
        WatchFavourite(room, name);
    };
    sinks.RoomActions = [this](TRoom &room) {
        return RoomActions(room);
    };
    sinks.RoomOpened = [this](TRoom &room) {
        RoomOpened(room);
    };
    m_rooms = std::make_unique<TRooms>(*m_panel, *m_catalogue, sinks,
            TRoomSettings{ .StopCheckMs = m_settings.StopCheckMs,
                    .SeekIntervalMs = m_settings.SeekIntervalMs });
    connect(m_rooms.get(), &TRooms::Logged, this, [this](const QByteArray &message) {
        AddLog(message);
    });

    m_bindings = std::make_unique<TBindings>(m_settings.BindingsPath);
    for (const QString &problem : m_bindings->Load())
        AddLog(problem.toLocal8Bit());
    m_panel->SetRoomChooser([this](const QByteArray &peer) {
        return RoomFor(peer);
    });
    WirePanels();

    // Cover pictures only when asked for: which pictures real panels take is
    // not known.
    if (m_settings.ArtSize.isValid()) {
        m_panel->SetArtEnabled(true);
        m_covers = std::make_unique<TCoverFeed>(
                m_settings.ArtSize, *m_rooms, [this](const QByteArray &playerId) {
                    return m_listing->Players().ShownName(playerId);
                });
        connect(m_covers.get(), &TCoverFeed::Log, this, &TBridge::AddLog);
    }

    // The list starts empty: no panel is connected yet, so nothing is sent.
    m_panel->Display().SetList({});

    if (m_options.HasServerIP) {
        m_typedAddress = m_options.ServerIP;
        m_link->ArmFirstAttempt();
    } else if (m_settings.ConnectAtStart) {
        m_link->ArmFirstAttempt();
    }
    if (m_options.HasMac) {
        m_playerId = m_options.Mac;
        m_rooms->SetDefaultPlayer(m_playerId);
    }
}

void TBridge::SetTypedAddress(const QByteArray &address, bool byPerson)
{
    m_typedAddress = address;
    if (byPerson)
        m_addressFound = false;
}

void TBridge::SetTypedLogin(const QByteArray &user, const QByteArray &password)
{
    m_typedUser = user;
    m_typedPassword = password;
}

void TBridge::AddLog(const QByteArray &message)
{
    m_log->Add(message);
}

// ---- the link ----

void TBridge::ConnectClick()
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
        emit LinkChanged(false);
        m_link->MarkDown();
        m_panel->StopService();
        if (m_link->IsUp())
            return;
        m_catalogue->ClearBrowseLists();
        return;
    }

    const QByteArray host = !m_options.ServerIP.isEmpty() ? m_options.ServerIP : m_typedAddress;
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

void TBridge::ServerSearchDone(const TFindResult &result)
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
    m_typedAddress = address;
    m_addressFound = true;
    m_foundPort = server.CliPort;
    m_foundWebPort = server.WebPort;
    emit AddressFound(address);
    m_link->Open(address, server.CliPort);
}

void TBridge::ConnectTimerTimer()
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

void TBridge::ScheduleReconnect()
{
    m_link->ScheduleReconnect();
}

void TBridge::SlimClientSocketConnected()
{
    // Connected: log in and ask. The server's answer makes the link up
    // (SlimServerAnswered); until then the panels are not served.
    Login();
    // The first listing of each connection chooses the player.
    m_listing->Start();
    m_link->ExpectFirstAnswer();
    m_link->StartPolling();
}

void TBridge::SlimServerAnswered()
{
    emit LinkChanged(true);
    try {
        m_panel->StartService();
    } catch (const std::exception &error) {
        // What was done so far stays done.
        m_link->FailConnected("Panel service: "_ba + QByteArray(error.what()));
        return;
    }
    // The pictures come from the server's web port: the one its discovery
    // answer named, or the usual one.
    if (m_covers)
        m_covers->LinkUp(m_link->Socket().peerAddress().toString(),
                m_addressFound && m_options.ServerIP.isEmpty() ? m_foundWebPort
                                                               : m_settings.ArtWebPort);
    // Panels that stayed through the loss get the state again once their
    // room has heard about its player: the default room's when the listing
    // has chosen it, the others' now (each player once). Those whose room
    // hears nothing are given what there is after a while.
    TNowPlaying *own = m_rooms->Default().Player();
    for (TNowPlaying *player : m_rooms->Mirrors()) {
        player->Reset();
        if (player != own) {
            player->AskAboutPlayer();
            player->ToPlayer(" power ?"_ba);
        }
    }
    m_releaseTimer.start();
}

void TBridge::SlimClientSocketDisconnected()
{
    m_link->MarkDown();
    m_releaseTimer.stop();
    for (TRoom *room : m_rooms->All())
        room->Transport().StopSeeking();
    // What plays is not known any more: forgotten, without a line sent.
    m_statuses->Clear();
    m_favouriteWatch.clear();
    for (TNowPlaying *player : m_rooms->Mirrors()) {
        player->LinkDown();
        player->Display().ForgetTrack();
    }
    if (m_covers)
        m_covers->LinkDown();
    emit LinkChanged(false);
    // The next attempt is armed before the panels are told: the panel
    // service's wait for them to leave runs the event loop, and an attempt
    // that succeeds inside it brings the service back at once.
    ScheduleReconnect();
    m_panel->StopService();
}

void TBridge::ReadSocketTimer()
{
    m_link->TakeLines();
}

void TBridge::SendCommand(const QByteArray &line)
{
    m_link->Send(line);
}

void TBridge::Login()
{
    // The options come first; without them, what was typed in the boxes.
    const QByteArray user = !m_options.UserName.isEmpty() ? m_options.UserName : m_typedUser;
    QByteArray password = m_options.Password;
    if (password.isEmpty())
        password = m_settings.Password;
    if (password.isEmpty())
        password = m_typedPassword;
    if (user.isEmpty() || password.isEmpty())
        return;
    m_link->SendLogin(user, password);
}

void TBridge::Delay(double seconds, const std::function<bool()> &until)
{
    m_link->Delay(seconds, until);
}

// ---- reply routing ----

void TBridge::HandleResponse(const QByteArray &line)
{
    QByteArray rest = line;
    QByteArray token = NextToken(rest);

    // A player that came, went or was renamed.
    m_listing->HandleNotice(token, rest);

    if (token == "player") {
        m_listing->HandleReply(rest, token);
    } else if (TNowPlaying *player = m_rooms->Mirror(token)) {
        // Power, sleep and groups first; then the mirror of this player, once
        // for all the rooms that show it, and the players of its group that
        // follow it. The routing goes on with the words as the mirror left them.
        const QByteArray id = token;
        const QByteArray whole = rest;
        m_statuses->HandleLine(id, whole);
        if (whole.startsWith("playlist newsong ") || whole.startsWith("playlist open ")
                || whole.startsWith("playlist cant_open "))
            m_favouriteWatch.erase(id); // it started, or the server said why not
        player->HandleLine(rest, token);
        PassToFollowers(id, whole);
    } else if (token == "favorites") {
        HandleFavourites(rest);
    } else if (token == "syncgroups" || (token.isEmpty() && rest == "syncgroups")) {
        m_statuses->HandleSyncGroups(token.isEmpty() ? QByteArray() : rest);
    } else if (!token.isEmpty() && m_listing->Players().Find(token)) {
        // A player no room shows: only what concerns the rooms that may
        // group with it or switch it.
        m_statuses->HandleLine(token, rest);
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

void TBridge::HandleInfo(QByteArray &rest, QByteArray &token)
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

void TBridge::HandlePlaylists(QByteArray &rest, QByteArray &token)
{
    const QByteArray &filter = Browse().FilterTag();
    if (rest.startsWith("0 0")) {
        ApplyFetch(PlaylistsKind, m_catalogue->CountReply(PlaylistsKind, rest, filter));
        return;
    }
    QByteArray words = rest;
    if (NextToken(words) == "tracks") {
        token = "tracks"_ba;
        rest = words;
        TBrowseMenu *menu = m_rooms->ForSongReply(PlaylistTracksKind, rest);
        if (menu)
            ApplySongFetch(menu, PlaylistTracksKind,
                    menu->SongReply(PlaylistTracksKind, rest, rest.startsWith("0 0")));
        return;
    }
    ApplyFetch(PlaylistsKind, m_catalogue->PageReply(PlaylistsKind, rest, filter));
}

void TBridge::HandleSongs(QByteArray &rest)
{
    TBrowseMenu *menu = m_rooms->ForSongReply(SongsKind, rest);
    if (menu)
        ApplySongFetch(menu, SongsKind, menu->SongReply(SongsKind, rest, rest.startsWith("0 0 ")));
}

void TBridge::ApplyFetch(const TLibraryKind &kind, const TFetchStep &step)
{
    // A list every panel shares: shown wherever it is being browsed.
    for (const QByteArray &line : step.Log)
        AddLog(line);
    for (TBrowseMenu *menu : m_rooms->Menus())
        menu->Fetched(kind, step);
    for (const QByteArray &request : step.Requests)
        SendCommand(request);
}

void TBridge::ApplySongFetch(TBrowseMenu *menu, const TLibraryKind &kind, const TFetchStep &step)
{
    for (const QByteArray &line : step.Log)
        AddLog(line);
    menu->Fetched(kind, step);
    // Through the menu, so that the answers come back to it.
    for (const QByteArray &request : step.Requests)
        menu->Request(request);
}

// ---- players ----

const TPlayers &TBridge::Players() const
{
    return m_listing->Players();
}

void TBridge::SelectListed(const QByteArray &id)
{
    // Told before the selection's wait: the window shows the player now.
    m_playerId = id;
    emit DefaultPlayerChosen(id);
    ChooseDefaultPlayer(id);
}

void TBridge::ChooseDefaultPlayer(const QByteArray &playerId)
{
    m_playerId = playerId;
    m_rooms->SetDefaultPlayer(m_playerId);
    SelectPlayer();
}

void TBridge::SelectPlayer()
{
    TNowPlaying &player = *m_rooms->Default().Player();
    for (const char *suffix : { " listen 1", " mixer muting 0", " mode ?", " mixer volume ?",
                 " playlist shuffle ?", " playlist repeat ?", " title ?", " artist ?", " album ?",
                 " duration ?", " playlist index ?", " mode ?", " remote ?", " time ?" })
        player.ToPlayer(QByteArray(suffix));
    player.AwaitFresh();
    // Off, the room says so.
    player.ToPlayer(" power ?"_ba);
    // A single player's name is not listed: asked here, for what the panels
    // and the log say of it ("Kitchen is off").
    const TPlayer *listed = m_listing->Players().Find(player.PlayerId());
    if (!m_listing->NamesAsked() && listed && listed->Name.isEmpty())
        SendCommand("player name "_ba + player.PlayerId() + " ?"_ba);

    Delay(m_settings.SelectionPauseSeconds);
    if (m_link->Quitting())
        return;

    SendCommand("playlists 0 0"_ba);
    SendCommand("info total artists ?"_ba);
    SendCommand("info total albums ?"_ba);
    SendCommand("info total genres ?"_ba);
    // Whether the top menu offers favourites, and (with more than one player)
    // which players play together.
    AskFavourites();
    if (m_listing->Players().Count() > 1)
        m_statuses->AskGroups();
    ShowTopMenu();
}

void TBridge::NotePlayersChanged()
{
    emit PlayersChanged();
    // A player that comes or goes may leave a group.
    if (m_link->IsUp() && m_listing->Players().Count() > 1)
        m_statuses->AskGroups();
    RefreshMenus();
    // Panels bound to a player that has just appeared go to its room.
    for (TPanelConnection *panel : m_rooms->PanelsIn(m_rooms->Default())) {
        if (TDisplayGroup *room = RoomFor(panel->PeerAddress())) {
            for (TRoom *candidate : m_rooms->All()) {
                if (&candidate->Display() == room)
                    m_rooms->MovePanel(panel, *candidate);
            }
        }
    }
}

TDisplayGroup *TBridge::RoomFor(const QByteArray &peer)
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

void TBridge::ChoosePlayer(TPanelConnection *panel, qint32 index)
{
    const TPlayers &players = m_listing->Players();
    if (!panel || index < 0 || index >= players.Count())
        return;
    const TPlayer player = players.At(index);
    const QByteArray peer = panel->PeerAddress();
    TRoom &room = m_rooms->Open(player.Id);
    m_rooms->MovePanel(panel, room);
    AddLog("Panel "_ba + peer + " is now in the room of "_ba + players.ShownName(player.Id));
    const QString problem = m_bindings->Bind(peer, player.Id, player.Text);
    if (!problem.isEmpty())
        AddLog(problem.toLocal8Bit());
    // Its own menu starts at the top of its new room.
    TBrowseMenu &menu = m_rooms->MenuOf(panel);
    if (menu.MenuState() != TMenuState::Top)
        menu.ShowTopMenu();
}

void TBridge::PlayerOff(const QByteArray &id, const QByteArray &name)
{
    TNowPlaying *player = m_rooms->Mirror(id);
    if (!player)
        return;
    for (TRoom *room : m_rooms->RoomsOf(player))
        room->Transport().StopSeeking();
    player->ShowPlayerOff(name);
    if (m_covers)
        m_covers->PlayerOff(player);
}

void TBridge::PlayerBack(const QByteArray &id)
{
    if (TNowPlaying *player = m_rooms->Mirror(id)) {
        player->AskAboutPlayer();
        player->ToPlayer(" power ?"_ba);
    }
}

void TBridge::PlayerForgottenByServer(const QByteArray &id)
{
    emit PlayerForgotten(id);
    m_rooms->Close(id);
    // The default room follows another player when it followed this one.
    const TPlayers &players = m_listing->Players();
    if (m_rooms->Default().PlayerId() == id && players.Count() > 0)
        SelectListed(players.At(0).Id);
}

// ---- panels ----

void TBridge::PanelArrived(TPanelConnection *panel)
{
    m_rooms->PanelArrived(panel);
    AddLog("Panel connected: "_ba + panel->PeerAddress() + " ("_ba
            + QByteArray::number(m_panel->ClientCount()) + " connected)"_ba);
    emit PanelCountChanged(m_panel->ClientCount());
    // Its greeting carried the last position heard, which may be long ago:
    // ask, so that every panel's clock agrees.
    TNowPlaying *player = RoomOf(panel).Player();
    if (m_link->IsPolling() && player && player->Display().PlayState() == TDisplayState::Playing)
        player->AskElapsed();
}

void TBridge::PanelLeft(TPanelConnection *panel)
{
    // A panel that goes while holding fast-forward never releases it.
    RoomOf(panel).Transport().StopSeeking();
    m_rooms->PanelLeft(panel);
    AddLog("Panel disconnected: "_ba + panel->PeerAddress() + " ("_ba
            + QByteArray::number(m_panel->ClientCount()) + " connected)"_ba);
    emit PanelCountChanged(m_panel->ClientCount());
}

TRoom &TBridge::RoomOf(TPanelConnection *panel)
{
    return m_rooms->RoomOf(panel);
}

const TDisplayState &TBridge::Display() const
{
    const QList<TPanelConnection *> panels = m_rooms->PanelsIn(m_rooms->Default());
    if (!panels.isEmpty())
        return *panels.last()->Display();
    return m_rooms->Default().Display();
}

const TBrowseMenu &TBridge::Browse() const
{
    return m_rooms->DefaultMenu();
}

const TTransport &TBridge::Transport() const
{
    return m_rooms->Default().Transport();
}

// ---- panel events, each in the room of its panel ----

void TBridge::PlayPause(TPanelConnection *panel)
{
    RoomOf(panel).Transport().PlayPause();
}

void TBridge::StopPlayback(TPanelConnection *panel)
{
    RoomOf(panel).Transport().StopPlayback();
}

void TBridge::NextTrack(TPanelConnection *panel)
{
    RoomOf(panel).Transport().NextTrack();
}

void TBridge::PrevTrack(TPanelConnection *panel)
{
    RoomOf(panel).Transport().PrevTrack();
}

void TBridge::FastForwardPress(TPanelConnection *panel)
{
    RoomOf(panel).Transport().FastForwardPress();
}

void TBridge::FastForwardRelease(TPanelConnection *panel)
{
    RoomOf(panel).Transport().FastForwardRelease();
}

void TBridge::RewindPress(TPanelConnection *panel)
{
    RoomOf(panel).Transport().RewindPress();
}

void TBridge::RewindRelease(TPanelConnection *panel)
{
    RoomOf(panel).Transport().RewindRelease();
}

void TBridge::RepeatChanged(TPanelConnection *panel, qint32 mode)
{
    TRoom &room = RoomOf(panel);
    room.Player()->RepeatSetIn(&room.Display(), mode);
    room.Transport().RepeatChanged(mode);
}

void TBridge::ShuffleChanged(TPanelConnection *panel, qint32 mode)
{
    TRoom &room = RoomOf(panel);
    room.Player()->ShuffleSetIn(&room.Display(), mode);
    room.Transport().ShuffleChanged(mode);
}

void TBridge::VolumeChanged(TPanelConnection *panel, qint32 level)
{
    TRoom &room = RoomOf(panel);
    room.Player()->VolumeSetIn(&room.Display(), level);
    room.Transport().VolumeChanged(level);
}

void TBridge::MenuSelect(TPanelConnection *panel, qint32 k)
{
    m_rooms->MenuOf(panel).Select(k);
}

void TBridge::MenuBack(TPanelConnection *panel)
{
    m_rooms->MenuOf(panel).Back();
}

void TBridge::ShowTopMenu()
{
    m_rooms->ShowTopMenu(m_rooms->Default());
}

// ---- power, sleep, groups, favourites ----

void TBridge::RefreshMenus()
{
    // A players' list, a top menu or a room's list on show follows, on each
    // panel; the rooms keep their top menu for the panels that come later.
    for (TRoom *room : m_rooms->All()) {
        if (room->Browse().MenuState() == TMenuState::Top)
            room->KeepTopMenu();
        else
            room->Browse().PlayersChanged();
        for (TPanelConnection *panel : m_rooms->PanelsIn(*room))
            m_rooms->MenuOf(panel).PlayersChanged();
    }
}

void TBridge::PowerChanged(const QByteArray &id, bool on)
{
    if (TNowPlaying *player = m_rooms->Mirror(id)) {
        if (on) {
            // Back on: what it holds comes with the answers.
            player->AskAboutPlayer();
        } else {
            for (TRoom *room : m_rooms->RoomsOf(player))
                room->Transport().StopSeeking();
            player->ShowPlayerOff(m_listing->Players().ShownName(id));
        }
    }
    RefreshMenus();
}

void TBridge::GroupsChanged()
{
    // A player that has joined a group shows the group's track: asked again.
    // (The track changes of the group come with its master's id only; they
    // are passed on to the others as they come.)
    for (const QList<QByteArray> &group : m_statuses->Groups()) {
        for (const QByteArray &member : group.mid(1)) {
            if (TNowPlaying *player = m_rooms->Mirror(member))
                player->AskAboutPlayer();
        }
    }
    QStringList shown;
    for (const QList<QByteArray> &group : m_statuses->Groups()) {
        QByteArrayList names;
        for (const QByteArray &member : group)
            names.append(m_listing->Players().ShownName(member));
        shown.append(QString::fromLatin1(names.join(" + ")));
    }
    AddLog(shown.isEmpty() ? "No players play in a group"_ba
                           : "Players playing together: "_ba + shown.join(u", "_s).toLatin1());
    RefreshMenus();
}

void TBridge::PassToFollowers(const QByteArray &master, const QByteArray &rest)
{
    // Only what the group plays: its track changes, play, pause and stop. A
    // player's volume, power and sleep stay its own.
    const bool groupLine = rest.startsWith("playlist ") || rest == "play" || rest == "stop"
            || rest == "pause" || rest.startsWith("pause ");
    if (!groupLine)
        return;
    for (const QByteArray &follower : m_statuses->FollowersOf(master)) {
        // A member that has left the network or is switched off plays
        // nothing, whatever its group does: its panels keep saying so.
        const TPlayer *known = m_listing->Players().Find(follower);
        if ((known && !known->Connected) || m_statuses->IsOff(follower))
            continue;
        if (TNowPlaying *player = m_rooms->Mirror(follower)) {
            QByteArray words = rest;
            QByteArray token = follower;
            player->HandleLine(words, token);
        }
    }
}

QList<QByteArray> TBridge::PlayerNamesWithGroups() const
{
    // A player of a group shows the others with it: "Kitchen + Lounge".
    const TPlayers &players = m_listing->Players();
    QList<QByteArray> names = players.Names();
    for (int i = 0; i < players.Count(); ++i) {
        const QByteArray id = players.At(i).Id;
        for (const QByteArray &member : m_statuses->GroupOf(id)) {
            if (member != id)
                names[i] += " + "_ba + players.ShownName(member);
        }
    }
    return names;
}

QList<TRoomAction> TBridge::RoomActions(TRoom &room) const
{
    const QByteArray id = room.PlayerId();
    QList<TRoomAction> actions;
    if (id.isEmpty())
        return actions;
    const bool off = m_statuses->IsOff(id);
    actions.append(
            { off ? "Power on"_ba : "Power off"_ba, id + (off ? " power 1"_ba : " power 0"_ba) });
    if (!off) {
        const double left = m_statuses->SleepLeft(id);
        if (left > 0) {
            // Tapping it asks how long is left.
            const qint64 minutes = qMax<qint64>(1, qint64(std::ceil(left / 60.0)));
            actions.append({ "Sleeping in "_ba + QByteArray::number(minutes) + " min"_ba, {} });
            actions.append({ "Sleep off"_ba, id + " sleep 0"_ba });
        }
        for (const int minutes : { 15, 30, 60, 90 })
            actions.append({ "Sleep in "_ba + QByteArray::number(minutes) + " min"_ba,
                    id + " sleep "_ba + QByteArray::number(minutes * 60) });
    }
    // Groups: the players that are on the network and not in ours. The room
    // joins the other one's music: "X sync Y" puts Y in X's group, which
    // plays what X plays.
    const TPlayers &players = m_listing->Players();
    const QList<QByteArray> group = m_statuses->GroupOf(id);
    if (!group.isEmpty())
        actions.append({ "Leave the group"_ba, id + " sync -"_ba });
    for (int i = 0; i < players.Count(); ++i) {
        const TPlayer &other = players.At(i);
        if (other.Id == id || !other.Connected || group.contains(other.Id))
            continue;
        actions.append(
                { "Group with "_ba + players.ShownName(other.Id), other.Id + " sync "_ba + id });
    }
    return actions;
}

void TBridge::RoomOpened(TRoom &room)
{
    // The entries' state as the server has it now.
    const QByteArray id = room.PlayerId();
    if (id.isEmpty())
        return;
    SendCommand(id + " power ?"_ba);
    SendCommand(id + " sleep ?"_ba);
    if (m_listing->Players().Count() > 1)
        m_statuses->AskGroups();
}

void TBridge::AskFavourites()
{
    // Only the count matters here (the panels fetch what they open).
    SendCommand(FavouritesRequest({}, 0, 1));
}

void TBridge::HandleFavourites(QByteArray &rest)
{
    QByteArray token = NextToken(rest);
    if (token.isEmpty() && rest == "changed") {
        // Edited by some controller: asked again, where it is shown too.
        AskFavourites();
        for (TBrowseMenu *menu : m_rooms->Menus())
            menu->FavouritesChanged();
        return;
    }
    if (token != "items")
        return;
    if (TBrowseMenu *menu = m_rooms->ForFavouritesReply(rest)) {
        const bool top = menu->Favourites().AtTop();
        const QByteArray name = menu->Favourites().Name();
        if (menu->FavouritesReply(rest)) {
            AddLog(top ? "The server has no favourites now: the panel goes back to the top menu"_ba
                       : "The favourites folder "_ba
                                    + (name.isEmpty() ? QByteArray() : '"' + name + "\" "_ba)
                                    + "is empty or has gone: the panel goes up a level"_ba);
        }
        return;
    }
    // Our own question: whether there are any, at the top level.
    const TFavouritesPage page = ParseFavouritesPage(rest);
    if (!page.Path.isEmpty() || page.Count < 0)
        return;
    const bool had = m_favourites > 0;
    m_favourites = page.Count;
    if (had != (m_favourites > 0))
        RefreshMenus();
}

void TBridge::WatchFavourite(TRoom &room, const QByteArray &name)
{
    // A favourite whose file has gone is queued but never opened: the server
    // says nothing more. What does not start within a few seconds is said so.
    const QByteArray id = room.PlayerId();
    const quint64 watch = ++m_favouriteWatch[id];
    QTimer::singleShot(FavouriteStartMs, this, [this, id, name, watch] {
        const auto found = m_favouriteWatch.find(id);
        if (found == m_favouriteWatch.end() || found->second != watch)
            return;
        m_favouriteWatch.erase(found);
        AddLog("The favourite \""_ba + name + "\" did not start on "_ba
                + m_listing->Players().ShownName(id)
                + ": the server queued it but did not open it (is its file or stream gone?)"_ba);
        if (TNowPlaying *player = m_rooms->Mirror(id)) {
            player->Display().SetPlayState(TDisplayState::Stopped);
            player->Display().SetElapsed(0);
            player->Display().SetDuration(0);
            player->Display().SetArtist({});
            player->Display().SetAlbum({});
            player->Display().SetTitle("Cannot play "_ba + name);
        }
    });
}
