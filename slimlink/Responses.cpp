// Routing of every received line, player discovery and selection, and the
// mirror of the current player's state on the panels.

#include <QComboBox>
#include <QTimer>

#include "app/MainForm.h"
#include "panel/Client.h"
#include "slimlink/Catalogue.h"
#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

namespace {

// Whole seconds of a "duration" or "time" value in milliseconds: the text
// before the first "." read as an integer, times 1000 in 32-bit arithmetic.
qint32 WholeSecondsMs(const QByteArray &value)
{
    const qsizetype dot = value.indexOf('.');
    const qint32 seconds = ReadInt(dot < 0 ? QByteArrayView(value) : QByteArrayView(value).first(dot));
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

} // namespace

void TMainForm::HandleResponse(const QByteArray &line)
{
    QByteArray rest = line;
    QByteArray token = NextToken(rest);

    if (token == "player") {
        token = NextToken(rest);
        if (token == "count") {
            // A faulty reply must not keep the bridge asking for ever: no
            // home has more players than this.
            constexpr qint32 MaxPlayers = 256;
            const qint32 n = ReadInt(rest);
            if (n > MaxPlayers)
                AddLog("The server reports "_ba + QByteArray::number(n)
                       + " players: asking for the first 256"_ba);
            for (qint32 i = 0; i < qMin(n, MaxPlayers); ++i)
                SendCommand("player id "_ba + QByteArray::number(i) + " ?"_ba);
        } else if (token == "id") {
            const QByteArray id = ReplyPlayerId(rest);
            if (!id.isEmpty()) {
                const QString text = QString::fromLatin1(id);
                Squeezeboxes->addItem(text);
                Squeezeboxes->setEditText(text);
                SqueezeboxesChange();
            }
        }
    } else if (token == PlayerId) {
        HandlePlayerLine(rest, token);
    } else if (token == "info") {
        HandleInfo(rest, token);
    } else if (token == "artists") {
        HandlePage(ArtistsKind, rest);
    } else if (token == "albums") {
        HandlePage(AlbumsKind, rest);
    } else if (token == "genres") {
        HandlePage(GenresKind, rest);
    }

    // The library words are also looked for after the branch that ran, on the
    // token as it left it.
    if (token == "playlists")
        HandlePlaylists(rest, token);
    if (token == "songs")
        HandleSongs(rest);
}

void TMainForm::HandlePlayerLine(QByteArray &rest, QByteArray &token)
{
    token = NextToken(rest);
    if (token == "artist") {
        Panel->SetArtist(UnescapeValue(rest));
    } else if (token == "album") {
        Panel->SetAlbum(UnescapeValue(rest));
    } else if (token == "duration") {
        Panel->SetDuration(WholeSecondsMs(rest));
    } else if (token == "time") {
        if (IsRelative(rest)) {
            AskElapsed(); // an echoed seek: ask where it landed
        } else {
            Panel->SetElapsed(WholeSecondsMs(rest));
            m_positionKnown = PreciseMs(rest, &m_positionMs);
            m_positionAge.start();
        }
    } else if (token == "title") {
        Panel->SetTitle(UnescapeValue(rest));
    } else if (token == "mode") {
        token = NextToken(rest);
        if (rest == "play")
            Panel->SetPlayState(1);
        else if (rest == "stop")
            Panel->SetPlayState(0);
        else if (rest == "pause")
            Panel->SetPlayState(2);
    } else if (token == "playlist") {
        // Before the one-word test below: "playlist stop" comes with every jump
        // to another track, while the player goes on playing.
        HandlePlaylistLine(rest, token);
    } else if (rest == "play") {
        // A one-word notification: its word stays in the rest.
        Panel->SetPlayState(1);
    } else if (rest == "stop") {
        Panel->SetPlayState(0);
    } else if (rest == "pause") {
        Panel->SetPlayState(2);
    } else if (token == "mixer") {
        token = NextToken(rest);
        if (IsRelative(rest))
            return; // another controller's step; the level follows as "prefset"
        const qint32 level = ReadInt(rest);
        if (token == "volume" && level != Panel->Volume)
            Panel->SetVolume(level);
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
        if (level >= 0 && level != Panel->Volume)
            Panel->SetVolume(level);
    }
}

void TMainForm::HandlePlaylistLine(QByteArray &rest, QByteArray &token)
{
    token = NextToken(rest);
    if (token == "shuffle") {
        Panel->SetShuffle(ReadInt(rest));
    } else if (token == "repeat") {
        Panel->SetRepeat(ReadInt(rest));
    } else if (token == "newsong") {
        // A track is really heard now: its title (escaped) and its index.
        NewSong(rest);
    } else if (token == "open" || token == "jump") {
        // "open" comes twice whenever a stream starts: at a jump, at a seek, and
        // about ten seconds before a track ends while the old one still plays;
        // "jump" with a jump. The player goes on playing; "newsong" tells when
        // the next track is heard.
    } else if (token.isEmpty() && rest == "stop") {
        // Comes with every jump too, and "mode ?" still answers "play" then. A
        // stop that no new song follows is a real one: ask about it then.
        m_stopCheckTimer->start(StopCheckMs);
    } else if (token == "pause") {
        // Pause and resume, whoever asked for them; the position stays.
        Panel->SetPlayState(ReadInt(rest) != 0 ? 2 : 1);
        AskElapsed();
    } else if (token == "index") {
        token = NextToken(rest);
        if (rest.isEmpty() || rest.startsWith('%'))
            return;
        if (BrowsePath[0] != PlayingPath[0] || BrowsePath[1] != PlayingPath[1])
            return;
        PlayingPath[2] = ReadInt(rest);
        // The highlight belongs to a song list: not while the panels show
        // another level of the menu.
        if (MenuState < 2 || MenuState % 2 != 0)
            return;
        if (Panel->ShuffleMode == 1)
            Panel->SetHighlightLine(Panel->IndexOfItem(Panel->Title));
        else
            UpdateHighlight(2);
    } else {
        // Another change of the playlist: the player knows its position.
        AskElapsed();
    }
}

void TMainForm::NewSong(const QByteArray &key)
{
    m_stopCheckTimer->stop();
    m_positionKnown = false;
    if (key == m_lastNewsong) {
        // The same track again: the stream restarted after a seek, or the
        // audio reached a track the server had already moved on to.
        AskElapsed();
        return;
    }
    m_lastNewsong = key;
    Panel->SetElapsed(0);
    AskAboutTrack();
}

void TMainForm::AskAboutTrack()
{
    for (const char *query : { " title ?", " artist ?", " album ?", " duration ?",
                               " playlist index ?", " mode ?", " time ?" })
        SendCommand(PlayerId + query);
}

void TMainForm::StopCheckTimerTimer()
{
    if (Connected)
        SendCommand(PlayerId + " mode ?"_ba);
}

void TMainForm::AskElapsed()
{
    // A seek restarts the stream, so a reset to 0 may be wrong: the player
    // knows its real position.
    m_positionKnown = false;
    SendCommand(PlayerId + " time ?"_ba);
}

void TMainForm::SqueezeboxesChange()
{
    PlayerId = Squeezeboxes->currentText().toLatin1();
    m_lastNewsong.clear();
    m_stopCheckTimer->stop();
    SelectPlayer();
}

void TMainForm::SelectPlayer()
{
    for (const char *suffix :
         { " listen 1", " mixer muting 0", " mode ?", " mixer volume ?", " playlist shuffle ?",
           " playlist repeat ?", " title ?", " artist ?", " album ?", " duration ?",
           " playlist index ?", " mode ?", " time ?" })
        SendCommand(PlayerId + suffix);

    Delay(2.0);
    if (m_quitting)
        return;

    SendCommand("playlists 0 0"_ba);
    SendCommand("info total artists ?"_ba);
    SendCommand("info total albums ?"_ba);
    SendCommand("info total genres ?"_ba);
    ShowTopMenu();
}
