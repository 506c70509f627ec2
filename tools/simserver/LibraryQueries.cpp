#include "LibraryQueries.h"

#include <algorithm>

#include <QSet>

#include "SimCovers.h"
#include "SimEscape.h"
#include "SimLibrary.h"
#include "SimPlayer.h"

using namespace Qt::StringLiterals;

namespace {

// The positional page arguments (start and quantity) as the server reads them:
// no start at all gives no items (only the count); a start without a quantity,
// a quantity that is not a number and a negative one give every item from the
// start; a start that is not a number or is negative reads as 0.
struct TPage
{
    qint64 Start = 0;
    qint64 Quantity = 0; // -1: every item from Start
    int Missing = 0; // positional arguments not given (a blank each in the echo)
    QList<QPair<QByteArray, QByteArray>> Tags; // tag, value
};

TPage ReadPage(const QList<QByteArray> &words, int first)
{
    TPage page;
    QList<QByteArray> positional;
    for (qsizetype i = first; i < words.size(); ++i) {
        const qsizetype colon = words[i].indexOf(':');
        if (colon > 0)
            page.Tags.append({ words[i].left(colon), words[i].mid(colon + 1) });
        else if (positional.size() < 2 && page.Tags.isEmpty())
            positional.append(words[i]);
    }
    page.Missing = 2 - int(positional.size());
    if (positional.isEmpty())
        return page;
    if (!ReadWholeNumber(positional[0], &page.Start) || page.Start < 0)
        page.Start = 0;
    page.Quantity = -1;
    if (positional.size() > 1 && ReadWholeNumber(positional[1], &page.Quantity)
            && page.Quantity < 0)
        page.Quantity = -1;
    return page;
}

bool FindTag(const TPage &page, const QByteArray &tag, QByteArray *value = nullptr)
{
    for (const auto &[name, text] : page.Tags) {
        if (name == tag) {
            if (value)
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
    const qint64 end = page.Quantity < 0 ? count : std::min(count, page.Start + page.Quantity);
    for (qint64 i = page.Start; i < end; ++i)
        items += render(int(i));
    return items;
}

// "indexList:" of tags:Z, the letter counts, which this interface prints as
// the Perl references they are: one per letter.
QByteArray IndexList(const QList<QByteArray> &names)
{
    QList<QByteArray> refs;
    QByteArray last;
    for (const QByteArray &name : names) {
        const QByteArray key = TSimLibrary::TextKey(name);
        if (refs.isEmpty() || key != last)
            refs.append(TSimPlayer::FakeArrayRef());
        last = key;
    }
    return Field("indexList"_ba, refs.join(','));
}

// A page of artists, albums or genres. tags:s adds each entry's textkey, tags:Z
// the letter counts (tags:ZZ only those), search: keeps the matching entries.
// An album's title comes with tag l, which albums have unless tags are given.
QByteArray EntryPage(const TPage &page, const QList<TSimEntry> &entries, const QList<int> &order,
        const QByteArray &nameTag)
{
    QByteArray tags;
    const bool tagsGiven = FindTag(page, "tags"_ba, &tags);
    const bool album = nameTag == "album";
    const bool withName = !album || !tagsGiven || tags.contains('l');
    QList<int> shown = order;
    QByteArray term;
    if (FindTag(page, "search"_ba, &term)) {
        shown.removeIf([&](int entry) {
            return !TSimLibrary::SearchMatches(entries[entry].Name, term);
        });
    }
    QByteArray index;
    if (tags.contains('Z')) {
        QList<QByteArray> names;
        for (const int entry : std::as_const(shown))
            names.append(entries[entry].Name);
        index = IndexList(names);
        if (tags.contains("ZZ"))
            return index;
    }
    return Items(page, shown.size(),
                   [&](int i) {
                       const TSimEntry &entry = entries[shown[i]];
                       QByteArray fields = Field("id"_ba, QByteArray::number(entry.Id));
                       if (withName)
                           fields += Field(nameTag, entry.Name);
                       if (tags.contains('s'))
                           fields += Field("textkey"_ba, TSimLibrary::TextKey(entry.Name));
                       return fields;
                   })
            + index + Count(shown.size());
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
    // Without a playlist the request comes back alone.
    if (!FindTag(page, "playlist_id"_ba, &value))
        return {};
    ReadWholeNumber(value, &id);
    const int index = library.PlaylistIndexById(int(id));
    const QList<int> songs = index >= 0 ? library.Playlists[index].Songs : QList<int>();
    // The server sends the first track even when asked for none.
    if (page.Quantity == 0 && page.Missing == 0)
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
    FindTag(page, "sort"_ba, &sort);
    const bool withTrackNum = sort == "tracknum" || sort == "albumtrack";
    if (sort == "tracknum") {
        // By (disc and) track number across the albums, then by title:
        // Side A #1, Side B #1, Side A #2 ...
        std::stable_sort(songs.begin(), songs.end(), [&library](int a, int b) {
            const int trackA = library.Songs[a].TrackNum;
            const int trackB = library.Songs[b].TrackNum;
            if (trackA != trackB)
                return trackA < trackB;
            return library.TitleRank(a) < library.TitleRank(b);
        });
    } else if (sort == "albumtrack") {
        // SongsOf gives album order already; only the songs of no filter are
        // put into it here.
        std::stable_sort(songs.begin(), songs.end(), [&library](int a, int b) {
            const int albumA = library.AlbumRank(library.Songs[a].Album);
            const int albumB = library.AlbumRank(library.Songs[b].Album);
            if (albumA != albumB)
                return albumA < albumB;
            if (library.Songs[a].TrackNum != library.Songs[b].TrackNum)
                return library.Songs[a].TrackNum < library.Songs[b].TrackNum;
            return library.TitleRank(a) < library.TitleRank(b);
        });
    } else {
        // The server's default, and sort:title: by title.
        std::stable_sort(songs.begin(), songs.end(), [&library](int a, int b) {
            return library.TitleRank(a) < library.TitleRank(b);
        });
    }
    QByteArray tags;
    FindTag(page, "tags"_ba, &tags);
    // "songs 0 0" with a filter only counts.
    return Items(page, songs.size(), [&](int i) {
        const TSimSong &song = library.Songs[songs[i]];
        QByteArray fields = SongFields(library, song);
        if (withTrackNum)
            fields += Field("tracknum"_ba, QByteArray::number(song.TrackNum));
        // tags:c: the picture's id for the web port, when the song has one.
        const QByteArray cover =
                tags.contains('c') ? SimCovers::CoverId(library, song) : QByteArray();
        if (!cover.isEmpty())
            fields += Field("coverid"_ba, cover);
        return fields;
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

QByteArray SongFields(const TSimLibrary &library, const TSimSong &song)
{
    return Field("id"_ba, QByteArray::number(song.Id)) + Field("title"_ba, song.Title)
            + Field("genre"_ba, library.Genres[song.Genre].Name)
            + Field("artist"_ba, library.Artists[song.Artist].Name)
            + Field("album"_ba, library.Albums[song.Album].Name)
            + Field("duration"_ba, FormatSeconds(song.Duration));
}

bool AnswerLibraryQuery(
        const TSimLibrary &library, const QList<QByteArray> &words, QByteArray *reply)
{
    if (words.isEmpty())
        return false;
    const QByteArray &command = words[0];
    if (command == "info")
        return AnswerTotal(library, words, reply);

    int first = 1;
    if (command == "playlists" && words.value(1) == "tracks")
        first = 2;
    else if (command != "artists" && command != "albums" && command != "genres"
            && command != "playlists" && command != "songs" && command != "titles")
        return false;
    const TPage page = ReadPage(words, first);
    QByteArray items;
    if (command == "artists")
        items = EntryPage(page, library.Artists, library.ArtistOrder, "artist"_ba);
    else if (command == "albums")
        items = EntryPage(page, library.Albums, library.AlbumOrder, "album"_ba);
    else if (command == "genres")
        items = EntryPage(page, library.Genres, library.GenreOrder, "genre"_ba);
    else if (first == 2)
        items = PlaylistTracksPage(library, page);
    else if (command == "playlists")
        items = PlaylistsPage(library, page);
    else
        items = SongsPage(library, page);
    // Each positional argument not given is a blank in the echo.
    *reply = JoinEscaped(words) + QByteArray(page.Missing, ' ') + items;
    return true;
}
