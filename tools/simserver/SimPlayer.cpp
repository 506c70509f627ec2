/*
 * Simulates one player: its queue, its playback clock and the notification lines it causes.
 * Commands such as Play, Load or Seek change the state and append their lines to the caller's
 * TEvents, while the timer slots collect their own lines and emit them through Announce.
 * StartTrack opens a track with its time frozen until NewsongTimeout starts the clock; from then
 * on Advance does whatever is due and Schedule sets the timer for the next moment. m_position
 * indexes m_order, whose entries index m_queue. In a group the master holds the playback and saves
 * the current song for its slaves too.
 */
#include "SimPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <QDateTime>
#include <QUrl>

#include "SimEscape.h"

using namespace Qt::StringLiterals;

namespace {

// Less than this much wall-clock time left counts as reached.
constexpr double DueToleranceMs = 1.0;

// How long a song plays: a live stream never ends.
double Length(const TSimSong &song)
{
    // Infinity lets the comparisons in Advance and the clamp in Elapsed work without a special
    // case: the end of a live stream is never reached.
    return song.Live ? std::numeric_limits<double>::infinity() : song.Duration;
}

// Single shot, so a slot that wants another timeout has to start its timer again. Qt's default
// coarse timers may be off by about 5 %, far more than DueToleranceMs allows.
void SetUpTimer(QTimer &timer)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
}

} // namespace

TSimPlayer::TSimPlayer(const TSimLibrary &library, const QByteArray &id, const QByteArray &name,
        TSimTiming *timing, QObject *parent)
    : QObject(parent)
    , m_library(library)
    , m_id(id)
    , m_escapedId(UriEscape(id))
    , m_name(name)
    , m_timing(timing)
    , m_prebuffer(timing->Options().PrebufferSeconds)
{
    m_shuffleSeed = qHash(id);
    // A new timer belongs in this list, or it would repeat, and in HaltClock too if it drives
    // playback, or it would go on firing after a stop.
    for (QTimer *timer : { &m_clockTimer, &m_newsongTimer, &m_stepTimer, &m_tailTimer,
                 &m_streamTimer, &m_sleepTimer, &m_failTimer })
        SetUpTimer(*timer);
    connect(&m_streamTimer, &QTimer::timeout, this, &TSimPlayer::StreamTimeout);
    connect(&m_sleepTimer, &QTimer::timeout, this, &TSimPlayer::SleepTimeout);
    connect(&m_failTimer, &QTimer::timeout, this, &TSimPlayer::FailTimeout);
    connect(&m_clockTimer, &QTimer::timeout, this, &TSimPlayer::ClockTimeout);
    connect(&m_newsongTimer, &QTimer::timeout, this, &TSimPlayer::NewsongTimeout);
    connect(&m_stepTimer, &QTimer::timeout, this, &TSimPlayer::StepTimeout);
    connect(&m_tailTimer, &QTimer::timeout, this, &TSimPlayer::TailTimeout);
}

QByteArray TSimPlayer::FakeArrayRef()
{
    // One counter serves all players, so each call gives a new reference; the first is
    // ARRAY(0x55a1fdb299c8).
    static quint64 next = 0x55a1fdb0c118;
    next += 0x1d8b0;
    return "ARRAY(0x"_ba + QByteArray::number(next, 16) + ')';
}

QByteArray TSimPlayer::IpPort() const
{
    // The port is derived from the id, so a player reports the same one on every call, between
    // 40000 and 59999.
    return "127.0.0.1:"_ba + QByteArray::number(40000 + (qHash(m_id) % 20000));
}

QByteArray TSimPlayer::PlaylistTimestamp() const
{
    // The time is kept in seconds with millisecond precision, so the last two digits are filler:
    // 1700000000.123 gives "1700000000.12300".
    return QByteArray::number(m_playlistTime, 'f', 5);
}

QByteArray TSimPlayer::Line(const QByteArray &rest) const
{
    return m_escapedId + ' ' + rest;
}

QByteArray TSimPlayer::ModeWord() const
{
    // A player switched off while playing is only paused inside, so that SetPower can resume it;
    // to the outside it counts as stopped.
    if (!m_power)
        return QByteArrayLiteral("stop");
    switch (m_mode) {
    case TMode::Play:
        return QByteArrayLiteral("play");
    case TMode::Pause:
        return QByteArrayLiteral("pause");
    case TMode::Stop:
        break;
    }
    return QByteArrayLiteral("stop");
}

QByteArray TSimPlayer::VolumeText() const
{
    // A text given to SetVolumeText is reported as it is until SetVolume clears it.
    return m_volumeText.isEmpty() ? QByteArray::number(StoredVolume()) : m_volumeText;
}

const TSimSong *TSimPlayer::SongAt(int position) const
{
    if (position < 0 || position >= m_order.size())
        return nullptr;
    // Two steps lead to the song: with m_queue { 7, 9, 4 } and m_order { 2, 0, 1 }, position 0 is
    // entry 2, which is song 4. A position outside the order gives null, so callers must check.
    const int entry = m_order[position];
    return entry >= 0 && entry < m_queue.size() ? m_library.Song(m_queue[entry]) : nullptr;
}

const TSimSong *TSimPlayer::CurrentSong() const
{
    return SongAt(m_position);
}

// Track time is m_offset plus the wall-clock time since m_running was restarted, times Speed:
// offset 20 and 1.5 s at speed 10 give 35. The result may lie past the end of the track; Advance
// needs that excess to carry it into the next one.
double TSimPlayer::RunningSeconds() const
{
    double seconds = m_offset;
    if (m_mode == TMode::Play && !m_starting && m_running.isValid())
        seconds += double(m_running.nsecsElapsed()) / 1e9 * m_timing->Speed();
    return seconds;
}

// The time for reporting, held between 0 and the track's length even when the clock timer is late.
double TSimPlayer::Elapsed() const
{
    if (m_mode == TMode::Stop)
        return 0;
    const TSimSong *song = CurrentSong();
    const double seconds = RunningSeconds();
    return std::max(0.0, song ? std::min(seconds, Length(*song)) : seconds);
}

// Gives -1 when nothing follows. On the last of three tracks (position 2), repeat 0 gives -1,
// repeat 1 gives 2 and repeat 2 gives 0.
int TSimPlayer::NextPosition() const
{
    if (m_order.isEmpty())
        return -1;
    if (m_repeat == 1)
        return m_position;
    if (m_position + 1 < m_order.size())
        return m_position + 1;
    return m_repeat == 2 ? 0 : -1;
}

QByteArray TSimPlayer::MenuStatus() const
{
    return Line("menustatus "_ba + FakeArrayRef() + " add " + m_escapedId);
}

QByteArray TSimPlayer::NewsongLine() const
{
    // Title and index come from m_position, so a change of track must set it before asking for
    // this line.
    const TSimSong *song = CurrentSong();
    // A stream not played before is announced before its title is known.
    const QByteArray title = song && !song->Remote ? UriEscape(song->Title) : QByteArray();
    return Line("playlist newsong "_ba + title + ' ' + QByteArray::number(m_position));
}

QByteArray TSimPlayer::CurrentTitle() const
{
    const TSimSong *song = CurrentSong();
    if (!song)
        return {};
    if (song->Live && !m_streamTitle.isEmpty())
        return m_streamTitle;
    return song->Title;
}

void TSimPlayer::OpenLines(int position, TEvents &events) const
{
    const TSimSong *song = SongAt(position);
    if (!song || song->Broken)
        return;
    // The server announces every opened stream twice.
    const QByteArray open = Line("playlist open "_ba + UriEscape(song->Url));
    events.append(open);
    events.append(open);
}

// Each member's line carries that member's own id, and each member skips the line if it has
// already saved this value.
void TSimPlayer::SaveCurrentSong(const QByteArray &value, TEvents &events)
{
    SaveOwnCurrentSong(value, events);
    for (TSimPlayer *slave : std::as_const(m_slaves))
        slave->SaveOwnCurrentSong(value, events);
}

// The server keeps "no song" as no value, which it tells every time it is set.
void TSimPlayer::SaveOwnCurrentSong(const QByteArray &value, TEvents &events)
{
    if (m_currentSongSaved && m_savedCurrentSong == value && !value.isEmpty())
        return;
    m_currentSongSaved = true;
    m_savedCurrentSong = value;
    events.append(Line("prefset server currentSong "_ba + value));
}

void TSimPlayer::SaveGroupCurrentSong(TEvents &events)
{
    TSimPlayer *master = Master();
    master->SaveCurrentSong(
            master->m_queue.isEmpty() ? QByteArray() : QByteArray::number(master->m_position),
            events);
}

// Takes over queue, order and position without telling any line. With playing set it also takes
// the mode, the elapsed time and the track opened ahead, so that track is not opened a second
// time. HaltClock comes first because it would clear the copied m_openedNext.
void TSimPlayer::CopyPlayback(const TSimPlayer &other, bool playing)
{
    HaltClock();
    m_queue = other.m_queue;
    m_order = other.m_order;
    m_position = other.m_position;
    m_repeat = other.m_repeat;
    m_shuffle = other.m_shuffle;
    m_playlistTime = other.m_playlistTime;
    m_mode = TMode::Stop;
    m_offset = 0;
    if (playing && other.m_mode != TMode::Stop) {
        m_mode = other.m_mode;
        m_offset = other.Elapsed();
        m_running.restart();
        m_openedNext = other.m_openedNext;
        m_prebuffer = other.m_prebuffer;
        Schedule();
    }
}

void TSimPlayer::TakeIntoGroup(TSimPlayer *member)
{
    TSimPlayer *master = Master();
    if (member == master || member->Master() == master)
        return;
    // A member that leads another group hands its playback to that group's next player here, so
    // only the member itself moves over. Its queue is not replaced by the master's, and its
    // playback timers stop, since the master's clock now serves it.
    member->LeaveGroup();
    for (TSimPlayer *slave : QList<TSimPlayer *>(member->m_slaves))
        slave->LeaveGroup();
    member->HaltClock();
    member->m_mode = TMode::Stop;
    member->m_offset = 0;
    member->m_master = master;
    master->m_slaves.append(member);
}

// Returns the player that holds the old group's playback afterwards, or null if this one was in no
// group. If A leads B and C and leaves, B plays on from A's elapsed time with C as its slave, and
// A keeps its queue but stops.
TSimPlayer *TSimPlayer::LeaveGroup()
{
    if (m_master) {
        TSimPlayer *master = m_master;
        master->m_slaves.removeOne(this);
        m_master = nullptr;
        CopyPlayback(*master, false);
        return master;
    }
    if (m_slaves.isEmpty())
        return nullptr;
    // The next member plays on for the group.
    TSimPlayer *next = m_slaves.takeFirst();
    next->m_master = nullptr;
    // Must come before HaltClock below, which clears m_openedNext and the other running state that
    // the next leader takes over.
    next->CopyPlayback(*this, true);
    for (TSimPlayer *slave : std::as_const(m_slaves)) {
        slave->m_master = next;
        next->m_slaves.append(slave);
    }
    m_slaves.clear();
    HaltClock();
    m_mode = TMode::Stop;
    m_offset = 0;
    return next;
}

// Runs in wall-clock seconds, without Speed. Zero or less cancels the sleep. Rounding up keeps the
// timer from firing before the time is over: 0.0004 s becomes 1 ms.
void TSimPlayer::SetSleep(double seconds)
{
    m_sleepTimer.stop();
    m_sleepSeconds = std::max(0.0, seconds);
    if (m_sleepSeconds <= 0)
        return;
    m_sleepClock.start();
    m_sleepTimer.start(int(std::ceil(m_sleepSeconds * 1000)));
}

double TSimPlayer::SleepRemaining() const
{
    if (!m_sleepTimer.isActive())
        return 0;
    return std::max(0.0, m_sleepSeconds - double(m_sleepClock.nsecsElapsed()) / 1e9);
}

// Time to sleep: "stop", then "power 0", each with what it causes.
void TSimPlayer::SleepTimeout()
{
    m_sleepSeconds = 0;
    TEvents events;
    events.append(Line("stop"_ba));
    // Stopping before the power goes off means SetPower finds nothing playing, so the player does
    // not resume when switched on again.
    Stop(events);
    events.append(Line("power 0 "_ba));
    SetPower(false, events);
    Announce(events);
}

// Drops everything pending for the current track; only the sleep timer goes on. Mode, offset and
// position stay as they are, so the caller sets those that should change.
void TSimPlayer::HaltClock()
{
    m_clockTimer.stop();
    m_newsongTimer.stop();
    m_stepTimer.stop();
    m_tailTimer.stop();
    m_streamTimer.stop();
    m_failTimer.stop();
    m_starting = false;
    m_openedNext = -1;
    m_plan = TSeekPlan::None;
    m_inTail = false;
}

// With play false a paused player stays paused, which is how Seek moves it without resuming. With
// savedFirst the current song is told ahead of the "playlist open" lines instead of after them.
void TSimPlayer::StartTrack(
        int position, double seconds, bool play, TEvents &events, bool savedFirst)
{
    HaltClock();
    m_position = position;
    // Read once per track, because with realistic timing the value varies: Advance and Schedule
    // must work with the same opening moment.
    m_prebuffer = m_timing->PrebufferSeconds();
    m_streamTitle.clear();
    m_streamNewsongs = 0;
    const TSimSong *song = SongAt(position);
    if (savedFirst)
        SaveCurrentSong(QByteArray::number(position), events);
    if (song && song->Missing) {
        // A file that is gone: nothing opens, the player stays stopped on it.
        if (!savedFirst)
            SaveStarted(position, events);
        m_mode = TMode::Stop;
        m_offset = 0;
        return;
    }
    if (song && song->Broken) {
        // A stream that cannot be opened: the player tries, then gives up
        // with "playlist cant_open" and stops.
        m_mode = TMode::Play;
        m_offset = 0;
        // HaltClock stops this timer, so a jump or stop before it fires cancels the failure
        // message.
        m_failTimer.start(m_timing->WallMs(FailSeconds));
        return;
    }
    OpenLines(position, events);
    if (!savedFirst)
        SaveStarted(position, events);
    if (play || m_mode == TMode::Stop)
        m_mode = TMode::Play;
    m_offset = seconds;
    // Holds the track time at m_offset and keeps Advance and Schedule idle until "playlist
    // newsong" goes out.
    m_starting = true;
    m_newsongTimer.start(m_timing->NewsongDelayMs());
}

// With exact timing the line joins the caller's events. Otherwise it leaves at once through
// DeferredNotification and does not appear in events, which PlayItem has to allow for. The saved
// value changes immediately in both cases.
void TSimPlayer::SaveStarted(int position, TEvents &events)
{
    if (m_timing->Exact()) {
        SaveCurrentSong(QByteArray::number(position), events);
        return;
    }
    // The real server saves the song once the stream is open, behind the
    // requests it has already received.
    TEvents saved;
    SaveCurrentSong(QByteArray::number(position), saved);
    for (const QByteArray &line : std::as_const(saved))
        emit DeferredNotification(line);
}

void TSimPlayer::FailTimeout()
{
    const TSimSong *song = CurrentSong();
    if (!song || !song->Broken || m_mode != TMode::Play)
        return;
    // The position stays on the broken stream, so a later Play tries it again.
    m_mode = TMode::Stop;
    const QByteArray host = QUrl(QString::fromUtf8(song->Url)).host().toUtf8();
    Announce({ Line("playlist cant_open "_ba + UriEscape(song->Url) + ' '
            + UriEscape("Couldn't resolve IP address for: "_ba + host)) });
}

void TSimPlayer::NewsongTimeout()
{
    const TSimSong *song = CurrentSong();
    if (!m_starting || !song)
        return;
    m_starting = false;
    m_running.restart();
    TEvents events;
    events.append(NewsongLine());
    if (song->Remote) {
        // A stream is announced twice, about a second apart; a live one then
        // tells each new title.
        m_streamNewsongs = 1;
        m_streamTimer.start(m_timing->WallMs(1.0));
    }
    if (m_plan != TSeekPlan::None && NextPosition() < 0)
        m_plan = TSeekPlan::None; // nothing to move on to
    if (m_plan == TSeekPlan::None) {
        // Something may be due at once: a 2 s track with a buffer of 10 s has its successor opened
        // in the same batch as its own announcement.
        Advance(events);
        Announce(events);
        Schedule();
        return;
    }
    // While a plan is set, Advance and Schedule do nothing; StepTimeout carries the playback on
    // and clears the plan.
    Announce(events);
    m_planStep = 0;
    if (m_plan == TSeekPlan::Early)
        m_stepTimer.start(m_timing->Between(50, 110));
    else
        m_stepTimer.start(m_timing->Between(250, 350));
}

// The steps after a seek near the end. Early: the next track opens, then is
// announced as playing although the old one goes on for its last seconds.
// Repeat: the same track is announced once more and the next one opens.
void TSimPlayer::StepTimeout()
{
    const int next = NextPosition();
    // Also reached when a paused player was moved by a seek, or when repeat was switched off
    // since: the plan is dropped and normal timing returns.
    if (m_mode != TMode::Play || next < 0) {
        m_plan = TSeekPlan::None;
        Schedule();
        return;
    }
    TEvents events;
    if (m_plan == TSeekPlan::Repeat) {
        events.append(NewsongLine());
        OpenLines(next, events);
        m_openedNext = m_order[next];
        m_plan = TSeekPlan::None;
        Announce(events);
        Schedule();
        return;
    }
    if (m_planStep == 0) {
        OpenLines(next, events);
        m_openedNext = m_order[next];
        m_planStep = 1;
        // Counted from the seek, not from this step: 300 ms after the seek, a draw of 850 waits
        // another 550 ms. If the moment has already passed, the next step follows after 10 ms.
        const int due = m_timing->Between(700, 1000) - int(m_sinceSeek.elapsed());
        m_stepTimer.start(std::max(10, due));
        Announce(events);
        return;
    }
    // The old track's rest plays on; "time ?" counts from 0 for the next one.
    // The rest began to play 0.8-1.05 s after the seek.
    const int tail = m_timing->WallMs(m_seekRest) + m_timing->Between(800, 1050)
            - int(m_sinceSeek.elapsed());
    m_position = next;
    m_openedNext = -1;
    m_offset = 0;
    m_running.restart();
    m_plan = TSeekPlan::None;
    // Keeps Advance and Schedule away from the new track until TailTimeout, since its time starts
    // anew there.
    m_inTail = true;
    // With 6 s left at the seek, speed 1, a draw of 900 and 850 ms gone since, the old track's end
    // is 6000 + 900 - 850 = 6050 ms away.
    m_tailTimer.start(std::max(0, tail));
    events.append(NewsongLine());
    Announce(events);
}

// The old track's audio has ended: the same track is announced again and its
// time starts anew.
void TSimPlayer::TailTimeout()
{
    // Cleared before Advance and Schedule are called, as both return while it is set.
    m_inTail = false;
    if (m_mode != TMode::Play || !CurrentSong())
        return;
    m_offset = 0;
    m_running.restart();
    m_prebuffer = m_timing->PrebufferSeconds();
    TEvents events;
    events.append(NewsongLine());
    Advance(events);
    Announce(events);
    Schedule();
}

void TSimPlayer::StreamTimeout()
{
    const TSimSong *song = CurrentSong();
    // A pause lets the timer run out here without starting it again; Play restarts it for a live
    // stream.
    if (!song || !song->Remote || m_mode != TMode::Play || m_starting)
        return;
    TEvents events;
    if (m_streamNewsongs == 1) {
        m_streamNewsongs = 2;
        events.append(NewsongLine());
    } else {
        // "playlist newsong <title>", without an index, as the server tells
        // a title from the stream's metadata.
        m_streamTitle = UriUnescape(song->Title) + ": Song " + QByteArray::number(++m_titleCount);
        // The count goes on from one track to the next, while StartTrack clears the title itself.
        events.append(Line("playlist newsong "_ba + UriEscape(m_streamTitle)));
    }
    if (song->Live && m_timing->Options().StreamTitleSeconds > 0)
        m_streamTimer.start(m_timing->WallMs(m_timing->Options().StreamTitleSeconds));
    Announce(events);
}

void TSimPlayer::ClockTimeout()
{
    TEvents events;
    // If the timer fired too early, Advance finds nothing due and Schedule waits for the rest.
    Advance(events);
    Announce(events);
    Schedule();
}

void TSimPlayer::Announce(const TEvents &events)
{
    for (const QByteArray &line : events)
        emit Notification(line);
}

// Carries out whatever is due: the next track's "playlist open" once little
// of the current one is left, and the change of track at its end.
void TSimPlayer::Advance(TEvents &events)
{
    // Each pass does one opening or one change of track, so a late timeout at high speed can catch
    // up over several short tracks. The limit keeps a single call finite when very short tracks
    // repeat; callers run Schedule afterwards, which picks up what remains.
    for (int step = 0; step < 8; ++step) {
        const TSimSong *song = CurrentSong();
        if (!song || m_mode != TMode::Play || m_starting || m_inTail || m_plan != TSeekPlan::None)
            return;
        const double now = RunningSeconds();
        // The tolerance is wall-clock time turned into track time: at speed 50, 1 ms is 0.05 s of
        // the track.
        const double tolerance = DueToleranceMs / 1000.0 * m_timing->Speed();
        const int next = NextPosition();
        if (m_openedNext < 0 && next >= 0 && now + tolerance >= Length(*song) - m_prebuffer) {
            OpenLines(next, events);
            // The change of track further down saves nothing, so a track reached that way is saved
            // only here, when the one after it opens: while position 4 plays and 5 opens, "4" is
            // told.
            SaveCurrentSong(QByteArray::number(m_position), events);
            // Remembers the queue entry rather than the position, so the opened track can still be
            // found after BuildOrder has rearranged the order.
            m_openedNext = m_order[next];
            continue;
        }
        if (now + tolerance < Length(*song))
            return;
        // The stream opened ahead plays, even if repeat or shuffle changed since.
        const int opened = m_openedNext >= 0 ? int(m_order.indexOf(m_openedNext)) : -1;
        // Both must be missing. If repeat goes from 2 to 0 after the last of three tracks has
        // opened the first, next is -1 but opened is 0, and the first track still plays.
        if (opened < 0 && next < 0) {
            // End of the playlist: the player stops on its first track.
            events.append(Line("playlist stop"_ba));
            m_mode = TMode::Stop;
            m_offset = 0;
            m_position = 0;
            m_openedNext = -1;
            return;
        }
        if (opened < 0)
            OpenLines(next, events);
        m_position = opened >= 0 ? opened : next;
        m_openedNext = -1;
        m_offset = std::max(0.0, now - song->Duration); // the timer's lateness is not lost
        m_running.restart();
        m_prebuffer = m_timing->PrebufferSeconds();
        events.append(NewsongLine());
    }
}

// Sets the timer for the opening of the next track, or for the end if that is done or nothing
// follows. At 50 s of a 200 s track with a buffer of 10 s the target is 190, so 140 track seconds
// remain, 14 s at speed 10. It must run again after any change to mode, queue, order or repeat.
void TSimPlayer::Schedule()
{
    m_clockTimer.stop();
    const TSimSong *song = CurrentSong();
    if (!song || m_mode != TMode::Play || m_starting || m_inTail || m_plan != TSeekPlan::None)
        return;
    if (song->Live)
        return;
    double target = song->Duration;
    if (m_openedNext < 0 && NextPosition() >= 0)
        target = std::min(target, std::max(0.0, song->Duration - m_prebuffer));
    m_clockTimer.start(m_timing->WallMs(target - RunningSeconds()));
}

void TSimPlayer::BuildOrder(bool keepCurrent)
{
    const int count = int(m_queue.size());
    // Read before the order is cleared, as m_position means nothing without it.
    const int current = keepCurrent && m_position < m_order.size() ? m_order[m_position] : -1;
    m_order.clear();
    for (int i = 0; i < count; ++i)
        m_order.append(i);
    // Going back to queue order moves the position: with order { 2, 0, 1 } at position 0, entry 2
    // is playing and the position becomes 2. Shuffle modes 1 and 2 are treated alike below.
    if (m_shuffle == 0) {
        if (current >= 0)
            m_position = current;
        return;
    }
    // The seed starts from the player's id and grows with each shuffle, so shuffling again uses a
    // new random sequence without depending on the timing's seed.
    std::mt19937 random(m_shuffleSeed++);
    std::shuffle(m_order.begin(), m_order.end(), random);
    if (current >= 0) {
        // The playing track keeps its place; the others are shuffled around it.
        m_order.removeOne(current);
        m_order.insert(std::min(m_position, int(m_order.size())), current);
    }
}

void TSimPlayer::SetConnected(bool connected)
{
    // Losing the connection tells no lines and keeps queue and position. Connecting again does not
    // resume; Play then starts the current track from its beginning.
    if (!connected) {
        HaltClock();
        m_mode = TMode::Stop;
        m_offset = 0;
    }
    m_connected = connected;
}

void TSimPlayer::Play(TEvents &events)
{
    if (m_mode == TMode::Pause) {
        m_mode = TMode::Play;
        // The time before the pause is already in m_offset; without the restart the pause itself
        // would count as played.
        m_running.restart();
        events.append(Line("playlist pause 0"_ba));
        events.append(MenuStatus());
        Schedule();
        // A live stream goes on telling its titles.
        const TSimSong *song = CurrentSong();
        if (song && song->Live && !m_starting && !m_streamTimer.isActive()
                && m_timing->Options().StreamTitleSeconds > 0)
            m_streamTimer.start(m_timing->WallMs(m_timing->Options().StreamTitleSeconds));
    } else if (m_mode == TMode::Stop && CurrentSong()) {
        events.append(Line("playlist jump "_ba + QByteArray::number(m_position) + "   "));
        StartTrack(m_position, 0, true, events);
    }
}

void TSimPlayer::Pause(int value, TEvents &events)
{
    // A negative value toggles. On a stopped player that gives 0, which matches neither case
    // below, so nothing happens.
    if (value < 0)
        value = m_mode == TMode::Play ? 1 : 0;
    if (value == 1 && m_mode == TMode::Play) {
        // Must precede the change of mode, since RunningSeconds counts the clock only in Play.
        // m_openedNext is kept, so resuming does not open the next track twice.
        m_offset = Elapsed();
        m_mode = TMode::Pause;
        m_clockTimer.stop();
        m_stepTimer.stop();
        m_tailTimer.stop();
        m_plan = TSeekPlan::None;
        m_inTail = false;
        events.append(Line("playlist pause 1"_ba));
        events.append(MenuStatus());
    } else if (value == 0 && m_mode == TMode::Pause) {
        Play(events);
    }
}

void TSimPlayer::Stop(TEvents &events)
{
    // A stopped player only echoes the command.
    if (m_mode == TMode::Stop)
        return;
    HaltClock();
    m_mode = TMode::Stop;
    m_offset = 0;
    events.append(Line("playlist stop"_ba));
    events.append(MenuStatus());
}

void TSimPlayer::Jump(qint64 position, TEvents &events)
{
    const qint64 count = m_order.size();
    if (count == 0)
        return;
    // Positions wrap around: of 10 tracks, 12 means 2 and -1 means 9. The remainder of a negative
    // number is negative in C++, hence the addition.
    position %= count;
    if (position < 0)
        position += count;
    if (m_mode != TMode::Stop)
        events.append(Line("playlist stop"_ba));
    StartTrack(int(position), 0, true, events);
}

// start is an index into songs, and one outside the list means 0. The announcement lines come
// without the player's id. For an empty list only the first of them is told.
void TSimPlayer::Load(
        const QList<int> &songs, const QList<QByteArray> &announcement, TEvents &events, int start)
{
    if (m_mode != TMode::Stop)
        events.append(Line("playlist stop"_ba));
    HaltClock();
    if (songs.isEmpty()) {
        // Nothing to play: the player stops with an empty playlist.
        if (!announcement.isEmpty())
            events.append(Line(announcement.first()));
        Empty(events);
        return;
    }
    for (const QByteArray &line : announcement)
        events.append(Line(line));
    m_queue = songs;
    m_position = 0;
    m_playlistTime = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    BuildOrder(false);
    if (start < 0 || start >= m_order.size())
        start = 0;
    // With shuffled order { 2, 0, 1 }, start 0 becomes position 1.
    if (m_shuffle != 0)
        start = int(m_order.indexOf(start)); // the song at start plays, wherever shuffled
    StartTrack(start, 0, true, events);
}

// Replaces the queue with a single song, which must be one the library knows, as it is used below
// without a check.
void TSimPlayer::PlayItem(int song, TEvents &events)
{
    if (m_mode != TMode::Stop)
        events.append(Line("playlist stop"_ba));
    HaltClock();
    m_queue = { song };
    m_position = 0;
    m_playlistTime = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    BuildOrder(false);
    events.append(Line("playlist jump 0  0 "_ba));
    if (m_library.Song(song)->Remote) {
        // The stream opens once the player has been told to play it.
        events.append(Line("playlist load_done"_ba));
        StartTrack(0, 0, true, events, true);
        return;
    }
    StartTrack(0, 0, true, events);
    const QByteArray saved = Line("prefset server currentSong "_ba);
    // With exact timing the saved song may be the last line, and load_done goes in front of it:
    // jump, open, open, load_done, currentSong. With realistic timing that line is not in events,
    // so load_done is simply added at the end.
    qsizetype at = events.size();
    while (at > 0 && events[at - 1].startsWith(saved))
        --at;
    events.insert(at, Line("playlist load_done"_ba));
}

void TSimPlayer::Append(const QList<int> &songs, TEvents &events)
{
    const qsizetype first = m_queue.size();
    if (first == 0 && !songs.isEmpty()) {
        m_position = 0;
        SaveCurrentSong("0"_ba, events);
    }
    m_queue += songs;
    m_playlistTime = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // New songs go last even when shuffled: three entries plus two songs add 3 and 4 to the order.
    // Existing entries stay valid because m_queue only grows at its end.
    for (qsizetype i = first; i < m_queue.size(); ++i)
        m_order.append(int(i));
    // The last track may have a successor now, so its timer may have to fire earlier, for the
    // opening.
    Schedule();
}

// Lists the songs in play order, which differs from m_queue while shuffled.
QList<int> TSimPlayer::Queue() const
{
    QList<int> songs;
    songs.reserve(m_order.size());
    for (const int entry : m_order)
        songs.append(m_queue.value(entry));
    return songs;
}

void TSimPlayer::Seek(double seconds, TEvents &events)
{
    const TSimSong *song = CurrentSong();
    if (!song || m_mode == TMode::Stop)
        return;
    if (song->Live)
        return; // a live stream cannot seek
    const double target = std::clamp(seconds, 0.0, song->Duration);
    StartTrack(m_position, target, false, events);
    if (m_timing->Exact())
        return;
    // How the rest compares with the player's buffer decides what follows.
    const double rest = song->Duration - target;
    const double early = m_timing->EarlyChangeSeconds();
    m_seekRest = rest;
    // The plan is set after StartTrack, whose HaltClock would clear it, and takes effect in
    // NewsongTimeout. If early were 9 s, a rest of 8 s would give Early, 9.2 s Repeat and 12 s no
    // plan.
    if (rest <= early)
        m_plan = TSeekPlan::Early;
    else if (rest <= early + 0.25)
        m_plan = TSeekPlan::Repeat;
    m_sinceSeek.start();
}

void TSimPlayer::SetVolume(int volume, TEvents &events)
{
    // Taken before the fields change, so that a line is told only if the reported volume really
    // differs. Setting a volume also ends muting, without a "mute" line.
    const QByteArray stored = VolumeText();
    m_volume = std::clamp(volume, 0, 100);
    m_volumeText.clear();
    m_muted = false;
    if (VolumeText() != stored)
        events.append(Line("prefset server volume "_ba + VolumeText()));
}

void TSimPlayer::SetVolumeText(const QByteArray &text, TEvents &events)
{
    const QByteArray stored = VolumeText();
    m_volumeText = text;
    if (VolumeText() != stored)
        events.append(Line("prefset server volume "_ba + UriEscape(text)));
}

void TSimPlayer::SetMuting(bool muted, TEvents &events)
{
    if (muted == m_muted)
        return;
    m_muted = muted;
    events.append(Line("prefset server mute "_ba + (muted ? "1" : "0")));
    // m_volume itself is untouched by muting; StoredVolume is read after m_muted has changed.
    events.append(Line("prefset server volume "_ba + QByteArray::number(StoredVolume())));
}

void TSimPlayer::SetRepeat(int repeat, TEvents &events)
{
    repeat = std::clamp(repeat, 0, 2);
    events.append(MenuStatus());
    if (repeat != m_repeat)
        events.append(Line("prefset server repeat "_ba + QByteArray::number(repeat)));
    m_repeat = repeat;
    // Repeat decides whether a track follows: on the last track, going from 0 to 2 means the first
    // one must now be opened before the end.
    Schedule();
}

void TSimPlayer::SetShuffle(int shuffle, TEvents &events)
{
    shuffle = std::clamp(shuffle, 0, 2);
    events.append(MenuStatus());
    if (shuffle == m_shuffle)
        return;
    m_shuffle = shuffle;
    events.append(Line("prefset server shuffle "_ba + QByteArray::number(shuffle)));
    // Can change m_position when shuffle is switched off, so the position is saved and the timer
    // set only afterwards.
    BuildOrder(true);
    if (!m_queue.isEmpty())
        SaveCurrentSong(QByteArray::number(m_position), events);
    Schedule();
}

void TSimPlayer::Clear(TEvents &events)
{
    if (m_mode != TMode::Stop)
        events.append(Line("playlist stop"_ba));
    HaltClock();
    Empty(events);
}

// Leaves the timers alone, so callers run HaltClock first; they also tell "playlist stop" before
// this, while the old mode is still known.
void TSimPlayer::Empty(TEvents &events)
{
    m_mode = TMode::Stop;
    m_offset = 0;
    m_queue.clear();
    m_order.clear();
    m_position = 0;
    SaveCurrentSong(QByteArray(), events);
}

// Off: a playing player pauses (and resumes when switched on again), any other
// stops; the server notes whether it was playing when that changes.
void TSimPlayer::SetPower(bool on, TEvents &events)
{
    if (!on && m_power) {
        // Noted before Pause changes the mode. A playing player ends paused with the flag set and
        // resumes at power on; one already paused is stopped with the flag cleared, so it stays
        // silent.
        const bool playing = m_mode == TMode::Play;
        if (playing != m_playingAtPowerOff) {
            m_playingAtPowerOff = playing;
            events.append(Line("prefset server playingAtPowerOff "_ba + (playing ? "1" : "0")));
        }
        if (playing) {
            events.append(Line("pause 1  1"_ba));
            Pause(1, events);
        } else {
            events.append(Line("stop"_ba));
            if (m_mode == TMode::Pause)
                Stop(events);
        }
    }
    const bool wasOn = m_power;
    m_power = on;
    events.append(Line("prefset server power "_ba + (on ? "1" : "0")));
    if (on && !wasOn && m_playingAtPowerOff && m_mode == TMode::Pause) {
        events.append(Line("play "_ba));
        Play(events);
    }
    events.append(MenuStatus());
}

void TSimPlayer::SetName(const QByteArray &name, TEvents &events)
{
    m_name = name;
    events.append(Line("prefset server playername "_ba + UriEscape(name)));
    // Each call draws a new reference, so the two lines are not identical.
    events.append(MenuStatus());
    events.append(MenuStatus());
}
