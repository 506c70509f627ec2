/*
 * Answers "favorites" requests from a tree of favourites held in memory, and builds the starting
 * tree from named sets. RunFavoritesCommand chooses a branch by the second word, echoes the
 * request escaped and appends result fields to the echo. Listings are made by ItemsReply; playing
 * goes through Play, which writes the event lines and hands song numbers to the player. Songs are
 * handled as positions in library.Songs, and only "exists" accepts a song id, which it first turns
 * into a URL.
 */
#include "FavoriteCommands.h"

#include <algorithm>

#include "SimEscape.h"
#include "SimFavorites.h"
#include "SimLibrary.h"
#include "SimPlayer.h"

using namespace Qt::StringLiterals;

namespace {

// Tag, colon and value are escaped as one word. The blank in front lets callers append fields
// straight after the echo or after each other.
QByteArray Field(const QByteArray &tag, const QByteArray &value)
{
    return ' ' + UriEscape(tag + ':' + value);
}

QByteArray Tag(const QList<QByteArray> &words, const char *tag, bool *found = nullptr)
{
    const QByteArray prefix = QByteArray(tag) + ':';
    for (const QByteArray &word : words) {
        if (word.startsWith(prefix)) {
            if (found)
                *found = true;
            return word.mid(prefix.size());
        }
    }
    if (found)
        *found = false;
    return {};
}

// The song number wraps round the library size, so the library must hold at least one song.
// StartingFavorites returns early on an empty one for this reason.
TSimFavorite Track(const TSimLibrary &library, int song, const QByteArray &title = QByteArray())
{
    const TSimSong &entry = library.Songs[song % library.Songs.size()];
    return { title.isEmpty() ? entry.Title : title, entry.Url, false, {} };
}

// "db:album.title=<title>": a favourite that plays an album.
QByteArray AlbumUrl(const QByteArray &title)
{
    return "db:album.title="_ba + title;
}

// "favorites items <start> <quantity> [item_id:<path>] [want_url:1]".
QByteArray ItemsReply(
        TSimFavorites &favorites, const QList<QByteArray> &words, const QByteArray &echo)
{
    QList<QByteArray> positional;
    // Words 0 and 1 are the command itself. The first word with a colon is a tagged parameter and
    // ends the positional ones.
    for (qsizetype i = 2; i < words.size() && positional.size() < 2; ++i) {
        if (words[i].contains(':'))
            break;
        positional.append(words[i]);
    }
    // Each missing positional word leaves a blank in the reply: "favorites items 0" gets one,
    // "favorites items" two.
    QByteArray reply = echo + QByteArray(2 - positional.size(), ' ');
    bool inFolder = false;
    const QByteArray path = Tag(words, "item_id", &inFolder);
    const bool wantUrl = Tag(words, "want_url") == "1";
    const QList<TSimFavorite> *level = &favorites.Top;
    QByteArray title = "Favorites"_ba;
    if (inFolder) {
        // A path that finds nothing, or an entry that is not a folder, is answered like an empty
        // level.
        const TSimFavorite *folder = favorites.Find(path);
        if (!folder || !folder->Folder)
            return reply + Field("count"_ba, "0"_ba);
        level = &folder->Items;
        title = folder->Title;
    }
    // An empty level, or a page without its quantity, gives the count only.
    if (level->isEmpty() || positional.size() < 2)
        return reply + Field("count"_ba, QByteArray::number(level->size()));
    qint64 start = 0;
    qint64 quantity = level->size();
    if (!ReadWholeNumber(positional[0], &start) || start < 0)
        start = 0;
    // A negative quantity asks for the whole level.
    if (ReadWholeNumber(positional[1], &quantity) && quantity < 0)
        quantity = level->size();
    // The ids are valid for this page only: a new prefix every time.
    const QByteArray base = inFolder ? path : favorites.NewPrefix();
    reply += Field("title"_ba, title);
    // With 500 entries, start 480 and quantity 50 the loop ends after 499. A start past the end
    // gives no items, but still the title and the count of the whole level.
    for (qint64 i = start; i < std::min<qint64>(level->size(), start + quantity); ++i) {
        const TSimFavorite &item = (*level)[i];
        // The index counts from the start of the level, not of the page: base "p" and start 10
        // give "p.10" first.
        reply += Field("id"_ba, base + '.' + QByteArray::number(i)) + Field("name"_ba, item.Title);
        if (item.Folder) {
            reply += Field("isaudio"_ba, "0"_ba) + Field("hasitems"_ba, "1"_ba);
            continue;
        }
        reply += Field("type"_ba, "audio"_ba);
        if (wantUrl)
            reply += Field("url"_ba, item.Url);
        reply += Field("isaudio"_ba, "1"_ba) + Field("hasitems"_ba, "0"_ba);
    }
    return reply + Field("count"_ba, QByteArray::number(level->size()));
}

// The songs of a favourite's URL: a library file, a stream, an album.
QList<int> SongsOf(TSimLibrary &library, const QByteArray &url)
{
    // The prefix is 15 characters long, hence mid(15). It must stay the same as the one AlbumUrl
    // writes.
    if (url.startsWith("db:album.title=")) {
        const int album = library.AlbumId(url.mid(15));
        return library.SongsOf(TSimLibrary::TFilter::Album, album);
    }
    return { ItemSong(library, url) };
}

// "<P> favorites playlist play item_id:<path>": a track or a stream plays as
// with "playlist play <url>", told as that command; an album plays as its
// tracks; a folder loads the songs it holds.
void Play(TSimLibrary &library, TSimPlayer &player, const TSimFavorite &item,
        TSimPlayer::TEvents &events)
{
    if (item.Folder) {
        QList<int> songs;
        for (const TSimFavorite &entry : item.Items) {
            // Only the folder's direct entries are loaded; folders inside it are skipped.
            if (entry.Folder)
                continue;
            for (const int song : SongsOf(library, entry.Url)) {
                if (library.Song(song))
                    songs.append(song);
            }
        }
        events.append(player.Line("playlist loadtracks listref "_ba + TSimPlayer::FakeArrayRef()
                + "   " + UriEscape("index:0"_ba)));
        player.Load(songs, { "playlist jump    "_ba }, events);
        return;
    }
    // A library file is told by its path, an album with the library it is
    // looked up in.
    QByteArray told = item.Url.startsWith("file://") ? item.Url.mid(7) : item.Url;
    if (item.Url.startsWith("db:"))
        told += "&libraryTracks.library=-1";
    events.append(player.Line("playlist play "_ba + UriEscape(told) + "  "));
    if (item.Url.startsWith("db:")) {
        events.append(player.Line("playlist playtracks listRef "_ba + TSimPlayer::FakeArrayRef()
                + "   " + UriEscape("index:0"_ba)));
        player.Load(SongsOf(library, item.Url), { "playlist jump    "_ba }, events);
        return;
    }
    player.PlayItem(ItemSong(library, item.Url), events);
}

} // namespace

// Sets are added in the order given, and a set named twice adds its entries twice. An unknown set
// name adds nothing.
TSimFavorites StartingFavorites(const TSimLibrary &library, const QList<QByteArray> &sets)
{
    TSimFavorites favorites;
    if (library.Songs.isEmpty())
        return favorites;
    for (const QByteArray &set : sets) {
        if (set == "default") {
            favorites.Top.append(
                    { "Morvane FM"_ba, "http://radio.example/morvane-fm"_ba, false, {} });
            favorites.Top.append({ QByteArray(TSimLibrary::TwoAlbumSecond),
                    AlbumUrl(TSimLibrary::TwoAlbumSecond), false, {} });
            TSimFavorite folder{ "Evening"_ba, {}, true, {} };
            // In a library from BuildLibrary the first album holds songs 0 to 12, so 13 and 14
            // open the second album.
            for (const int song : { 0, 13, 14 })
                folder.Items.append(Track(library, song));
            favorites.Top.append(folder);
        } else if (set == "big-folder") {
            TSimFavorite folder{ "Five Hundred"_ba, {}, true, {} };
            // A smaller library repeats its songs: with 200 of them, entry 200 is song 0 again.
            for (int k = 0; k < 500; ++k)
                folder.Items.append(Track(library, k));
            favorites.Top.append(folder);
        } else if (set == "odd-name") {
            favorites.Top.append(Track(library, 1, "Pipe | Name\nSecond Line"_ba));
        } else if (set == "missing-file") {
            favorites.Top.append(
                    { "Gone Track"_ba, "file:///srv/music/Gone/01-Missing.flac"_ba, false, {} });
        } else if (set == "broken-stream") {
            favorites.Top.append(
                    { "Broken Radio"_ba, "http://broken.invalid/stream"_ba, false, {} });
        }
    }
    return favorites;
}

bool RunFavoritesCommand(TSimFavorites &favorites, TSimLibrary &library, TSimPlayer *player,
        const QList<QByteArray> &words, TSimOutcome *outcome, bool *changed)
{
    *changed = false;
    // value() gives an empty word when there is none, so "favorites" alone matches no branch and
    // returns false.
    const QByteArray what = words.value(1);
    const QByteArray echo = JoinEscaped(words);
    const auto line = [player](const QByteArray &text) {
        return player ? player->Line(text) : text;
    };
    if (what == "items") {
        outcome->Reply = line(ItemsReply(favorites, words, echo));
        return true;
    }
    if (what == "exists" && words.size() > 2) {
        QByteArray url = words[2];
        qint64 id = 0;
        // A whole number is taken as a song id, anything else as a URL. An unknown id leaves the
        // URL empty, which is answered with "exists:0".
        if (ReadWholeNumber(url, &id)) {
            const int song = library.SongIndexById(int(id));
            url = song >= 0 ? library.Songs[song].Url : QByteArray();
        }
        const QByteArray path = url.isEmpty() ? QByteArray() : favorites.PathOf(url);
        outcome->Reply = line(echo
                + (path.isEmpty() ? Field("exists"_ba, "0"_ba)
                                  : Field("exists"_ba, "1"_ba) + Field("index"_ba, path)));
        return true;
    }
    if (what == "add" || what == "addlevel") {
        // A bad request comes back as it was, without the count.
        outcome->Reply = line(echo);
        // This is set before the checks, so a refused request is broadcast too, while *changed
        // stays false.
        outcome->Broadcast = true;
        bool hasTitle = false;
        bool hasUrl = false;
        const QByteArray title = Tag(words, "title", &hasTitle);
        const QByteArray url = Tag(words, "url", &hasUrl);
        // The tags must be present but may be empty. "addlevel" makes a folder and needs a title
        // only.
        if (!hasTitle || (what == "add" && !hasUrl))
            return true;
        TSimFavorite entry{ title, what == "add" ? url : QByteArray(), what == "addlevel", {} };
        if (!favorites.Add(Tag(words, "item_id"), entry))
            return true;
        outcome->Reply = line(echo + Field("count"_ba, "1"_ba));
        *changed = true;
        return true;
    }
    if (what == "delete") {
        outcome->Reply = line(echo);
        outcome->Broadcast = true;
        bool hasPath = false;
        const QByteArray path = Tag(words, "item_id", &hasPath);
        QByteArray url = Tag(words, "url");
        // The path is tried first; the URL counts only when there is no path or nothing was
        // removed by it. The reply is the same either way, so only *changed tells the outcome.
        if (hasPath && favorites.Remove(path))
            *changed = true;
        else if (!url.isEmpty() && favorites.Remove(favorites.PathOf(url)))
            *changed = true;
        return true;
    }
    // Without a player the request falls through and returns false. With one, an unknown item or
    // another verb gets the plain echo and no events.
    if (what == "playlist" && player) {
        outcome->Reply = line(echo);
        const TSimFavorite *item = favorites.Find(Tag(words, "item_id"));
        if (item && (words.value(2) == "play" || words.value(2) == "load"))
            Play(library, *player, *item, outcome->Events);
        return true;
    }
    return false;
}
