/*
 * Builds a made-up music library of the size and kind a TLibraryShape asks for. TBuilder fills one
 * TSimLibrary step by step, each step reading the lists earlier ones filled, then indexes it and
 * moves it out. Entries refer to each other by position from 0, while their ids count from 1.
 * Names come from fixed tables, and random lengths and playlist picks from one generator with a
 * fixed seed, so equal shapes give equal libraries. Adding, dropping or moving a draw changes the
 * values drawn after it.
 */
#include "LibraryBuilder.h"

#include <cmath>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// The artist with two albums the recordings were made with (see TSimLibrary).
const char *const FirstArtist = TSimLibrary::TwoAlbumArtist;
const char *const SideA = TSimLibrary::TwoAlbumFirst;
const char *const SideB = TSimLibrary::TwoAlbumSecond;
const char *const SideATitles[] = { "Prélude", "Zebra Crossing", "Mañana", "Über Alles",
    "AC/DC Cover", "Left | Right", "50% Off", "Time: 12:00", "Rock & Roll", "ΩΩΩ", "日本の歌",
    "Øresund", "Besame" };
const char *const SideBTitles[] = { "Yesterday's Café", "Blue/Green", "Köln Concert",
    "Quiet: Night", "Nørrebro", "Alpha & Omega Ω", "Dashes - and -- more", "Encore 100%", "Ünïcödé",
    "Tokyo 日本", "Pipe | Dream Song", "Coda" };

const char *const SpecialArtists[] = { "AC/DC Tribute", "100% Pure", "The Beatles Tribute",
    "Beyoncé Cover Band", "Mr: Colon", "Mötley Über", "Pipe | Dream", "Zoë Keating Fans",
    "Ørjan Nilsen Ensemble", "Über-Art: 2 Live/Crew & Co 50%", "Łódź Strings", "Ωmega Point",
    "日本 Orchestra", "Ελληνική Χορωδία", "東京 Night Drive", "The Quiet Ones", "2 Many Pianos",
    "Ärzte Tribute" };
const char *const Adjectives[] = { "Amber", "Brass", "Cobalt", "Crimson", "Dusty", "Electric",
    "Golden", "Hollow", "Iron", "Jade", "Kinetic", "Lunar", "Midnight", "Neon", "Opal", "Paper",
    "Quiet", "Rusty", "Silver", "Tidal", "Urban", "Velvet", "Wild", "Young" };
const char *const Nouns[] = { "Comets", "Engines", "Falcons", "Harbors", "Lanterns", "Orchards",
    "Pilots", "Rivers", "Tigers" };
const char *const AlbumSuffixes[] = { "Rock & Roll Years", "100% Live", "Left | Right", "Ünïcödé",
    "Blue/Green", "Live: Oslo", "Sessions", "Nightfall", "Greatest Hits", "Demos", "Morning Light",
    "日本 Tour", "Νύχτα/Night" };
const char *const GenreNames[] = { "Électronique", "Rock", "100% Ambient", "Jazz", "Hip-Hop / Rap",
    "Rhythm & Blues", "Folk: Nordic ø", "J-Pop 日本" };
const char *const PlaylistNames[] = { "Empty", "Hundred Tracks", "One Hundred Fifty",
    "Trio | Café 日本 50%" };
// Runs parallel to PlaylistNames and to the openings in AddPlaylists. All three are indexed by the
// same number, bounded by the count of names, so a new name needs an entry in each.
const int PlaylistSizes[] = { 0, 100, 150, 3 };

// Taking the array by reference lets the compiler deduce its length; a plain pointer would not
// compile.
template <typename T, size_t N>
constexpr int CountOf(const T (&)[N])
{
    return int(N);
}

// Index 0 is the first artist and 1 to 18 are the special ones. After that the adjective changes
// fastest: 19 is "Amber Comets", 43 "Amber Engines". The 216 pairs are used up at index 235, which
// becomes "Amber Comets 2", so generated names stay distinct.
QByteArray ArtistName(int index)
{
    if (index == 0)
        return QByteArray(FirstArtist);
    if (index <= CountOf(SpecialArtists))
        return QByteArray(SpecialArtists[index - 1]);
    const int k = index - 1 - CountOf(SpecialArtists);
    const int combos = CountOf(Adjectives) * CountOf(Nouns);
    QByteArray name = QByteArray(Adjectives[k % CountOf(Adjectives)]) + ' '
            + Nouns[(k / CountOf(Adjectives)) % CountOf(Nouns)];
    if (k >= combos)
        name += ' ' + QByteArray::number(k / combos + 1);
    return name;
}

// The word the generic song titles of an artist start with.
QByteArray TitleWord(const QByteArray &artist)
{
    const qsizetype blank = artist.indexOf(' ');
    return blank > 0 ? artist.left(blank) : artist;
}

class TBuilder
{
public:
    explicit TBuilder(const TLibraryShape &shape)
        : m_shape(shape)
    {
    }

    // Can be called once per builder, as the library is moved out. AddBigGenre must follow
    // AddSongs, which would otherwise fill the big genre's albums with generic songs and count
    // them when sharing out the total. AddPlaylists comes after all songs because its ids and
    // picks depend on their number.
    TSimLibrary Build()
    {
        AddGenres();
        for (int artist = 0; artist < m_shape.Artists; ++artist)
            m_library.Artists.append({ artist + 1, ArtistName(artist), -1 });
        AddAlbums();
        AddSongs();
        AddBigGenre();
        AddPlaylists();
        m_library.Index();
        return std::move(m_library);
    }

private:
    void AddGenres()
    {
        for (int genre = 0; genre < m_shape.Genres; ++genre) {
            const QByteArray name = genre < CountOf(GenreNames)
                    ? QByteArray(GenreNames[genre])
                    : "Style "_ba + QByteArray::number(genre + 1);
            m_library.Genres.append({ genre + 1, name, -1 });
        }
    }

    void AddAlbums()
    {
        for (int artist = 0; artist < m_library.Artists.size(); ++artist) {
            // The first artist gets these two albums whatever AlbumsPerArtist says. They become
            // albums 0 and 1, which SongsOnAlbum and AddSongs rely on.
            if (artist == 0) {
                AddAlbum(artist, QByteArray(SideA));
                AddAlbum(artist, QByteArray(SideB));
                continue;
            }
            for (int k = 0; k < m_shape.AlbumsPerArtist; ++k) {
                // Steps of 5 through 13 suffixes repeat none within 13 albums: artist 1 gets
                // suffixes 1, 6, 11, 3. From the 14th album on, a number keeps the names apart.
                const int suffix = (artist + k * 5) % CountOf(AlbumSuffixes);
                QByteArray name = m_library.Artists[artist].Name + " – " + AlbumSuffixes[suffix];
                if (k >= CountOf(AlbumSuffixes))
                    name += ' ' + QByteArray::number(k / CountOf(AlbumSuffixes) + 1);
                AddAlbum(artist, name);
            }
        }
    }

    void AddAlbum(int artist, const QByteArray &name)
    {
        m_library.Albums.append({ int(m_library.Albums.size()) + 1, name, artist });
    }

    // Meant for albums from 2 on. The total less the 25 fixed songs is shared out, the first
    // albums taking the remainder: 100 songs and 10 generic albums leave 75, so five albums get 8
    // and five get 7.
    int SongsOnAlbum(int album) const
    {
        if (m_shape.Songs <= 0)
            return m_shape.SongsPerAlbum;
        const int generic = int(m_library.Albums.size()) - 2;
        if (generic <= 0)
            return 0;
        const int rest = std::max(0, m_shape.Songs - CountOf(SideATitles) - CountOf(SideBTitles));
        const int first = album - 2;
        // At least one song per album, so a small total is exceeded rather than leaving albums
        // empty.
        return std::max(1, rest / generic + (first < rest % generic ? 1 : 0));
    }

    // Only the last case draws random numbers, so a shape with fixed durations also gets other
    // playlist picks. It gives 120 to 400 whole seconds, plus a fraction in milliseconds when the
    // second draw divides by 3.
    double NextDuration(int artist)
    {
        if (m_shape.TrackSeconds > 0)
            return m_shape.TrackSeconds;
        if (m_shape.RecordedDurations)
            return artist == 0 ? 20 : 2;
        double seconds = 120 + double(m_random() % 281);
        if (m_random() % 3 == 0)
            seconds += double(m_random() % 1000) / 1000.0;
        return seconds;
    }

    void AddSongs()
    {
        for (int album = 0; album < m_library.Albums.size(); ++album) {
            const TSimEntry &entry = m_library.Albums[album];
            const QByteArray &artist = m_library.Artists[entry.Artist].Name;
            // Needs at least one genre. With 8 genres, album 2 gets genre 1 (17 % 8) and album 3
            // genre 0 (24 % 8).
            int genre = (album * 7 + 3) % int(m_library.Genres.size());
            QList<QByteArray> titles;
            if (entry.Artist == 0) {
                // The fixed albums use genres 1 and 3, held to the last one when there are fewer:
                // with two genres both get 1.
                genre = std::min(album == 0 ? 1 : 3, int(m_library.Genres.size()) - 1);
                if (album == 0) {
                    for (const char *title : SideATitles)
                        titles.append(QByteArray(title));
                } else {
                    for (const char *title : SideBTitles)
                        titles.append(QByteArray(title));
                }
            } else {
                const int count = SongsOnAlbum(album);
                for (int k = 0; k < count; ++k) {
                    QByteArray title = TitleWord(artist) + " Song " + QByteArray::number(k + 1);
                    // Every seventh title gets the special characters; on album 2 the first is
                    // "Song 2" (k = 1).
                    if ((album + k) % 7 == 3)
                        title += ": Part/1 & 2 | 50%";
                    titles.append(title);
                }
            }
            for (int k = 0; k < titles.size(); ++k)
                AddSong(album, genre, k + 1, titles[k]);
        }
    }

    // A genre of its own with BigGenreSongs songs, on albums of 100 songs of
    // one more artist.
    void AddBigGenre()
    {
        if (m_shape.BigGenreSongs <= 0)
            return;
        const int genre = int(m_library.Genres.size());
        m_library.Genres.append({ genre + 1, QByteArray(TSimLibrary::BigGenre), -1 });
        const int artist = int(m_library.Artists.size());
        m_library.Artists.append({ artist + 1, QByteArray(TSimLibrary::BigGenreArtist), -1 });
        constexpr int perAlbum = 100;
        // 250 songs make volumes of 100, 100 and 50. Track numbers restart on each volume, but the
        // titles count on, so the third opens with "Archive Piece 201".
        for (int first = 0; first < m_shape.BigGenreSongs; first += perAlbum) {
            const int album = int(m_library.Albums.size());
            AddAlbum(artist,
                    QByteArray(TSimLibrary::BigGenreArtist) + " – Volume "
                            + QByteArray::number(first / perAlbum + 1));
            const int count = std::min(perAlbum, m_shape.BigGenreSongs - first);
            for (int k = 0; k < count; ++k)
                AddSong(album, genre, k + 1,
                        "Archive Piece "_ba + QByteArray::number(first + k + 1));
        }
    }

    // The album must already be in the library, as the artist is read from it. The id is the
    // song's position plus one, so songs may only be appended.
    void AddSong(int album, int genre, int trackNum, const QByteArray &title)
    {
        const TSimEntry &entry = m_library.Albums[album];
        TSimSong song;
        song.Id = int(m_library.Songs.size()) + 1;
        song.Title = title;
        song.Artist = entry.Artist;
        song.Album = album;
        song.Genre = genre;
        song.TrackNum = trackNum;
        song.Duration = NextDuration(entry.Artist);
        // Track numbers are padded to two digits but not cut: 8 gives "08", 100 stays "100". Track
        // 8 "Time: 12:00" ends in "/08-Time-12-00.flac".
        song.Url = "file:///srv/music/"_ba + PathSlug(m_library.Artists[entry.Artist].Name) + '/'
                + PathSlug(entry.Name) + '/' + QByteArray::number(trackNum).rightJustified(2, '0')
                + '-' + PathSlug(title) + ".flac";
        m_library.Songs.append(song);
    }

    void AddPlaylists()
    {
        const int songs = int(m_library.Songs.size());
        // Tracks the fixed playlists open with, when the library has them.
        const QList<QList<int>> openings = { {}, { 0, 5, 14, 17 }, { 3, 14, 1 }, { 0, 13 } };
        for (int k = 0; k < m_shape.Playlists; ++k) {
            TSimPlaylist playlist;
            // Playlist ids go on where the song ids end, so the two never overlap: after 500 songs
            // the first playlist is 501.
            playlist.Id = songs + 1 + k;
            int size = 0;
            if (k < CountOf(PlaylistNames)) {
                playlist.Name = QByteArray(PlaylistNames[k]);
                size = PlaylistSizes[k];
                for (const int song : openings[k]) {
                    if (song < songs)
                        playlist.Songs.append(song);
                }
            } else {
                playlist.Name = "Mix "_ba + QByteArray::number(k + 1) + ": Dance/Chill";
                size = 10 + int(m_random() % 50);
            }
            // Random picks fill the list up to its size and may repeat a song. Without the check
            // on songs an empty library would divide by zero here.
            while (songs > 0 && playlist.Songs.size() < size)
                playlist.Songs.append(int(m_random() % unsigned(songs)));
            m_library.Playlists.append(playlist);
        }
    }

    TLibraryShape m_shape;
    TSimLibrary m_library;
    // The standard fixes the sequence of mt19937 for a given seed, and the draws are reduced with
    // a plain %, not a library distribution, so results do not depend on the platform.
    std::mt19937 m_random{ 20030u };
};

} // namespace

// Keeps ASCII letters and digits and turns each run of other ASCII characters between them into
// one dash, with none at the ends. Different names can share a slug: those with nothing left, such
// as "ΩΩΩ", all become "x".
QByteArray PathSlug(const QByteArray &name)
{
    QByteArray slug;
    bool separator = false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes outside ASCII vanish without counting as a separator: "Mañana" becomes "Maana",
        // not "Ma-ana".
        if (byte >= 0x80)
            continue;
        const bool keep =
                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep) {
            if (separator && !slug.isEmpty())
                slug.append('-');
            separator = false;
            slug.append(c);
        } else {
            separator = true;
        }
    }
    return slug.isEmpty() ? QByteArrayLiteral("x") : slug;
}

TSimLibrary BuildLibrary(const TLibraryShape &shape)
{
    return TBuilder(shape).Build();
}
