#include "PlayerCommands.h"

#include <algorithm>

#include "SimCovers.h"
#include "SimEscape.h"
#include "SimLibrary.h"
#include "SimPlayer.h"

using namespace Qt::StringLiterals;

namespace {

// The request as the server writes it back: its words escaped, and a blank for
// each positional parameter of the command that was not given ("pause" comes
// back as "pause" and three blanks, "playlist index 2" as "playlist index 2"
// and three blanks).
QByteArray Echo(
        const TSimPlayer &player, const QList<QByteArray> &words, int commandWords, int parameters)
{
    QByteArray line = JoinEscaped(words);
    for (qsizetype given = words.size() - commandWords; given < parameters; ++given)
        line += ' ';
    return player.Line(line);
}

bool IsRelative(const QByteArray &word)
{
    return word.startsWith('+') || word.startsWith('-');
}

// A value of the current song, for "title ?", "artist ?" and the like; false
// when the word names no such value, or the song has none (a stream has no
// artist, album or genre, a live one no duration).
bool SongValue(const TSimLibrary &library, const TSimPlayer &player, const TSimSong &song,
        const QByteArray &word, QByteArray *value)
{
    if (word == "title" || word == "current_title")
        *value = player.CurrentTitle();
    else if (word == "path")
        *value = song.Url;
    else if (word == "remote")
        *value = song.Remote ? "1"_ba : "0"_ba;
    else if (word == "duration")
        *value = FormatSeconds(song.Live ? 0 : song.Duration);
    else if (song.Artist < 0)
        return false;
    else if (word == "artist")
        *value = library.Artists[song.Artist].Name;
    else if (word == "album")
        *value = library.Albums[song.Album].Name;
    else if (word == "genre")
        *value = library.Genres[song.Genre].Name;
    else
        return false;
    return true;
}

bool IsSongQuery(const QByteArray &word)
{
    return word == "title" || word == "current_title" || word == "artist" || word == "album"
            || word == "genre" || word == "path" || word == "duration" || word == "remote";
}

// "0", "1" or "2" for repeat and shuffle; a missing value moves to the next mode.
int ModeValue(const QList<QByteArray> &words, int current)
{
    qint64 value = 0;
    if (words.size() < 3 || !ReadWholeNumber(words[2], &value))
        return (current + 1) % 3;
    return int(std::clamp<qint64>(value, 0, 2));
}

bool RunMixer(TSimPlayer &player, const QList<QByteArray> &words, TSimOutcome *outcome)
{
    const QByteArray what = words.value(1);
    const QByteArray value = words.value(2);
    if (what == "volume") {
        if (value == "?") {
            outcome->Reply = player.Line("mixer volume "_ba + UriEscape(player.VolumeText()));
            return true;
        }
        outcome->Reply = Echo(player, words, 2, 1);
        // Without a value nothing changes and only the sender hears of it.
        if (words.size() < 3)
            return true;
        outcome->Broadcast = true;
        qint64 number = 0;
        if (ReadWholeNumber(value, &number)) {
            const qint64 volume = IsRelative(value) ? player.Volume() + number : number;
            player.SetVolume(int(std::clamp<qint64>(volume, 0, 100)), outcome->Events);
        } else {
            // The server stores whatever it is given and answers with it.
            player.SetVolumeText(value, outcome->Events);
        }
        return true;
    }
    if (what == "muting") {
        if (value == "?") {
            outcome->Reply = player.Line("mixer muting "_ba + (player.Muted() ? "1" : "0"));
            return true;
        }
        outcome->Reply = Echo(player, words, 2, 1);
        outcome->Broadcast = true;
        const bool muted = value == "1" ? true : value == "0" ? false : !player.Muted();
        player.SetMuting(muted, outcome->Events);
        return true;
    }
    return false;
}

bool RunPlaylist(TSimPlayer &player, TSimLibrary &library, const QList<QByteArray> &words,
        TSimOutcome *outcome)
{
    const QByteArray what = words.value(1);
    const QByteArray value = words.value(2);
    if (what == "index") {
        if (value == "?") {
            outcome->Reply =
                    player.Line("playlist index "_ba + QByteArray::number(player.Position()));
            return true;
        }
        // Without a value it is a jump to the first track.
        outcome->Reply = Echo(player, words, 2, 4);
        outcome->Broadcast = true;
        qint64 number = 0;
        if (words.size() < 3)
            player.Jump(0, outcome->Events);
        else if (ReadWholeNumber(value, &number))
            player.Jump(IsRelative(value) ? player.Position() + number : number, outcome->Events);
        return true;
    }
    if (what == "repeat" || what == "shuffle") {
        const bool repeat = what == "repeat";
        const int current = repeat ? player.Repeat() : player.Shuffle();
        if (value == "?") {
            outcome->Reply = player.Line("playlist "_ba + what + ' ' + QByteArray::number(current));
            return true;
        }
        outcome->Reply = Echo(player, words, 2, 1);
        outcome->Broadcast = true;
        if (repeat)
            player.SetRepeat(ModeValue(words, current), outcome->Events);
        else
            player.SetShuffle(ModeValue(words, current), outcome->Events);
        return true;
    }
    if ((what == "path" || what == "title" || what == "remote") && words.value(3) == "?") {
        // "playlist path <index> ?": of the song at that place in the play order.
        qint64 index = -1;
        const QList<int> queue = player.Queue();
        QByteArray reply = "playlist "_ba + what + ' ' + UriEscape(value);
        const TSimSong *song = ReadWholeNumber(value, &index) && index >= 0 && index < queue.size()
                ? library.Song(queue[index])
                : nullptr;
        if (song) {
            reply += ' '
                    + UriEscape(what == "path"        ? song->Url
                                    : what == "title" ? song->Title
                                                      : (song->Remote ? "1"_ba : "0"_ba));
        }
        outcome->Reply = player.Line(reply);
        return true;
    }
    if (what == "play" && words.size() > 2) {
        // "playlist play <url or path> [title]": the playlist becomes that one
        // song or stream.
        outcome->Reply = Echo(player, words, 2, 3);
        outcome->Broadcast = true;
        player.PlayItem(ItemSong(library, value), outcome->Events);
        return true;
    }
    if (what == "clear") {
        outcome->Reply = Echo(player, words, 2, 0);
        outcome->Broadcast = true;
        player.Clear(outcome->Events);
        return true;
    }
    if (what == "tracks" && value == "?") {
        outcome->Reply =
                player.Line("playlist tracks "_ba + QByteArray::number(player.TrackCount()));
        return true;
    }
    return false;
}

// "playlistcontrol cmd:load" or "cmd:add" with one of playlist_id, artist_id,
// album_id, genre_id or track_id (ids separated by commas, queued in that
// order), and play_index for where a load starts: the reply carries the number
// of tracks found. An artist or a genre comes in album order (album, track
// number, title), an album in track order, a playlist in its own order.
bool RunPlaylistControl(TSimPlayer &player, const TSimLibrary &library,
        const QList<QByteArray> &words, TSimOutcome *outcome)
{
    QByteArray command;
    QByteArray filter;
    QByteArray filterValue;
    QByteArray playIndex;
    bool hasPlayIndex = false;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const qsizetype colon = words[i].indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray tag = words[i].left(colon);
        const QByteArray value = words[i].mid(colon + 1);
        if (tag == "cmd") {
            command = value;
        } else if (tag == "play_index") {
            playIndex = value;
            hasPlayIndex = true;
        } else if (filter.isEmpty()
                && (tag == "playlist_id" || tag == "artist_id" || tag == "album_id"
                        || tag == "genre_id" || tag == "track_id")) {
            filter = tag;
            filterValue = value;
        }
    }
    if (command != "load" && command != "add")
        return false;
    const bool load = command == "load";
    const QByteArray verb = load ? "loadtracks"_ba : "addtracks"_ba;
    qint64 start = 0;
    if (!ReadWholeNumber(playIndex, &start))
        start = 0;

    QList<int> songs;
    QByteArray what;
    qint64 id = -1;
    if (filter == "playlist_id") {
        if (!ReadWholeNumber(filterValue, &id))
            id = -1;
        const int playlist = library.PlaylistIndexById(int(id));
        if (playlist >= 0)
            songs = library.Playlists[playlist].Songs;
        what = UriEscape("playlist.id="_ba + QByteArray::number(id)) + ' '; // no list
    } else {
        if (filter == "track_id") {
            for (const QByteArray &text : filterValue.split(',')) {
                const int song = ReadWholeNumber(text, &id) ? library.SongIndexById(int(id)) : -1;
                if (song >= 0)
                    songs.append(song);
            }
        } else if (!filter.isEmpty()) {
            const auto kind = filter == "artist_id" ? TSimLibrary::TFilter::Artist
                    : filter == "album_id"          ? TSimLibrary::TFilter::Album
                                                    : TSimLibrary::TFilter::Genre;
            if (ReadWholeNumber(filterValue, &id))
                songs = library.SongsOf(kind, int(id));
        }
        what = "listRef "_ba + TSimPlayer::FakeArrayRef();
    }
    QList<QByteArray> reply = words;
    reply.append("count:"_ba + QByteArray::number(songs.size()));
    outcome->Reply = player.Line(JoinEscaped(reply));
    outcome->Broadcast = true;
    // The server answers the requests that came with this one before it tells
    // of what the load did.
    outcome->DeferEvents = true;
    // "playlist loadtracks <what> <fade in> <index>", then the result: the
    // position the new tracks start at.
    const QByteArray index = hasPlayIndex ? UriEscape(playIndex) : QByteArray();
    if (!load) {
        if (songs.isEmpty())
            return true;
        outcome->Events.append(player.Line("playlist "_ba + verb + ' ' + what + "  " + index + ' '
                + UriEscape("index:"_ba + QByteArray::number(player.TrackCount()))));
        player.Append(songs, outcome->Events);
        return true;
    }
    // A load stops and empties the player first, whatever it finds; a saved
    // playlist is loaded even when empty, and starts where it was left (at 0).
    QList<QByteArray> announcement;
    if (filter == "playlist_id" || !songs.isEmpty()) {
        announcement.append(
                "playlist "_ba + verb + ' ' + what + "  " + index + ' ' + UriEscape("index:0"_ba));
        const QByteArray jump = filter == "playlist_id" && !hasPlayIndex ? "0"_ba : index;
        announcement.append("playlist jump "_ba + jump + "   ");
    }
    player.Load(songs, announcement, outcome->Events, int(start));
    return true;
}

// "status <start> <quantity> [tags:…]": the player's state, then the tracks
// of the page ("-" as start: the current one). Each track gives
// "playlist index:", "id:", "title:" and what its tags ask for (g genre, a
// artist, l album, d duration, t track number, u url, c cover id; "gald"
// when no tags are given).
QByteArray StatusReply(
        const TSimPlayer &player, const TSimLibrary &library, const QList<QByteArray> &words)
{
    // The playback of a sync group is its master's.
    const TSimPlayer &playing = *player.GroupMaster();
    QByteArray tags = "gald"_ba;
    QList<QByteArray> positional;
    for (qsizetype i = 1; i < words.size(); ++i) {
        if (words[i].startsWith("tags:"))
            tags = words[i].mid(5);
        else if (!words[i].contains(':') && positional.size() < 2)
            positional.append(words[i]);
    }
    const auto field = [](const QByteArray &tag, const QByteArray &value) {
        return ' ' + UriEscape(tag + ':' + value);
    };
    QByteArray reply = JoinEscaped(words) + QByteArray(2 - positional.size(), ' ');
    reply += field("player_name"_ba, player.Name());
    reply += field("player_connected"_ba, player.Connected() ? "1"_ba : "0"_ba);
    if (player.Connected())
        reply += field("player_ip"_ba, player.IpPort());
    reply += field("power"_ba, player.Power() ? "1"_ba : "0"_ba);
    reply += field("signalstrength"_ba, "0"_ba);
    reply += field("mode"_ba, playing.ModeWord());
    if (const TSimSong *song = playing.CurrentSong()) {
        if (song->Remote) {
            reply += field("remote"_ba, "1"_ba);
            reply += field("current_title"_ba, playing.CurrentTitle());
        }
        reply += field("time"_ba, FormatSeconds(playing.Elapsed()));
        reply += field("rate"_ba, "1"_ba);
        if (!song->Live) {
            reply += field("duration"_ba, FormatSeconds(song->Duration));
            reply += field("can_seek"_ba, "1"_ba);
        }
    }
    if (const double sleep = player.SleepRemaining(); sleep > 0) {
        reply += field("sleep"_ba, FormatSeconds(player.SleepSeconds()));
        reply += field("will_sleep_in"_ba, FormatSeconds(sleep));
    }
    if (!playing.Slaves().isEmpty()) {
        QList<QByteArray> slaves;
        for (const TSimPlayer *slave : playing.Slaves())
            slaves.append(slave->Id());
        reply += field("sync_master"_ba, playing.Id());
        reply += field("sync_slaves"_ba, slaves.join(','));
    }
    reply += field("mixer volume"_ba, QByteArray::number(player.StoredVolume()));
    reply += field("playlist repeat"_ba, QByteArray::number(playing.Repeat()));
    reply += field("playlist shuffle"_ba, QByteArray::number(playing.Shuffle()));
    reply += field("playlist mode"_ba, "off"_ba);
    reply += field("seq_no"_ba, "0"_ba);
    const int count = playing.TrackCount();
    if (count > 0) {
        reply += field("playlist_cur_index"_ba, QByteArray::number(playing.Position()));
        reply += field("playlist_timestamp"_ba, playing.PlaylistTimestamp());
    }
    reply += field("playlist_tracks"_ba, QByteArray::number(count));
    reply += field("digital_volume_control"_ba, "1"_ba);
    if (count == 0 || positional.isEmpty())
        return reply;
    qint64 start = 0;
    qint64 quantity = count;
    if (positional[0] == "-")
        start = playing.Position();
    else if (!ReadWholeNumber(positional[0], &start) || start < 0)
        start = 0;
    if (positional.size() > 1 && (!ReadWholeNumber(positional[1], &quantity) || quantity < 0))
        quantity = count;
    const QList<int> queue = playing.Queue();
    for (qint64 i = start; i < std::min<qint64>(count, start + quantity); ++i) {
        const TSimSong &song = *library.Song(queue[i]);
        reply += field("playlist index"_ba, QByteArray::number(i));
        reply += field("id"_ba, QByteArray::number(song.Id));
        reply += field("title"_ba, song.Title);
        for (const char tag : song.Artist < 0 ? QByteArray() : tags) {
            if (tag == 'g')
                reply += field("genre"_ba, library.Genres[song.Genre].Name);
            else if (tag == 'a')
                reply += field("artist"_ba, library.Artists[song.Artist].Name);
            else if (tag == 'l')
                reply += field("album"_ba, library.Albums[song.Album].Name);
            else if (tag == 'd')
                reply += field("duration"_ba, FormatSeconds(song.Duration));
            else if (tag == 't')
                reply += field("tracknum"_ba, QByteArray::number(song.TrackNum));
            else if (tag == 'u')
                reply += field("url"_ba, song.Url);
            else if (tag == 'c' && !SimCovers::CoverId(library, song).isEmpty())
                reply += field("coverid"_ba, SimCovers::CoverId(library, song));
        }
    }
    return reply;
}

} // namespace

int ItemSong(TSimLibrary &library, const QByteArray &url)
{
    if (TSimLibrary::IsStreamUrl(url))
        return library.StreamIndex(url);
    return library.FileIndex(url);
}

bool RunPlayerCommand(TSimPlayer &player, TSimLibrary &library, const QList<QByteArray> &words,
        TSimOutcome *outcome)
{
    if (words.isEmpty())
        return false;
    const QByteArray &command = words[0];
    const QByteArray value = words.value(1);
    TSimPlayer::TEvents &events = outcome->Events;

    if (command == "play" || command == "stop" || command == "pause") {
        outcome->Reply = Echo(player, words, 1, command == "play" ? 1 : command == "pause" ? 3 : 0);
        outcome->Broadcast = true;
        if (command == "play")
            player.Play(events);
        else if (command == "stop")
            player.Stop(events);
        else
            player.Pause(value == "1" ? 1 : value == "0" ? 0 : -1, events);
        return true;
    }
    if (command == "mode") {
        if (value == "?") {
            outcome->Reply = player.Line("mode "_ba + player.ModeWord());
            return true;
        }
        if (value != "play" && value != "pause" && value != "stop")
            return false;
        outcome->Reply = Echo(player, words, 1, 1);
        outcome->Broadcast = true;
        if (value == "play")
            player.Play(events);
        else if (value == "stop")
            player.Stop(events);
        else
            player.Pause(1, events);
        return true;
    }
    if (command == "time") {
        // "time" alone is a seek without a value: echoed, nothing moves.
        if (value == "?") {
            outcome->Reply = player.Line("time "_ba + FormatSeconds(player.Elapsed()));
            return true;
        }
        outcome->Reply = Echo(player, words, 1, 1);
        outcome->Broadcast = words.size() > 1;
        double seconds = 0;
        if (ReadDecimal(value, &seconds))
            player.Seek(IsRelative(value) ? player.Elapsed() + seconds : seconds, events);
        return true;
    }
    if (command == "rate") {
        // A command only, never answered: "rate ?" comes back as "rate %3F",
        // "rate" alone as it was. Only the sender hears of it; the player goes
        // on at its normal pace.
        outcome->Reply = Echo(player, words, 1, 0);
        if (!value.isEmpty() && value != "?")
            player.SetRate(value);
        return true;
    }
    if (IsSongQuery(command) && value == "?") {
        const TSimSong *song = player.CurrentSong();
        QByteArray text;
        // An empty value is left out, blank and all.
        if (song && SongValue(library, player, *song, command, &text) && !text.isEmpty())
            outcome->Reply = player.Line(UriEscape(command) + ' ' + UriEscape(text));
        else
            outcome->Reply = player.Line(UriEscape(command));
        return true;
    }
    if (command == "status") {
        outcome->Reply = player.Line(StatusReply(player, library, words));
        return true;
    }
    if (command == "mixer")
        return RunMixer(player, words, outcome);
    if (command == "playlist")
        return RunPlaylist(player, library, words, outcome);
    if (command == "playlistcontrol")
        return RunPlaylistControl(player, library, words, outcome);
    if (command == "name") {
        if (value == "?") {
            outcome->Reply = player.Line("name "_ba + UriEscape(player.Name()));
            return true;
        }
        if (words.size() < 2)
            return false;
        outcome->Reply = Echo(player, words, 1, 1);
        outcome->Broadcast = true;
        player.SetName(words.mid(1).join(' '), events);
        return true;
    }
    if (command == "connected" && value == "?") {
        outcome->Reply = player.Line("connected "_ba + (player.Connected() ? "1" : "0"));
        return true;
    }
    if (command == "power") {
        if (value == "?") {
            outcome->Reply = player.Line("power "_ba + (player.Power() ? "1" : "0"));
            return true;
        }
        outcome->Reply = Echo(player, words, 1, 2);
        outcome->Broadcast = true;
        player.SetPower(value == "1" ? true : value == "0" ? false : !player.Power(), events);
        return true;
    }
    return false;
}
