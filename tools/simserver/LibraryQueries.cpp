#include "LibraryQueries.h"

#include <algorithm>

#include <QHash>
#include <QSet>

#include "SimEscape.h"
#include "SimLibrary.h"

using namespace Qt::StringLiterals;

namespace {

struct TPage
{
    qint64 Start = 0;
    qint64 Quantity = 0;
    QList<QPair<QByteArray, QByteArray>> Tags; // tag, value
};

// start and quantity at words[first] and words[first + 1]; the tagged words
// after them. Anything that is not a number reads as 0.
TPage ReadPage(const QList<QByteArray> &words, int first)
{
    TPage page;
    if (!ReadWholeNumber(words.value(first), &page.Start) || page.Start < 0)
        page.Start = 0;
    if (!ReadWholeNumber(words.value(first + 1), &page.Quantity) || page.Quantity < 0)
        page.Quantity = 0;
    for (qsizetype i = first + 2; i < words.size(); ++i) {
        const qsizetype colon = words[i].indexOf(':');
        if (colon > 0)
            page.Tags.append({ words[i].left(colon), words[i].mid(colon + 1) });
    }
    return page;
}

bool FindTag(const TPage &page, const QByteArray &tag, QByteArray *value)
{
    for (const auto &[name, text] : page.Tags) {
        if (name == tag) {
            *value = text;
            return true;
        }
    }
    return false;
}

QByteArray Field(const QByteArray &tag, const QByteArray &value)
{
    return ' ' + UriEscape(tag + ':' + value);
}

QByteArray Count(qint64 count)
{
    return Field("count"_ba, QByteArray::number(count));
}

// The items from start for quantity of a list of count entries.
template <typename Render>
QByteArray Items(const TPage &page, qint64 count, Render render)
{
    QByteArray items;
    const qint64 end = std::min(count, page.Start + page.Quantity);
    for (qint64 i = page.Start; i < end; ++i)
        items += render(int(i));
    return items;
}

QByteArray SongFields(const TSimLibrary &library, const TSimSong &song)
{
    return Field("id"_ba, QByteArray::number(song.Id)) + Field("title"_ba, song.Title)
            + Field("genre"_ba, library.Genres[song.Genre].Name)
            + Field("artist"_ba, library.Artists[song.Artist].Name)
            + Field("album"_ba, library.Albums[song.Album].Name)
            + Field("duration"_ba, FormatSeconds(song.Duration));
}

QByteArray EntryPage(const TPage &page, const QList<TSimEntry> &entries, const QList<int> &order,
        const QByteArray &nameTag)
{
    return Items(page, order.size(), [&](int i) {
        const TSimEntry &entry = entries[order[i]];
        return Field("id"_ba, QByteArray::number(entry.Id)) + Field(nameTag, entry.Name);
    }) + Count(order.size());
}

QByteArray PlaylistsPage(const TSimLibrary &library, const TPage &page)
{
    return Items(page, library.PlaylistOrder.size(), [&](int i) {
        const TSimPlaylist &playlist = library.Playlists[library.PlaylistOrder[i]];
        return Field("id"_ba, QByteArray::number(playlist.Id))
                + Field("playlist"_ba, playlist.Name);
    }) + Count(library.PlaylistOrder.size());
}

QByteArray PlaylistTracksPage(const TSimLibrary &library, TPage page)
{
    QByteArray value;
    qint64 id = -1;
    if (FindTag(page, "playlist_id"_ba, &value))
        ReadWholeNumber(value, &id);
    const int index = library.PlaylistIndexById(int(id));
    const QList<int> songs = index >= 0 ? library.Playlists[index].Songs : QList<int>();
    // The server sends the first track even when asked for none.
    if (page.Quantity == 0)
        page.Quantity = 1;
    return Items(page, songs.size(), [&](int i) {
        return Field("playlist index"_ba, QByteArray::number(i))
                + SongFields(library, library.Songs[songs[i]]);
    }) + Count(songs.size());
}

QList<int> FilteredSongs(const TSimLibrary &library, const TPage &page)
{
    QList<int> songs;
    bool filtered = false;
    const QPair<const char *, TSimLibrary::TFilter> filters[] = {
        { "artist_id", TSimLibrary::TFilter::Artist },
        { "album_id", TSimLibrary::TFilter::Album },
        { "genre_id", TSimLibrary::TFilter::Genre },
    };
    for (const auto &[tag, filter] : filters) {
        QByteArray value;
        if (!FindTag(page, QByteArray(tag), &value))
            continue;
        qint64 id = -1;
        ReadWholeNumber(value, &id);
        const QList<int> matching = library.SongsOf(filter, int(id));
        if (!filtered) {
            songs = matching;
        } else {
            const QSet<int> wanted(matching.begin(), matching.end());
            songs.removeIf([&wanted](int song) {
                return !wanted.contains(song);
            });
        }
        filtered = true;
    }
    if (!filtered) {
        for (const int album : library.AlbumOrder)
            songs += library.SongsOf(TSimLibrary::TFilter::Album, library.Albums[album].Id);
    }
    return songs;
}

QByteArray SongsPage(const TSimLibrary &library, const TPage &page)
{
    QList<int> songs = FilteredSongs(library, page);
    QByteArray sort;
    const bool sorted = FindTag(page, "sort"_ba, &sort);
    if (sort == "tracknum") {
        std::stable_sort(songs.begin(), songs.end(), [&library](int a, int b) {
            return library.Songs[a].TrackNum < library.Songs[b].TrackNum;
        });
    } else if (!sorted || sort == "title") {
        QHash<int, QString> keys;
        for (const int song : songs)
            keys.insert(song, TSimLibrary::SortKey(library.Songs[song].Title));
        std::stable_sort(songs.begin(), songs.end(), [&keys](int a, int b) {
            return keys.value(a) < keys.value(b);
        });
    }
    // "songs 0 0" with a filter only counts.
    return Items(page, songs.size(), [&](int i) {
        const TSimSong &song = library.Songs[songs[i]];
        return SongFields(library, song) + Field("tracknum"_ba, QByteArray::number(song.TrackNum));
    }) + Count(songs.size());
}

bool AnswerTotal(const TSimLibrary &library, const QList<QByteArray> &words, QByteArray *reply)
{
    if (words.size() != 4 || words[1] != "total" || words[3] != "?")
        return false;
    qsizetype total = 0;
    if (words[2] == "artists")
        total = library.Artists.size();
    else if (words[2] == "albums")
        total = library.Albums.size();
    else if (words[2] == "genres")
        total = library.Genres.size();
    else if (words[2] == "songs")
        total = library.Songs.size();
    else
        return false;
    *reply = JoinEscaped(words.mid(0, 3)) + ' ' + QByteArray::number(total);
    return true;
}

} // namespace

bool AnswerLibraryQuery(
        const TSimLibrary &library, const QList<QByteArray> &words, QByteArray *reply)
{
    if (words.isEmpty())
        return false;
    const QByteArray &command = words[0];
    if (command == "info")
        return AnswerTotal(library, words, reply);

    QByteArray items;
    if (command == "artists") {
        items = EntryPage(ReadPage(words, 1), library.Artists, library.ArtistOrder, "artist"_ba);
    } else if (command == "albums") {
        items = EntryPage(ReadPage(words, 1), library.Albums, library.AlbumOrder, "album"_ba);
    } else if (command == "genres") {
        items = EntryPage(ReadPage(words, 1), library.Genres, library.GenreOrder, "genre"_ba);
    } else if (command == "playlists" && words.value(1) == "tracks") {
        items = PlaylistTracksPage(library, ReadPage(words, 2));
    } else if (command == "playlists") {
        items = PlaylistsPage(library, ReadPage(words, 1));
    } else if (command == "songs" || command == "titles") {
        items = SongsPage(library, ReadPage(words, 1));
    } else {
        return false;
    }
    *reply = JoinEscaped(words) + items;
    return true;
}
