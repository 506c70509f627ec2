// Panel transport buttons, repeat, shuffle and volume, each turned into one
// command line for the current player.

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

void TMainForm::FastForwardPress()
{
    SendCommand(PlayerId + " rate 4"_ba);
}

void TMainForm::FastForwardRelease()
{
    SendCommand(PlayerId + " rate 1"_ba);
}

void TMainForm::RewindPress()
{
    SendCommand(PlayerId + " rate -4"_ba);
}

void TMainForm::RewindRelease()
{
    SendCommand(PlayerId + " rate 1"_ba);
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
