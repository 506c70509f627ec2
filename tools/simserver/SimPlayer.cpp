#include "SimPlayer.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "SimEscape.h"

using namespace Qt::StringLiterals;

namespace {

// Less than this much wall-clock time left counts as reached.
constexpr double DueToleranceMs = 1.0;

} // namespace

TSimPlayer::TSimPlayer(const TSimLibrary &library, const QByteArray &id, const QByteArray &name,
        const TPlayerTiming &timing, QObject *parent)
    : QObject(parent)
    , m_library(library)
    , m_id(id)
    , m_escapedId(UriEscape(id))
    , m_name(name)
    , m_timing(timing)
{
    m_shuffleSeed = qHash(id);
    m_clockTimer.setSingleShot(true);
    m_clockTimer.setTimerType(Qt::PreciseTimer);
    m_newsongTimer.setSingleShot(true);
    m_newsongTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_clockTimer, &QTimer::timeout, this, &TSimPlayer::ClockTimeout);
    connect(&m_newsongTimer, &QTimer::timeout, this, &TSimPlayer::NewsongTimeout);
}

QByteArray TSimPlayer::FakeArrayRef()
{
    static quint64 next = 0x55a1fdb0c118;
    next += 0x1d8b0;
    return "ARRAY(0x"_ba + QByteArray::number(next, 16) + ')';
}

QByteArray TSimPlayer::Line(const QByteArray &rest) const
{
    return m_escapedId + ' ' + rest;
}

QByteArray TSimPlayer::ModeWord() const
{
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

const TSimSong *TSimPlayer::SongAt(int position) const
{
    if (position < 0 || position >= m_order.size())
        return nullptr;
    const int song = m_queue.value(m_order[position], -1);
    return song >= 0 && song < m_library.Songs.size() ? &m_library.Songs[song] : nullptr;
}

const TSimSong *TSimPlayer::CurrentSong() const
{
    return SongAt(m_position);
}

double TSimPlayer::RunningSeconds() const
{
    double seconds = m_offset;
    if (m_mode == TMode::Play && !m_starting && m_running.isValid())
        seconds += double(m_running.nsecsElapsed()) / 1e9 * m_timing.Speed;
    return seconds;
}

double TSimPlayer::Elapsed() const
{
    if (m_mode == TMode::Stop)
        return 0;
    const TSimSong *song = CurrentSong();
    const double seconds = RunningSeconds();
    return std::max(0.0, song ? std::min(seconds, song->Duration) : seconds);
}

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

void TSimPlayer::OpenLines(int position, TEvents &events) const
{
    const TSimSong *song = SongAt(position);
    if (!song)
        return;
    // The server announces every opened stream twice.
    const QByteArray open = Line("playlist open "_ba + UriEscape(song->Url));
    events.append(open);
    events.append(open);
}

void TSimPlayer::SaveCurrentSong(const QByteArray &value, TEvents &events)
{
    if (m_currentSongSaved && m_savedCurrentSong == value)
        return;
    m_currentSongSaved = true;
    m_savedCurrentSong = value;
    events.append(Line("prefset server currentSong "_ba + value));
}

void TSimPlayer::HaltClock()
{
    m_clockTimer.stop();
    m_newsongTimer.stop();
    m_starting = false;
    m_openedNext = -1;
}

void TSimPlayer::StartTrack(int position, double seconds, bool play, TEvents &events)
{
    HaltClock();
    m_position = position;
    OpenLines(position, events);
    SaveCurrentSong(QByteArray::number(position), events);
    if (play || m_mode == TMode::Stop)
        m_mode = TMode::Play;
    m_offset = seconds;
    m_starting = true;
    m_newsongTimer.start(m_timing.NewsongDelayMs);
}

void TSimPlayer::NewsongTimeout()
{
    const TSimSong *song = CurrentSong();
    if (!m_starting || !song)
        return;
    m_starting = false;
    m_running.restart();
    TEvents events;
    events.append(Line("playlist newsong "_ba + UriEscape(song->Title) + ' '
            + QByteArray::number(m_position)));
    Advance(events);
    Announce(events);
    Schedule();
}

void TSimPlayer::ClockTimeout()
{
    TEvents events;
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
    for (int step = 0; step < 8; ++step) {
        const TSimSong *song = CurrentSong();
        if (!song || m_mode != TMode::Play || m_starting)
            return;
        const double now = RunningSeconds();
        const double tolerance = DueToleranceMs / 1000.0 * m_timing.Speed;
        const int next = NextPosition();
        if (m_openedNext < 0 && next >= 0
                && now + tolerance >= song->Duration - m_timing.PrebufferSeconds) {
            OpenLines(next, events);
            SaveCurrentSong(QByteArray::number(m_position), events);
            m_openedNext = m_order[next];
            continue;
        }
        if (now + tolerance < song->Duration)
            return;
        // The stream opened ahead plays, even if repeat or shuffle changed since.
        const int opened = m_openedNext >= 0 ? int(m_order.indexOf(m_openedNext)) : -1;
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
        const TSimSong *started = CurrentSong();
        events.append(Line("playlist newsong "_ba + UriEscape(started->Title) + ' '
                + QByteArray::number(m_position)));
    }
}

void TSimPlayer::Schedule()
{
    m_clockTimer.stop();
    const TSimSong *song = CurrentSong();
    if (!song || m_mode != TMode::Play || m_starting)
        return;
    double target = song->Duration;
    if (m_openedNext < 0 && NextPosition() >= 0)
        target = std::min(target, std::max(0.0, song->Duration - m_timing.PrebufferSeconds));
    const double wallMs = (target - RunningSeconds()) / m_timing.Speed * 1000.0;
    m_clockTimer.start(int(std::clamp(std::ceil(wallMs), 0.0, 2e9)));
}

void TSimPlayer::BuildOrder(bool keepCurrent)
{
    const int count = int(m_queue.size());
    const int current = keepCurrent && m_position < m_order.size() ? m_order[m_position] : -1;
    m_order.clear();
    for (int i = 0; i < count; ++i)
        m_order.append(i);
    if (m_shuffle == 0) {
        if (current >= 0)
            m_position = current;
        return;
    }
    std::mt19937 random(m_shuffleSeed++);
    std::shuffle(m_order.begin(), m_order.end(), random);
    if (current >= 0) {
        // The playing track keeps its place; the others are shuffled around it.
        m_order.removeOne(current);
        m_order.insert(std::min(m_position, int(m_order.size())), current);
    }
}

void TSimPlayer::Play(TEvents &events)
{
    if (m_mode == TMode::Pause) {
        m_mode = TMode::Play;
        m_running.restart();
        events.append(Line("playlist pause 0"_ba));
        events.append(MenuStatus());
        Schedule();
    } else if (m_mode == TMode::Stop && CurrentSong()) {
        StartTrack(m_position, 0, true, events);
    }
}

void TSimPlayer::Pause(int value, TEvents &events)
{
    if (value < 0)
        value = m_mode == TMode::Play ? 1 : 0;
    if (value == 1 && m_mode == TMode::Play) {
        m_offset = Elapsed();
        m_mode = TMode::Pause;
        m_clockTimer.stop();
        events.append(Line("playlist pause 1"_ba));
        events.append(MenuStatus());
    } else if (value == 0 && m_mode == TMode::Pause) {
        Play(events);
    }
}

void TSimPlayer::Stop(TEvents &events)
{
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
    position %= count;
    if (position < 0)
        position += count;
    if (m_mode != TMode::Stop)
        events.append(Line("playlist stop"_ba));
    StartTrack(int(position), 0, true, events);
}

void TSimPlayer::Load(
        const QList<int> &songs, const QList<QByteArray> &announcement, TEvents &events)
{
    if (songs.isEmpty())
        return;
    if (m_mode != TMode::Stop)
        events.append(Line("playlist stop"_ba));
    for (const QByteArray &line : announcement)
        events.append(Line(line));
    HaltClock();
    m_queue = songs;
    m_position = 0;
    BuildOrder(false);
    StartTrack(0, 0, true, events);
}

void TSimPlayer::Seek(double seconds, TEvents &events)
{
    const TSimSong *song = CurrentSong();
    if (!song || m_mode == TMode::Stop)
        return;
    StartTrack(m_position, std::clamp(seconds, 0.0, song->Duration), false, events);
}

void TSimPlayer::SetVolume(int volume, TEvents &events)
{
    const int stored = StoredVolume();
    m_volume = std::clamp(volume, 0, 100);
    m_muted = false;
    if (StoredVolume() != stored)
        events.append(Line("prefset server volume "_ba + QByteArray::number(StoredVolume())));
}

void TSimPlayer::SetMuting(bool muted, TEvents &events)
{
    if (muted == m_muted)
        return;
    m_muted = muted;
    events.append(Line("prefset server mute "_ba + (muted ? "1" : "0")));
    events.append(Line("prefset server volume "_ba + QByteArray::number(StoredVolume())));
}

void TSimPlayer::SetRepeat(int repeat, TEvents &events)
{
    repeat = std::clamp(repeat, 0, 2);
    events.append(MenuStatus());
    if (repeat != m_repeat)
        events.append(Line("prefset server repeat "_ba + QByteArray::number(repeat)));
    m_repeat = repeat;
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
    BuildOrder(true);
    if (!m_queue.isEmpty())
        SaveCurrentSong(QByteArray::number(m_position), events);
    Schedule();
}

void TSimPlayer::Clear(TEvents &events)
{
    HaltClock();
    m_mode = TMode::Stop;
    m_offset = 0;
    m_queue.clear();
    m_order.clear();
    m_position = 0;
    SaveCurrentSong(QByteArray(), events);
}

void TSimPlayer::SetPower(bool on, TEvents &events)
{
    if (!on) {
        HaltClock();
        m_mode = TMode::Stop;
        m_offset = 0;
        events.append(Line("stop"_ba));
    }
    m_power = on;
    events.append(Line("prefset server power "_ba + (on ? "1" : "0")));
    events.append(MenuStatus());
}
