#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include "SimLibrary.h"
#include "SimTiming.h"

// One simulated player. It plays for real: its time runs with the wall clock
// (scaled by the timing's speed), the next track opens while the current one
// still plays (as the server pre-buffers) and starts when the current one ends.
// With realistic timing a seek that leaves less than the player's buffer moves
// on to the next track early, as the real server does: the next track is
// announced ("playlist newsong") and counted from 0 while the rest of the old
// one still plays, and announced again when that rest has played.
//
// Commands append the notifications they cause to a list, in the server's
// order, for the caller to send after its reply; what happens later (the
// "playlist newsong" of a started track, the next track's "playlist open", the
// change of track) comes out through Notification. Every line is complete:
// the escaped player id, a blank and the rest.
class TSimPlayer : public QObject
{
    Q_OBJECT
public:
    enum class TMode { Stop, Play, Pause };
    using TEvents = QList<QByteArray>;

    TSimPlayer(const TSimLibrary &library, const QByteArray &id, const QByteArray &name,
            TSimTiming *timing, QObject *parent = nullptr);

    QByteArray Id() const { return m_id; } // "02:00:00:00:00:01"
    QByteArray EscapedId() const { return m_escapedId; } // "02%3A00%3A00%3A00%3A00%3A01"
    QByteArray Name() const { return m_name; }
    // The player program's address, as "status" gives it ("127.0.0.1:40001").
    QByteArray IpPort() const;
    // When the playlist last changed, in seconds since the epoch ("status").
    QByteArray PlaylistTimestamp() const;
    // The escaped id, a blank and rest.
    QByteArray Line(const QByteArray &rest) const;
    // The server writes some internal values as Perl array references
    // ("ARRAY(0x55a1fdb0c118)"); listeners see a new address each time.
    static QByteArray FakeArrayRef();

    TMode Mode() const { return m_mode; }
    // "play", "pause" or "stop"; "stop" while the power is off.
    QByteArray ModeWord() const;
    // Seconds into the current track; 0 when stopped.
    double Elapsed() const;
    // The position in the play order ("playlist index ?"); 0 with an empty playlist.
    int Position() const { return m_position; }
    int TrackCount() const { return int(m_queue.size()); }
    // The song at the current position, or nullptr with an empty playlist.
    const TSimSong *CurrentSong() const;
    int Volume() const { return m_volume; }
    bool Muted() const { return m_muted; }
    // The volume as the server stores it: negative while muted.
    int StoredVolume() const { return m_muted ? -m_volume : m_volume; }
    // As "mixer volume ?" answers: the stored volume, or the text it was set
    // to ("mixer volume abc" stores "abc" until the next number).
    QByteArray VolumeText() const;
    int Repeat() const { return m_repeat; }
    int Shuffle() const { return m_shuffle; }
    bool Power() const { return m_power; }
    QByteArray Rate() const { return m_rate; }
    void SetRate(const QByteArray &rate) { m_rate = rate; }
    // Whether the player program is connected to the server. A player that
    // disconnects stops without a word and stays known.
    bool Connected() const { return m_connected; }
    void SetConnected(bool connected);

    void Play(TEvents &events);
    // value 1 pauses, 0 resumes, -1 toggles.
    void Pause(int value, TEvents &events);
    void Stop(TEvents &events);
    // Starts the track at position (wrapped into the playlist).
    void Jump(qint64 position, TEvents &events);
    // Replaces the playlist and starts the track at start (its first one when
    // start is out of range). announcement: the "playlist loadtracks" and
    // "playlist jump" lines (without the player id). An empty list stops the
    // player and empties its playlist.
    void Load(const QList<int> &songs, const QList<QByteArray> &announcement, TEvents &events,
            int start = 0);
    // Replaces the playlist with one song (an index into the library's songs,
    // negative for a stream or a file that is gone) and plays it, as
    // "playlist play <url>" does; the lines after that command's own.
    void PlayItem(int song, TEvents &events);
    // The title "title ?" and "current_title ?" give: a live stream's latest.
    QByteArray CurrentTitle() const;
    // Adds songs at the end of the playlist; nothing starts.
    void Append(const QList<int> &songs, TEvents &events);
    // The songs in play order (indexes into the library's songs).
    QList<int> Queue() const;
    // Moves to seconds into the current track (clamped to the track).
    void Seek(double seconds, TEvents &events);
    void SetVolume(int volume, TEvents &events);
    void SetVolumeText(const QByteArray &text, TEvents &events);
    void SetMuting(bool muted, TEvents &events);
    void SetRepeat(int repeat, TEvents &events);
    void SetShuffle(int shuffle, TEvents &events);
    void Clear(TEvents &events);
    void SetPower(bool on, TEvents &events);
    // "sleep <seconds>": when the time is up the player stops and switches
    // off, as "stop" and "power 0" would; 0 cancels.
    void SetSleep(double seconds);
    // Seconds until the player sleeps; 0 when no sleep is set.
    double SleepRemaining() const;
    // The sleep as it was set, in seconds; 0 when none is set.
    double SleepSeconds() const { return SleepRemaining() > 0 ? m_sleepSeconds : 0; }

    // A sync group: the master plays for every member; the others (slaves)
    // hand their playback commands to it.
    TSimPlayer *Master() { return m_master ? m_master : this; }
    const TSimPlayer *GroupMaster() const { return m_master ? m_master : this; }
    bool IsSlave() const { return m_master != nullptr; }
    const QList<TSimPlayer *> &Slaves() const { return m_slaves; }
    // Joins this player's group (as its master's slave); it stops and plays
    // what the group plays from then on.
    void TakeIntoGroup(TSimPlayer *member);
    // Leaves its group: it keeps a stopped copy of the group's playlist; a
    // master that leaves hands the playback to the next member. Returns the
    // group's master afterwards (nullptr when it was alone).
    TSimPlayer *LeaveGroup();
    // Tells "prefset server currentSong" for the group again, as a sync does.
    void SaveGroupCurrentSong(TEvents &events);
    void SetName(const QByteArray &name, TEvents &events);

signals:
    void Notification(const QByteArray &line);
    // A notification the server sends once the requests it has already
    // received are answered (realistic timing only).
    void DeferredNotification(const QByteArray &line);

private slots:
    void ClockTimeout();
    void NewsongTimeout();
    void StepTimeout();
    void TailTimeout();
    void StreamTimeout();
    void SleepTimeout();
    void FailTimeout();

private:
    // What follows a seek with realistic timing, by how much of the track it leaves.
    enum class TSeekPlan {
        None, // more than the buffer: the next track opens as usual
        Early, // less than the buffer: the next track is announced early
        Repeat, // about the buffer: "playlist newsong" twice, then the next track opens
    };

    double RunningSeconds() const;
    int NextPosition() const;
    const TSimSong *SongAt(int position) const;
    QByteArray MenuStatus() const;
    QByteArray NewsongLine() const;
    void OpenLines(int position, TEvents &events) const;
    // Opens the track at position; play: it plays even if the player was paused.
    // savedFirst: "prefset server currentSong" comes before the opening (a stream).
    void StartTrack(
            int position, double seconds, bool play, TEvents &events, bool savedFirst = false);
    // Tells the current song's place to the server's settings: every member
    // of a group in turn, each once per change (an empty one every time).
    void SaveCurrentSong(const QByteArray &value, TEvents &events);
    void SaveOwnCurrentSong(const QByteArray &value, TEvents &events);
    // The current song of a track that starts, at once or behind the requests
    // already received (realistic timing).
    void SaveStarted(int position, TEvents &events);
    // Takes over other's playlist and playback, without a word.
    void CopyPlayback(const TSimPlayer &other, bool playing);
    void HaltClock();
    // Stopped with an empty playlist (the clock halted already).
    void Empty(TEvents &events);
    void Advance(TEvents &events);
    void Schedule();
    void Announce(const TEvents &events);
    void BuildOrder(bool keepCurrent);

    const TSimLibrary &m_library;
    QByteArray m_id;
    QByteArray m_escapedId;
    QByteArray m_name;
    TSimTiming *m_timing;

    QList<int> m_queue; // song indexes, as loaded
    QList<int> m_order; // play order: indexes into m_queue
    int m_position = 0; // index into m_order
    TMode m_mode = TMode::Stop;
    bool m_starting = false; // opened, its "playlist newsong" still to come
    double m_offset = 0; // track seconds when m_running was last restarted
    QElapsedTimer m_running;
    int m_openedNext = -1; // index into m_queue of the track opened ahead, or -1
    double m_prebuffer = 10; // of the current track
    TSeekPlan m_plan = TSeekPlan::None;
    int m_planStep = 0;
    QElapsedTimer m_sinceSeek;
    double m_seekRest = 0; // of the track, right after the seek
    bool m_inTail = false; // announced early; the old track's rest still plays
    int m_volume = 50;
    QByteArray m_volumeText; // set to something that is not a number
    bool m_muted = false;
    int m_repeat = 0;
    int m_shuffle = 0;
    bool m_power = true;
    bool m_playingAtPowerOff = false;
    bool m_connected = true;
    QByteArray m_rate = QByteArrayLiteral("1");
    bool m_currentSongSaved = false;
    QByteArray m_savedCurrentSong;
    quint32 m_shuffleSeed = 1;
    double m_playlistTime = 0; // seconds since the epoch
    QTimer m_clockTimer; // the next pre-buffer or end of track
    QTimer m_newsongTimer; // from "playlist open" to "playlist newsong"
    QTimer m_stepTimer; // the steps of a seek plan
    QTimer m_tailTimer; // the end of the old track's rest after an early change
    QTimer m_streamTimer; // a stream's second announcement, a live one's next title
    QTimer m_sleepTimer;
    QTimer m_failTimer; // a stream that cannot be opened gives up
    // How long (track seconds) a stream that cannot be opened is tried.
    static constexpr double FailSeconds = 2;
    QElapsedTimer m_sleepClock;
    double m_sleepSeconds = 0;
    TSimPlayer *m_master = nullptr;
    QList<TSimPlayer *> m_slaves;
    int m_streamNewsongs = 0; // announcements of the current stream so far
    QByteArray m_streamTitle; // a live stream's latest title
    int m_titleCount = 0;
};
