#include "slimlink/Pages.h"

#include <cmath>

#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

// Artists, albums and genres come with the first letter of their name as the
// server sorts it (tags:s; an album's name then needs tags:l as well), for the
// letters a long list opens with.
const TLibraryKind ArtistsKind{ TLibraryKind::Artists, "artists"_ba,
    { "id%3A"_ba, "artist%3A"_ba, "textkey%3A"_ba }, 1, false, "Artists"_ba,
    "Retrieving Artists..."_ba, 2, "tags:s"_ba };
const TLibraryKind AlbumsKind{ TLibraryKind::Albums, "albums"_ba,
    { "id%3A"_ba, "album%3A"_ba, "textkey%3A"_ba }, 1, false, "Albums"_ba,
    "Retrieving Albums..."_ba, 2, "tags:ls"_ba };
const TLibraryKind GenresKind{ TLibraryKind::Genres, "genres"_ba,
    { "id%3A"_ba, "genre%3A"_ba, "textkey%3A"_ba }, 1, false, "Genres"_ba,
    "Retrieving Genres..."_ba, 2, "tags:s"_ba };
const TLibraryKind PlaylistsKind{ TLibraryKind::Playlists, "playlists"_ba,
    { "id%3A"_ba, "playlist%3A"_ba, "url%3A"_ba }, 1, false, "Playlists"_ba, {}, -1, {} };
const TLibraryKind PlaylistTracksKind{ TLibraryKind::PlaylistTracks, "playlists tracks"_ba,
    { "id%3A"_ba, "title%3A"_ba, "genre%3A"_ba, "artist%3A"_ba, "album%3A"_ba, "duration%3A"_ba,
            "playlist%20index%3A"_ba },
    1, false, "Songs"_ba, {}, -1, {} };
const TLibraryKind SongsKind{ TLibraryKind::Songs, "songs"_ba,
    { "id%3A"_ba, "title%3A"_ba, "genre%3A"_ba, "artist%3A"_ba, "album%3A"_ba, "duration%3A"_ba,
            "tracknum%3A"_ba },
    1, true, "Songs"_ba, {}, -1, {} };

TPageMath PageMath(qint32 total)
{
    const qint32 p = qint32(std::floor(double(total) / 100.0));
    return { p, p >= 1 ? total - p * 100 : total };
}

QByteArray PageRequest(const TLibraryKind &kind, qint32 from, qint32 count,
        const QByteArray &filterTag, bool firstPage)
{
    QByteArray line =
            kind.Request + ' ' + QByteArray::number(from) + ' ' + QByteArray::number(count);
    switch (kind.Which) {
    case TLibraryKind::Artists:
    case TLibraryKind::Albums:
    case TLibraryKind::Genres:
        line += ' ' + kind.Tags;
        break;
    case TLibraryKind::Playlists:
        if (!firstPage)
            line += ' ' + filterTag + " sort:tracknum"_ba;
        break;
    case TLibraryKind::PlaylistTracks:
        line += ' ' + filterTag;
        break;
    case TLibraryKind::Songs:
        // Album by album, each in its track order: the order in which the
        // server queues an artist or a genre, and the order a person expects.
        // (By track number alone, the albums of an artist interleave.)
        line += ' ' + filterTag + " sort:albumtrack"_ba;
        break;
    }
    return line;
}

QList<TTrack> ParsePage(const TLibraryKind &kind, const QByteArray &rest)
{
    QByteArray text = rest;
    const qsizetype echoEnd = text.indexOf(" id%3A");
    if (echoEnd >= 0)
        text.remove(0, echoEnd + 1);
    text += ' ';
    if (kind.SongFields)
        text.prepend(' ');
    const QByteArray marker = kind.SongFields ? " id%3A"_ba : "id%3A"_ba;

    QList<TTrack> items;
    QList<QByteArray> values(kind.Fields.size());
    for (;;) {
        // A song without its last fields (no track number, say) leaves the
        // blank before the next song's id taken by the look for them.
        if (kind.SongFields && !text.startsWith(' '))
            text.prepend(' ');
        if (!text.contains(marker))
            break;
        bool took = false;
        for (qsizetype i = 0; i < kind.Fields.size(); ++i) {
            values[i] = TaggedValue(kind.Fields.at(i), text);
            took = took || !values.at(i).isEmpty();
        }
        // The first remaining field is none of this kind's: nothing more to take.
        if (!took)
            break;
        TTrack track;
        track.Id = values.at(0);
        track.Name = UnescapeValue(values.at(kind.NameField));
        if (kind.KeyField >= 0)
            track.TextKey = UnescapeValue(values.at(kind.KeyField));
        if (kind.SongFields) {
            track.Album = UnescapeValue(values.at(4));
            track.Artist = UnescapeValue(values.at(3));
            track.Duration = UnescapeValue(values.at(5));
        }
        items.append(std::move(track));
    }
    return items;
}

qint32 ReadCount(const QByteArray &rest)
{
    static const QByteArray tag = "count%3A"_ba;
    // The count is the last field; a playlist's first track, which can come
    // before it, may itself hold the text "count:".
    const qsizetype at = rest.lastIndexOf(tag);
    if (at < 0)
        throw TParseError(rest);
    return ReadInt(QByteArrayView(rest).sliced(at + tag.size()));
}
