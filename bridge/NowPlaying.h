#pragma once

#include <functional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "panel/DisplayGroup.h"

// The mirror of one player: its notifications and the answers to the bridge's
// queries turned into the player's display, which every room that shows the
// player follows (its members), and so every panel of those rooms. There is
// one mirror per player, however many rooms show it: each query goes out once.
// A change of track is shown once it is heard ("playlist newsong"), and asked
// about once; the lines that come around it (a "playlist stop" with every
// jump, two "playlist open" with every jump, seek and track pre-buffered) show
// nothing that the player does not do. It also keeps the player's position as
// last reported. A stream (a URL that is not a file) shows its own title, the
// server's "current_title", and follows the titles a live station announces;
// a stream without a length (a live station) shows no position.
class TNowPlaying : public QObject
{
    Q_OBJECT
public:
    // stopCheckMs: after a "playlist stop", how long a change of track may take
    // before the stop is taken as real.
    explicit TNowPlaying(
            const QByteArray &playerId, int stopCheckMs = 1000, QObject *parent = nullptr);

    const QByteArray &PlayerId() const { return m_playerId; }
    // What the player plays, as the rooms that show it take it.
    TDisplayGroup &Display() { return m_display; }
    const TDisplayGroup &Display() const { return m_display; }

    // A command to the player: its id goes in front (the Query signal).
    void ToPlayer(const QByteArray &suffix);
    // Subscribes to the player and asks for everything the panels show.
    void AskAboutPlayer();
    // The player has gone off: stopped, and its name says so.
    void ShowPlayerOff(const QByteArray &name);

    // One line of this player: rest is the line after its player id. The
    // routing goes on with the token as this left it. A number that does not
    // read throws TParseError.
    void HandleLine(QByteArray &rest, QByteArray &token);
    // A panel of the room shown has set the volume, repeat or shuffle on its
    // own (its room shows it already): the player's other rooms show it too.
    void VolumeSetIn(const TDisplayState *room, qint32 level);
    void RepeatSetIn(const TDisplayState *room, qint32 mode);
    void ShuffleSetIn(const TDisplayState *room, qint32 mode);

    // A new player is followed: its first track is asked about in full.
    void Reset();
    // The link went down: nothing more to ask.
    void LinkDown();

    // Asks where the player is; the position counts as unknown till then.
    void AskElapsed();
    // A whole round of queries ending in " time ?" was sent: Fresh comes with
    // the answer to the last one (the server answers in order).
    void AwaitFresh() { m_awaitingFresh = true; }
    // The position is known: reported since the last seek or change of track.
    bool PositionKnown() const { return m_positionKnown; }
    // The position now: as reported, plus the time since while playing.
    qint64 PositionMs() const;
    // A seek was asked for: the position is unknown until reported.
    void ForgetPosition() { m_positionKnown = false; }

    // The player plays a stream: its URL is not a file's.
    bool Remote() const { return m_remote; }
    // A stream without a length, such as a live station: the server cannot
    // seek in it (a seek restarts it), and it has no position to show.
    bool Live() const { return m_remote && m_display.Duration() <= 0; }
    // The server has said that the song has no length: it cannot seek in
    // it, and a seek starts it again.
    bool NoLength() const { return m_lengthTold && m_display.Duration() <= 0; }

signals:
    // A line for the server: a query or a command to the player.
    void Query(const QByteArray &line);
    // The value of a "playlist index" notification, for the highlight.
    void PlaylistIndex(const QByteArray &value);
    // The answers to a whole round of queries are in (AwaitFresh).
    void Fresh();
    // A line for the activity log (a stream that cannot be played).
    void Logged(const QByteArray &message);
    // Another track is heard ("playlist newsong"); its texts are asked for.
    void TrackChanged();

private:
    void HandlePlaylistLine(QByteArray &rest, QByteArray &token);
    void NewSong(const QByteArray &key);
    void StreamTitle(const QByteArray &escaped);
    void ShowCurrentTitle(const QByteArray &escaped);
    void CannotOpen(const QByteArray &rest);
    void SetRemote(bool remote);
    void HideLivePosition();
    void Ask(const QByteArray &suffix);
    void StopCheckTimerTimer();
    // Runs op on the rooms that show the player, but room.
    template <typename Op>
    void OtherRooms(const TDisplayState *room, Op op);

    QByteArray m_playerId;
    TDisplayGroup m_display;
    bool m_showsOff = false; // the title says the player is off
    QTimer m_stopCheckTimer; // a "playlist stop" not followed by a new song
    QByteArray m_lastNewsong; // title and index of the last "playlist newsong"
    QByteArray m_openedUrl; // of the last "playlist open", escaped
    QByteArray m_newsongUrl; // m_openedUrl when the last new song was heard
    bool m_remote = false; // the song heard is a stream
    bool m_trackHeard = false; // a new song heard since the last stop or jump
    bool m_lengthTold = false; // a "duration" answer came
    bool m_positionKnown = false;
    bool m_awaitingFresh = false;
    qint64 m_positionMs = 0; // as reported, to the millisecond
    QElapsedTimer m_positionAge; // since it was reported
};
