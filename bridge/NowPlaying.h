#pragma once

#include <functional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class TDisplayState;

// The mirror of one player on the panels: its notifications and the answers to
// the bridge's queries turned into the display state. A change of track is
// shown once it is heard ("playlist newsong"), and asked about once; the lines
// that come around it (a "playlist stop" with every jump, two "playlist open"
// with every jump, seek and track pre-buffered) show nothing that the player
// does not do. It also keeps the player's position as last reported.
class TNowPlaying : public QObject
{
    Q_OBJECT
public:
    struct TEvents
    {
        // A query to the player: the player id and a blank go in front.
        std::function<void(const QByteArray &suffix)> AskPlayer;
        // The value of a "playlist index" notification, for the highlight.
        std::function<void(const QByteArray &value)> OnPlaylistIndex;
        // The answers to a whole round of queries are in (AwaitFresh).
        std::function<void()> OnFresh;
    };

    // stopCheckMs: after a "playlist stop", how long a change of track may take
    // before the stop is taken as real.
    explicit TNowPlaying(TDisplayState &display, int stopCheckMs = 1000, QObject *parent = nullptr);

    void SetEvents(TEvents events);

    // One line of this player: rest is the line after its player id. The
    // routing goes on with the token as this left it. A number that does not
    // read throws TParseError.
    void HandleLine(QByteArray &rest, QByteArray &token);

    // A new player is followed: its first track is asked about in full.
    void Reset();
    // The link went down: nothing more to ask.
    void LinkDown();

    // Asks where the player is; the position counts as unknown till then.
    void AskElapsed();
    // A whole round of queries ending in " time ?" was sent: OnFresh comes
    // with the answer to the last one (the server answers in order).
    void AwaitFresh() { m_awaitingFresh = true; }
    // The position is known: reported since the last seek or change of track.
    bool PositionKnown() const { return m_positionKnown; }
    // The position now: as reported, plus the time since while playing.
    qint64 PositionMs() const;
    // A seek was asked for: the position is unknown until reported.
    void ForgetPosition() { m_positionKnown = false; }

private:
    void HandlePlaylistLine(QByteArray &rest, QByteArray &token);
    void NewSong(const QByteArray &key);
    void Ask(const QByteArray &suffix) const;
    void StopCheckTimerTimer();

    TDisplayState &m_display;
    TEvents m_events;
    QTimer m_stopCheckTimer; // a "playlist stop" not followed by a new song
    QByteArray m_lastNewsong; // title and index of the last "playlist newsong"
    bool m_positionKnown = false;
    bool m_awaitingFresh = false;
    qint64 m_positionMs = 0; // as reported, to the millisecond
    QElapsedTimer m_positionAge; // since it was reported
};
