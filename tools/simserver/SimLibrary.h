#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

// One song of the generated library. Texts are UTF-8, not escaped.
struct TSimSong
{
    int Id = 0;
    QByteArray Title;
    int Artist = 0; // index into TSimLibrary::Artists
    int Album = 0; // index into TSimLibrary::Albums
    int Genre = 0; // index into TSimLibrary::Genres
    int TrackNum = 0;
    double Duration = 0; // seconds
    QByteArray Url; // "file:///srv/music/..."
    // A stream played by its URL, not in the library (Artist, Album and Genre
    // are -1): a file on a web server (Duration set), a live station (Live: no
    // duration, titles that change), or one that cannot be opened (Broken).
    bool Remote = false;
    bool Live = false;
    bool Broken = false;
    // A file played by its URL that is not there (not Remote; no title).
    bool Missing = false;
};

// An artist, an album or a genre.
struct TSimEntry
{
    int Id = 0;
    QByteArray Name;
    int Artist = -1; // albums only: index of the album's artist
};

struct TSimPlaylist
{
    int Id = 0;
    QByteArray Name;
    QList<int> Songs; // indexes into TSimLibrary::Songs, in playlist order
};

// The music library the simulated server browses and plays from. The lists hold
// the entries in the order they were created (ids need not follow the names);
// the *Order lists give the server's browse order, by name.
class TSimLibrary
{
public:
    enum class TFilter { Artist, Album, Genre };

    // Names every generated library has, for tests to find. The artist of two
    // albums whose songs interleave by track number (Side A #1, Side B #1,
    // Side A #2 ...), as artist 24 of the recordings: loading the artist
    // queues album order, so an index into its sort:tracknum list plays
    // another song. Its first album's tracks are the ones the recorded
    // sessions play (index 0 "Prélude", 10 "日本の歌").
    static constexpr const char *TwoAlbumArtist = "Café Müller & Ørsted Ω";
    static constexpr const char *TwoAlbumFirst = "Side A: Tokyo/日本 100%"; // 13 songs
    static constexpr const char *TwoAlbumSecond = "Side B | Encore"; // 12 songs
    // The genre of --big-genre, and the artist whose albums fill it.
    static constexpr const char *BigGenre = "Big Genre: Everything";
    static constexpr const char *BigGenreArtist = "Archive Ensemble";

    QList<TSimEntry> Artists;
    QList<TSimEntry> Albums;
    QList<TSimEntry> Genres;
    QList<TSimSong> Songs;
    QList<TSimPlaylist> Playlists;

    QList<int> ArtistOrder;
    QList<int> AlbumOrder;
    QList<int> GenreOrder;
    QList<int> PlaylistOrder;

    // Sorts the browse orders and builds the look-ups; call once the lists are filled.
    void Index();

    // The songs of one artist, album or genre (by its id), as indexes into Songs,
    // ordered by album name and track number. Empty for an unknown id.
    QList<int> SongsOf(TFilter filter, int id) const;
    // The id of the artist, album or genre of that name, or -1.
    int ArtistId(const QByteArray &name) const;
    int AlbumId(const QByteArray &name) const;
    int GenreId(const QByteArray &name) const;
    // Index into Playlists, or -1.
    int PlaylistIndexById(int id) const;
    // Index into Songs, or -1.
    int SongIndexById(int id) const;
    // The song of a library file URL ("file:///srv/music/...") or path
    // ("/srv/music/..."), as an index into Songs, or -1.
    int SongIndexByUrl(const QByteArray &url) const;

    // Streams, and files that are gone, are songs too, with negative indexes
    // (-1 is Remote[0]), so that a player's playlist can hold them all.
    QList<TSimSong> Remote;
    // The song of a file URL or path: the library's, or one that is gone.
    int FileIndex(const QByteArray &url);
    // The song at a song index (negative: a stream), or nullptr.
    const TSimSong *Song(int index) const;
    // The index of the stream at url (an "http://" or "https://" URL),
    // added when new: a host under ".invalid" cannot be opened, a path with a
    // file name extension is a 30 s file, anything else a live station.
    int StreamIndex(const QByteArray &url);
    static bool IsStreamUrl(const QByteArray &url);
    // The position of an album in the browse order (for sorting songs by album).
    int AlbumRank(int album) const { return m_albumRank.value(album); }
    // The position of a song among all songs sorted by title.
    int TitleRank(int song) const { return m_titleRank.value(song); }
    // Index into Artists, Albums or Genres by id, or -1.
    int ArtistIndexById(int id) const { return m_artistById.value(id, -1); }
    int AlbumIndexById(int id) const { return m_albumById.value(id, -1); }
    int GenreIndexById(int id) const { return m_genreById.value(id, -1); }

    // The server's sort key of a name: upper case, a leading "The " ignored.
    static QString SortKey(const QByteArray &name);
    // The letter a name is filed under in an A-Z index ("textkey"): the first
    // character of its sort key ("The Beatles" under B, "100% Pure" under 1,
    // "Ørjan" under Ø, "日本" under 日).
    static QByteArray TextKey(const QByteArray &name);
    // Whether a search term matches a name as the server's search does: every
    // word of the term starts a word of the name, letter case and accents aside
    // ("a" matches "Amber Comets" and "Über-Art", not "Café").
    static bool SearchMatches(const QByteArray &name, const QByteArray &term);

private:
    QList<QList<int>> m_byArtist;
    QList<QList<int>> m_byAlbum;
    QList<QList<int>> m_byGenre;
    QHash<int, int> m_albumRank;
    QList<int> m_titleRank; // by song index
    QHash<int, int> m_playlistById;
    QHash<int, int> m_songById;
    QHash<QByteArray, int> m_songByUrl;
    QHash<int, int> m_artistById;
    QHash<int, int> m_albumById;
    QHash<int, int> m_genreById;
};
