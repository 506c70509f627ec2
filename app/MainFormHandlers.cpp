// The hub's named methods: what the connect button, the link, the server's
// lines and the panels' events do, each handed to the home of its state.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/MainForm.h"
#include "bridge/BrowseMenu.h"
#include "bridge/Transport.h"
#include "panel/Client.h"
#include "slimlink/Catalogue.h"
#include "slimlink/NowPlaying.h"
#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

// ---- the link ----

void TMainForm::ConnectClick()
{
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
    AddLog("Connect to SlimServer"_ba);
    m_link->Open(host, port);
}

void TMainForm::ConnectTimerTimer()
{
    m_link->StopReconnect();
    AddLog("Attempt connect"_ba);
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
    Connect->setText(u"Disconnect from Slimserver"_s);
    Squeezeboxes->setEnabled(true);
    try {
        m_panel->StartService();
    } catch (const std::exception &error) {
        // What was done so far stays done.
        m_link->FailConnected("Panel service: "_ba + QByteArray(error.what()));
        return;
    }
    m_nowPlaying->Reset();
    Login();
    SendCommand("player count ?"_ba);
    m_link->ExpectFirstAnswer();
    m_link->StartPolling();
}

void TMainForm::SlimClientSocketDisconnected()
{
    m_link->MarkDown();
    m_nowPlaying->LinkDown();
    m_transport->StopSeeking();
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

void TMainForm::ToPlayer(const QByteArray &suffix)
{
    SendCommand(m_playerId + suffix);
}

// ---- reply routing ----

void TMainForm::HandleResponse(const QByteArray &line)
{
    QByteArray rest = line;
    QByteArray token = NextToken(rest);

    if (token == "player") {
        token = NextToken(rest);
        if (token == "count") {
            // A faulty reply must not keep the bridge asking for ever: no
            // home has more players than this.
            constexpr qint32 MaxPlayers = 256;
            const qint32 n = ReadInt(rest);
            if (n > MaxPlayers)
                AddLog("The server reports "_ba + QByteArray::number(n)
                       + " players: asking for the first 256"_ba);
            for (qint32 i = 0; i < qMin(n, MaxPlayers); ++i)
                SendCommand("player id "_ba + QByteArray::number(i) + " ?"_ba);
        } else if (token == "id") {
            const QByteArray id = ReplyPlayerId(rest);
            if (!id.isEmpty()) {
                const QString text = QString::fromLatin1(id);
                Squeezeboxes->addItem(text);
                Squeezeboxes->setEditText(text);
                SqueezeboxesChange();
            }
        }
    } else if (token == m_playerId) {
        m_nowPlaying->HandleLine(rest, token);
    } else if (token == "info") {
        HandleInfo(rest, token);
    } else if (token == "artists") {
        ApplyFetch(ArtistsKind, m_catalogue->PageReply(ArtistsKind, rest, m_browse->FilterTag()));
    } else if (token == "albums") {
        ApplyFetch(AlbumsKind, m_catalogue->PageReply(AlbumsKind, rest, m_browse->FilterTag()));
    } else if (token == "genres") {
        ApplyFetch(GenresKind, m_catalogue->PageReply(GenresKind, rest, m_browse->FilterTag()));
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
    const QByteArray &filter = m_browse->FilterTag();
    if (rest.startsWith("0 0")) {
        ApplyFetch(PlaylistsKind, m_catalogue->CountReply(PlaylistsKind, rest, filter));
        return;
    }
    token = NextToken(rest);
    if (token == "tracks") {
        if (rest.startsWith("0 0"))
            ApplyFetch(PlaylistTracksKind,
                       m_catalogue->CountReply(PlaylistTracksKind, rest, filter));
        else
            ApplyFetch(PlaylistTracksKind,
                       m_catalogue->PageReply(PlaylistTracksKind, rest, filter));
        return;
    }
    ApplyFetch(PlaylistsKind, m_catalogue->PageReply(PlaylistsKind, rest, filter));
}

void TMainForm::HandleSongs(QByteArray &rest)
{
    const QByteArray &filter = m_browse->FilterTag();
    if (rest.startsWith("0 0 "))
        ApplyFetch(SongsKind, m_catalogue->CountReply(SongsKind, rest, filter));
    else
        ApplyFetch(SongsKind, m_catalogue->PageReply(SongsKind, rest, filter));
}

void TMainForm::ApplyFetch(const TLibraryKind &kind, const TFetchStep &step)
{
    for (const QByteArray &line : step.Log)
        AddLog(line);
    m_browse->Fetched(kind, step);
    for (const QByteArray &request : step.Requests)
        SendCommand(request);
}

// ---- players ----

void TMainForm::SqueezeboxesChange()
{
    m_playerId = Squeezeboxes->currentText().toLatin1();
    m_nowPlaying->Reset();
    SelectPlayer();
}

void TMainForm::SelectPlayer()
{
    for (const char *suffix :
         { " listen 1", " mixer muting 0", " mode ?", " mixer volume ?", " playlist shuffle ?",
           " playlist repeat ?", " title ?", " artist ?", " album ?", " duration ?",
           " playlist index ?", " mode ?", " time ?" })
        ToPlayer(QByteArray(suffix));

    Delay(m_settings.SelectionPauseSeconds);
    if (m_link->Quitting())
        return;

    SendCommand("playlists 0 0"_ba);
    SendCommand("info total artists ?"_ba);
    SendCommand("info total albums ?"_ba);
    SendCommand("info total genres ?"_ba);
    ShowTopMenu();
}

// ---- panel events ----

void TMainForm::PlayPause()
{
    m_transport->PlayPause();
}

void TMainForm::StopPlayback()
{
    m_transport->StopPlayback();
}

void TMainForm::NextTrack()
{
    m_transport->NextTrack();
}

void TMainForm::PrevTrack()
{
    m_transport->PrevTrack();
}

void TMainForm::FastForwardPress()
{
    m_transport->FastForwardPress();
}

void TMainForm::FastForwardRelease()
{
    m_transport->FastForwardRelease();
}

void TMainForm::RewindPress()
{
    m_transport->RewindPress();
}

void TMainForm::RewindRelease()
{
    m_transport->RewindRelease();
}

void TMainForm::RepeatChanged(qint32 mode)
{
    m_transport->RepeatChanged(mode);
}

void TMainForm::ShuffleChanged(qint32 mode)
{
    m_transport->ShuffleChanged(mode);
}

void TMainForm::VolumeChanged(qint32 level)
{
    m_transport->VolumeChanged(level);
}

void TMainForm::MenuSelect(qint32 k)
{
    m_browse->Select(k);
}

void TMainForm::MenuBack()
{
    m_browse->Back();
}

void TMainForm::ShowTopMenu()
{
    m_browse->ShowTopMenu();
}
