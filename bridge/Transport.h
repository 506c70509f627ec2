#pragma once

#include <functional>

#include <QByteArray>
#include <QObject>
#include <QTimer>

class TNowPlaying;

// The panel's transport buttons, repeat, shuffle and volume, each turned into
// one command line for the player. Fast-forward and rewind are held: the
// server acknowledges a rate of 4 or -4 but plays on at normal speed, so while
// the button is held the bridge also steps through the track with relative
// seeks; the release stops the steps before the rate goes back to 1. There is
// nothing to step through in a song the server gives no length: on a live
// stream neither button sends anything.
class TTransport : public QObject
{
    Q_OBJECT
public:
    static constexpr int SeekStepSeconds = 5; // one step while FF or FR is held ...
    static constexpr int DefaultSeekIntervalMs = 500; // ... this often, ...
    static constexpr int SeekEndMarginMs = 12000; // ... never closer to a track's end

    struct TSinks
    {
        // A command to the player: the player id goes in front.
        std::function<void(const QByteArray &suffix)> ToPlayer;
        // The link to the server is up.
        std::function<bool()> LinkUp;
    };

    // player: the mirror of the player the buttons drive, for its position
    // and the track's length.
    TTransport(TNowPlaying *player, TSinks sinks, int seekIntervalMs = DefaultSeekIntervalMs,
            QObject *parent = nullptr);
    // The buttons drive another player; a fast-forward held ends.
    void SetPlayer(TNowPlaying *player);

    void PlayPause();
    void StopPlayback();
    void NextTrack();
    void PrevTrack();
    void FastForwardPress();
    void FastForwardRelease();
    void RewindPress();
    void RewindRelease();
    void RepeatChanged(qint32 mode);
    void ShuffleChanged(qint32 mode);
    void VolumeChanged(qint32 level);
    // A panel that goes while holding fast-forward never releases it; nor does
    // one whose link went down.
    void StopSeeking();

    // Alternates from the first press; it records which word was sent last,
    // not the player's real state.
    bool Paused() const { return m_paused; }
    bool Seeking() const { return SeekTimer.isActive(); }

private:
    void Send(const QByteArray &suffix) const;
    void SeekTimerTimer();
    // Whether a release sets the rate back to 1.
    bool EndRate();

    TNowPlaying *m_player;
    TSinks m_sinks;
    QTimer SeekTimer; // steps through the track while FF or FR is held
    bool m_paused = false;
    int m_seekStep = 0; // seconds per step while FF (+) or FR (-) is held
    bool m_rateChanged = false; // a press sent a rate that no release has ended
};
