#include "bridge/Room.h"

#include "bridge/NowPlaying.h"
#include "bridge/Transport.h"
#include "panel/DisplayState.h"

using namespace Qt::StringLiterals;

TRoom::TRoom(TDisplayState &display, const TCatalogue &catalogue, const QByteArray &playerId,
        const TRoomSinks &sinks, const TRoomSettings &settings, QObject *parent)
    : QObject(parent)
    , m_display(display)
    , m_playerId(playerId)
    , m_sinks(sinks)
{
    m_nowPlaying = std::make_unique<TNowPlaying>(display, settings.StopCheckMs);
    m_browse = std::make_unique<TBrowseMenu>(display, catalogue,
            TBrowseMenu::TSinks{ .Send = m_sinks.Send,
                    .PlayerId =
                            [this] {
                                return m_playerId;
                            },
                    .PlayerNames = m_sinks.PlayerNames,
                    .PlayerIndex = m_sinks.PlayerIndex,
                    .ChoosePlayer = m_sinks.ChoosePlayer });
    m_nowPlaying->SetEvents({
            .AskPlayer =
                    [this](const QByteArray &suffix) {
                        ToPlayer(suffix);
                    },
            .OnPlaylistIndex =
                    [this](const QByteArray &value) {
                        m_browse->PlayingIndex(value);
                    },
            .OnFresh =
                    [this] {
                        if (m_sinks.StateFresh)
                            m_sinks.StateFresh();
                    },
    });
    m_transport = std::make_unique<TTransport>(display, *m_nowPlaying,
            TTransport::TSinks{ .ToPlayer =
                                        [this](const QByteArray &suffix) {
                                            ToPlayer(suffix);
                                        },
                    .LinkUp = m_sinks.LinkUp },
            settings.SeekIntervalMs);
}

TRoom::~TRoom() = default;

void TRoom::SetPlayerId(const QByteArray &playerId)
{
    m_playerId = playerId;
    m_nowPlaying->Reset();
}

void TRoom::ToPlayer(const QByteArray &suffix)
{
    m_sinks.Send(m_playerId + suffix);
}

void TRoom::AskAboutPlayer()
{
    m_nowPlaying->Reset();
    if (m_showsOff) {
        // Back: "is off" goes; what the player holds comes with the answers.
        m_showsOff = false;
        m_display.SetTitle({});
    }
    for (const char *suffix : { " listen 1", " mode ?", " mixer volume ?", " playlist shuffle ?",
                 " playlist repeat ?", " title ?", " artist ?", " album ?", " duration ?",
                 " playlist index ?", " time ?" })
        ToPlayer(QByteArray(suffix));
    m_nowPlaying->AwaitFresh();
}

void TRoom::LinkDown()
{
    m_nowPlaying->LinkDown();
    m_transport->StopSeeking();
    m_display.ForgetTrack();
}

void TRoom::ShowPlayerOff(const QByteArray &name)
{
    m_transport->StopSeeking();
    m_nowPlaying->LinkDown();
    m_display.SetPlayState(TDisplayState::Stopped);
    m_display.SetElapsed(0);
    m_display.SetArtist({});
    m_display.SetAlbum({});
    m_display.SetTitle(name + " is off"_ba);
    m_showsOff = true;
}
