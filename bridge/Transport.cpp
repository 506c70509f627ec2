// Panel transport buttons, repeat, shuffle and volume, each turned into one
// command line for the current player.

#include <QTimer>

#include "app/MainForm.h"
#include "panel/Client.h"

using namespace Qt::StringLiterals;

void TMainForm::PlayPause()
{
    // Alternates from the first press; it records which word was sent last,
    // not the player's real state.
    Paused = !Paused;
    SendCommand(PlayerId + (Paused ? " pause"_ba : " play"_ba));
}

void TMainForm::StopPlayback()
{
    SendCommand(PlayerId + " stop"_ba);
}

void TMainForm::NextTrack()
{
    SendCommand(PlayerId + " playlist index +1"_ba);
}

void TMainForm::PrevTrack()
{
    SendCommand(PlayerId + " playlist index -1"_ba);
}

// The server acknowledges a rate of 4 or -4 but plays on at normal speed, so
// while the button is held the bridge also steps through the track with
// relative seeks; the release stops the steps before the rate goes back to 1.

void TMainForm::FastForwardPress()
{
    SendCommand(PlayerId + " rate 4"_ba);
    m_seekStep = SeekStepSeconds;
    AskElapsed();
    SeekTimer->start();
}

void TMainForm::FastForwardRelease()
{
    StopSeeking();
    SendCommand(PlayerId + " rate 1"_ba);
    AskElapsed();
}

void TMainForm::RewindPress()
{
    SendCommand(PlayerId + " rate -4"_ba);
    m_seekStep = -SeekStepSeconds;
    AskElapsed();
    SeekTimer->start();
}

void TMainForm::RewindRelease()
{
    StopSeeking();
    SendCommand(PlayerId + " rate 1"_ba);
    AskElapsed();
}

void TMainForm::SeekTimerTimer()
{
    if (m_seekStep == 0 || !Connected) {
        StopSeeking();
        return;
    }
    // Each step starts from a reported position: after a step, a seek or a
    // track change the next one waits for the player's answer.
    if (!m_positionKnown)
        return;
    // A seek that leaves about ten seconds or less makes the server move on to
    // the next track (the player's buffer): fast-forward stops well short of
    // that, counting the time since the position was reported.
    if (m_seekStep > 0) {
        const qint64 now = m_positionMs + (Panel->PlayState == 1 ? m_positionAge.elapsed() : 0);
        const qint64 target = now + qint64(m_seekStep) * 1000;
        if (Panel->Duration <= 0 || target > qint64(Panel->Duration) - SeekEndMarginMs)
            return;
    }
    SendCommand(PlayerId + " time "_ba + (m_seekStep > 0 ? "+"_ba : "-"_ba)
                + QByteArray::number(qAbs(m_seekStep)));
    m_positionKnown = false;
}

void TMainForm::StopSeeking()
{
    SeekTimer->stop();
    m_seekStep = 0;
}

void TMainForm::RepeatChanged(qint32 mode)
{
    SendCommand(PlayerId + " playlist repeat "_ba + QByteArray::number(mode));
}

void TMainForm::ShuffleChanged(qint32 mode)
{
    SendCommand(PlayerId + " playlist shuffle "_ba + QByteArray::number(mode));
}

void TMainForm::VolumeChanged(qint32 level)
{
    SendCommand(PlayerId + " mixer volume "_ba + QByteArray::number(level));
}
