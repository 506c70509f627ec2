#include "bridge/NowPlaying.h"

#include "panel/DisplayState.h"
#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

namespace {

// Whole seconds of a "duration" or "time" value in milliseconds: the text
// before the first "." read as an integer, times 1000 in 32-bit arithmetic.
qint32 WholeSecondsMs(const QByteArray &value)
{
    const qsizetype dot = value.indexOf('.');
    const qint32 seconds =
            ReadInt(dot < 0 ? QByteArrayView(value) : QByteArrayView(value).first(dot));
    return qint32(quint32(seconds) * 1000u);
}

// A "time" value to the millisecond ("11.35" gives 11350), for the position
// the fast-forward steps start from; false when it does not read.
bool PreciseMs(const QByteArray &value, qint64 *ms)
{
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (!ok || seconds < 0 || seconds > 1e9)
        return false;
    *ms = qint64(seconds * 1000.0);
    return true;
}

// The server echoes relative changes ("time -5", "time %2B5", "mixer volume
// %2B5"): a step, not a position or a level.
bool IsRelative(const QByteArray &value)
{
    return value.startsWith('+') || value.startsWith('-') || value.startsWith("%2B");
}

bool IsBareTrackField(const QByteArray &word)
{
    return word == "title" || word == "artist" || word == "album" || word == "duration";
}

// A URL of "playlist open" (escaped): a stream, unless it names a file.
bool IsStreamUrl(const QByteArray &escaped)
{
    return !escaped.isEmpty() && !UnescapePercents(escaped).startsWith("file:");
}

} // namespace

TNowPlaying::TNowPlaying(const QByteArray &playerId, int stopCheckMs, QObject *parent)
    : QObject(parent)
    , m_playerId(playerId)
{
    m_stopCheckTimer.setSingleShot(true);
    m_stopCheckTimer.setInterval(stopCheckMs);
    connect(&m_stopCheckTimer, &QTimer::timeout, this, &TNowPlaying::StopCheckTimerTimer);
}

void TNowPlaying::ToPlayer(const QByteArray &suffix)
{
    emit Query(m_playerId + suffix);
}

void TNowPlaying::Ask(const QByteArray &suffix)
{
    ToPlayer(suffix);
}

void TNowPlaying::AskAboutPlayer()
{
    Reset();
    if (m_showsOff) {
        // Back: "is off" goes; what the player holds comes with the answers.
        m_showsOff = false;
        m_display.SetTitle({});
    }
    for (const char *suffix : { " listen 1", " mode ?", " mixer volume ?", " playlist shuffle ?",
                 " playlist repeat ?", " title ?", " artist ?", " album ?", " duration ?",
                 " playlist index ?", " remote ?", " time ?" })
        ToPlayer(QByteArray(suffix));
    AwaitFresh();
}

void TNowPlaying::ShowPlayerOff(const QByteArray &name)
{
    LinkDown();
    m_display.SetPlayState(TDisplayState::Stopped);
    m_display.SetElapsed(0);
    m_display.SetArtist({});
    m_display.SetAlbum({});
    m_display.SetTitle(name + " is off"_ba);
    m_showsOff = true;
}

template <typename Op>
void TNowPlaying::OtherRooms(const TDisplayState *room, Op op)
{
    for (TDisplayState *member : m_display.Members()) {
        if (member != room)
            op(*member);
    }
}

void TNowPlaying::VolumeSetIn(const TDisplayState *room, qint32 level)
{
    m_display.TDisplayState::SetVolume(level); // the mirror's own record, no line
    OtherRooms(room, [level](TDisplayState &other) {
        other.SetVolume(level);
    });
}

void TNowPlaying::RepeatSetIn(const TDisplayState *room, qint32 mode)
{
    m_display.TDisplayState::SetRepeat(mode);
    OtherRooms(room, [mode](TDisplayState &other) {
        other.SetRepeat(mode);
    });
}

void TNowPlaying::ShuffleSetIn(const TDisplayState *room, qint32 mode)
{
    m_display.TDisplayState::SetShuffle(mode);
    OtherRooms(room, [mode](TDisplayState &other) {
        other.SetShuffle(mode);
    });
}

void TNowPlaying::Reset()
{
    m_lastNewsong.clear();
    m_openedUrl.clear();
    m_newsongUrl.clear();
    m_remote = false;
    m_trackHeard = false;
    m_lengthTold = false;
    m_stopCheckTimer.stop();
}

void TNowPlaying::LinkDown()
{
    m_stopCheckTimer.stop();
    m_awaitingFresh = false;
}

void TNowPlaying::AskElapsed()
{
    // A seek restarts the stream, so a reset to 0 may be wrong: the player
    // knows its real position.
    m_positionKnown = false;
    Ask(" time ?"_ba);
}

qint64 TNowPlaying::PositionMs() const
{
    const bool playing = m_display.PlayState() == TDisplayState::Playing;
    return m_positionMs + (playing && m_positionAge.isValid() ? m_positionAge.elapsed() : 0);
}

void TNowPlaying::HandleLine(QByteArray &rest, QByteArray &token)
{
    token = NextToken(rest);
    if (token == "artist") {
        m_display.SetArtist(UnescapeValue(rest));
    } else if (token == "album") {
        m_display.SetAlbum(UnescapeValue(rest));
    } else if (token == "duration") {
        const qint32 duration = WholeSecondsMs(rest);
        // A stream without a length: its position goes before its zero
        // length shows, so that no panel sees a clock past it.
        if (m_remote && duration <= 0 && m_display.Elapsed() != 0)
            m_display.SetElapsed(0);
        m_display.SetDuration(duration);
        m_lengthTold = true;
    } else if (token == "time") {
        if (IsRelative(rest)) {
            AskElapsed(); // an echoed seek: ask where it landed
        } else {
            m_display.SetElapsed(Live() ? 0 : WholeSecondsMs(rest));
            m_positionKnown = PreciseMs(rest, &m_positionMs);
            m_positionAge.start();
            if (m_awaitingFresh) {
                m_awaitingFresh = false;
                emit Fresh();
            }
        }
    } else if (token == "title") {
        m_display.SetTitle(UnescapeValue(rest));
    } else if (token == "current_title") {
        ShowCurrentTitle(rest);
    } else if (token == "remote") {
        // Asked when it is not known whether the song is a stream.
        const bool remote = rest == "1";
        if (remote && !m_remote)
            Ask(" current_title ?"_ba);
        SetRemote(remote);
    } else if (token == "mode") {
        token = NextToken(rest);
        if (rest == "play")
            m_display.SetPlayState(TDisplayState::Playing);
        else if (rest == "stop")
            m_display.SetPlayState(TDisplayState::Stopped);
        else if (rest == "pause")
            m_display.SetPlayState(TDisplayState::Paused);
    } else if (token == "playlist") {
        // Before the one-word test below: "playlist stop" comes with every jump
        // to another track, while the player goes on playing.
        HandlePlaylistLine(rest, token);
    } else if (token.isEmpty() && rest == "current_title") {
        ShowCurrentTitle({});
    } else if (token.isEmpty() && rest == "remote") {
        SetRemote(false); // nothing in the queue
    } else if (token.isEmpty() && IsBareTrackField(rest)) {
        // With no track in the queue the server answers the word alone
        // ("title", "duration"): the field is empty now, not unchanged.
        if (rest == "duration")
            m_display.SetDuration(0);
        else if (rest == "title")
            m_display.SetTitle({});
        else if (rest == "artist")
            m_display.SetArtist({});
        else
            m_display.SetAlbum({});
    } else if (rest == "play") {
        // A one-word notification: its word stays in the rest.
        m_display.SetPlayState(TDisplayState::Playing);
    } else if (rest == "stop") {
        m_display.SetPlayState(TDisplayState::Stopped);
    } else if (rest == "pause") {
        m_display.SetPlayState(TDisplayState::Paused);
    } else if (token == "mixer") {
        token = NextToken(rest);
        if (IsRelative(rest))
            return; // another controller's step; the level follows as "prefset"
        const qint32 level = ReadInt(rest);
        if (token == "volume" && level != m_display.Volume())
            m_display.SetVolume(level);
    } else if (token == "prefset") {
        // "prefset server volume N": the level after a change made anywhere;
        // negative while muted.
        token = NextToken(rest);
        if (token != "server")
            return;
        token = NextToken(rest);
        if (token != "volume" || rest.isEmpty())
            return;
        const qint32 level = ReadInt(rest);
        if (level >= 0 && level != m_display.Volume())
            m_display.SetVolume(level);
    }
}

void TNowPlaying::HandlePlaylistLine(QByteArray &rest, QByteArray &token)
{
    token = NextToken(rest);
    if (token == "shuffle") {
        m_display.SetShuffle(ReadInt(rest));
    } else if (token == "repeat") {
        m_display.SetRepeat(ReadInt(rest));
    } else if (token == "newsong") {
        // A track is really heard now: its title (escaped) and its index.
        NewSong(rest);
    } else if (token == "open" || token == "jump") {
        // "open" comes twice whenever a stream starts: at a jump, at a seek, and
        // about ten seconds before a track ends while the old one still plays;
        // "jump" with a jump. The player goes on playing; "newsong" tells when
        // the next track is heard. The URL opened last is the next one heard.
        if (token == "open")
            m_openedUrl = rest;
        else
            m_trackHeard = false;
    } else if (token.isEmpty() && rest == "stop") {
        // Comes with every jump too, and "mode ?" still answers "play" then. A
        // stop that no new song follows is a real one: ask about it then.
        m_trackHeard = false;
        m_stopCheckTimer.start();
    } else if (token == "cant_open") {
        CannotOpen(rest);
    } else if (token == "pause") {
        // Pause and resume, whoever asked for them; the position stays.
        m_display.SetPlayState(ReadInt(rest) != 0 ? TDisplayState::Paused : TDisplayState::Playing);
        AskElapsed();
    } else if (token == "index") {
        token = NextToken(rest);
        emit PlaylistIndex(rest);
    } else {
        // Another change of the playlist: the player knows its position.
        AskElapsed();
    }
}

void TNowPlaying::NewSong(const QByteArray &key)
{
    const qsizetype space = key.lastIndexOf(' ');
    if (space < 0) {
        // No index: the title a stream's metadata has just given.
        StreamTitle(key);
        return;
    }
    m_stopCheckTimer.stop();
    m_positionKnown = false;
    m_trackHeard = true;
    // Every stream opened by its URL comes as index 0 with an empty title:
    // another URL opened in between makes it another song.
    const bool sameUrl =
            m_openedUrl.isEmpty() || m_newsongUrl.isEmpty() || m_openedUrl == m_newsongUrl;
    if (key == m_lastNewsong && sameUrl) {
        // The same track again: the stream restarted after a seek, or the
        // audio reached a track the server had already moved on to. A stream
        // is announced twice as it opens; its title may be known only now.
        if (m_remote)
            Ask(" current_title ?"_ba);
        AskElapsed();
        return;
    }
    m_lastNewsong = key;
    m_newsongUrl = m_openedUrl;
    // A stream is announced before its title is known (an empty title), or
    // with the title its tags gave when it was played before.
    SetRemote(space == 0 || IsStreamUrl(m_openedUrl));
    m_display.SetElapsed(0);
    for (const char *query : { " title ?", " artist ?", " album ?", " duration ?",
                 " playlist index ?", " mode ?", " time ?" }) {
        const bool title = qstrcmp(query, " title ?") == 0;
        Ask(title && m_remote ? " current_title ?"_ba : QByteArray(query));
    }
    emit TrackChanged();
}

void TNowPlaying::StreamTitle(const QByteArray &escaped)
{
    // Only a stream tells a title without an index; the server takes the
    // artist (and album) of a station from its title, so they are asked
    // again, and nothing else.
    SetRemote(true);
    if (escaped.isEmpty()) {
        Ask(" current_title ?"_ba);
        return;
    }
    m_display.SetTitle(UnescapeValue(escaped));
    Ask(" artist ?"_ba);
    Ask(" album ?"_ba);
}

void TNowPlaying::ShowCurrentTitle(const QByteArray &escaped)
{
    // A stream whose title is not known yet is shown by its URL.
    const QByteArray &shown = escaped.isEmpty() ? m_newsongUrl : escaped;
    m_display.SetTitle(UnescapeValue(shown));
}

void TNowPlaying::CannotOpen(const QByteArray &rest)
{
    // "<url> <reason>", each escaped; the reason may be missing.
    const qsizetype space = rest.indexOf(' ');
    const QByteArray url = space < 0 ? rest : rest.left(space);
    const QByteArray reason = space < 0 ? QByteArray() : rest.mid(space + 1);
    QByteArray message = "Player "_ba + UnescapePercents(m_playerId) + " cannot play "_ba
            + UnescapePercents(url);
    if (!reason.isEmpty())
        message += ": "_ba + UnescapePercents(reason);
    emit Logged(message);
    if (m_trackHeard)
        return; // the next song failed ahead of time; this one plays on
    // Nothing plays: whatever is heard next is asked about in full.
    m_lastNewsong.clear();
    m_newsongUrl.clear();
    m_remote = false;
    m_positionKnown = false;
    m_display.SetPlayState(TDisplayState::Stopped);
    m_display.SetElapsed(0);
    m_display.SetDuration(0);
    m_display.SetArtist({});
    m_display.SetAlbum({});
    m_display.SetTitle("Cannot play: "_ba + UnescapeValue(reason.isEmpty() ? url : reason));
}

void TNowPlaying::SetRemote(bool remote)
{
    m_remote = remote;
    HideLivePosition();
}

void TNowPlaying::HideLivePosition()
{
    // A stream without a length has no position: no clock runs past its zero
    // duration.
    if (Live() && m_display.Elapsed() != 0)
        m_display.SetElapsed(0);
}

void TNowPlaying::StopCheckTimerTimer()
{
    Ask(" mode ?"_ba);
}
