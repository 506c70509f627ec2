#include "bridge/Transport.h"

#include "bridge/NowPlaying.h"
#include "panel/DisplayState.h"

using namespace Qt::StringLiterals;

TTransport::TTransport(TNowPlaying *player, TSinks sinks, int seekIntervalMs, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_sinks(std::move(sinks))
{
    SeekTimer.setInterval(seekIntervalMs);
    connect(&SeekTimer, &QTimer::timeout, this, &TTransport::SeekTimerTimer);
}

void TTransport::SetPlayer(TNowPlaying *player)
{
    if (player == m_player)
        return;
    StopSeeking();
    m_player = player;
}

void TTransport::Send(const QByteArray &suffix) const
{
    m_sinks.ToPlayer(suffix);
}

void TTransport::PlayPause()
{
    m_paused = !m_paused;
    Send(m_paused ? " pause"_ba : " play"_ba);
}

void TTransport::StopPlayback()
{
    Send(" stop"_ba);
}

void TTransport::NextTrack()
{
    Send(" playlist index +1"_ba);
}

void TTransport::PrevTrack()
{
    Send(" playlist index -1"_ba);
}

void TTransport::FastForwardPress()
{
    if (m_player->Live())
        return; // nothing to seek in: a seek would restart the station
    Send(" rate 4"_ba);
    m_rateChanged = true;
    m_seekStep = SeekStepSeconds;
    m_player->AskElapsed();
    SeekTimer.start();
}

void TTransport::FastForwardRelease()
{
    StopSeeking();
    if (!EndRate())
        return;
    Send(" rate 1"_ba);
    m_player->AskElapsed();
}

void TTransport::RewindPress()
{
    if (m_player->Live())
        return;
    Send(" rate -4"_ba);
    m_rateChanged = true;
    m_seekStep = -SeekStepSeconds;
    m_player->AskElapsed();
    SeekTimer.start();
}

void TTransport::RewindRelease()
{
    StopSeeking();
    if (!EndRate())
        return;
    Send(" rate 1"_ba);
    m_player->AskElapsed();
}

void TTransport::SeekTimerTimer()
{
    if (m_seekStep == 0 || !m_sinks.LinkUp()) {
        StopSeeking();
        return;
    }
    // Each step starts from a reported position: after a step, a seek or a
    // track change the next one waits for the player's answer.
    if (!m_player->PositionKnown())
        return;
    // Without a length the server cannot seek: it starts the track (or the
    // stream) again instead.
    if (m_player->NoLength())
        return;
    // A seek that leaves about ten seconds or less makes the server move on to
    // the next track (the player's buffer): fast-forward stops well short of
    // that, counting the time since the position was reported.
    if (m_seekStep > 0) {
        const qint64 target = m_player->PositionMs() + qint64(m_seekStep) * 1000;
        if (m_player->Display().Duration() <= 0
                || target > qint64(m_player->Display().Duration()) - SeekEndMarginMs)
            return;
    }
    Send(" time "_ba + (m_seekStep > 0 ? "+"_ba : "-"_ba) + QByteArray::number(qAbs(m_seekStep)));
    m_player->ForgetPosition();
}

void TTransport::StopSeeking()
{
    SeekTimer.stop();
    m_seekStep = 0;
}

bool TTransport::EndRate()
{
    // A press on a live stream changed nothing, so its release changes
    // nothing either.
    const bool changed = m_rateChanged;
    m_rateChanged = false;
    return changed || !m_player->Live();
}

void TTransport::RepeatChanged(qint32 mode)
{
    Send(" playlist repeat "_ba + QByteArray::number(mode));
}

void TTransport::ShuffleChanged(qint32 mode)
{
    Send(" playlist shuffle "_ba + QByteArray::number(mode));
}

void TTransport::VolumeChanged(qint32 level)
{
    Send(" mixer volume "_ba + QByteArray::number(level));
}
