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
    // Index into Playlists, or -1.
    int PlaylistIndexById(int id) const;
    // Index into Songs, or -1.
    int SongIndexById(int id) const;
    // The position of an album in the browse order (for sorting songs by album).
    int AlbumRank(int album) const { return m_albumRank.value(album); }

    // The server's sort key of a name: upper case, a leading "The " ignored.
    static QString SortKey(const QByteArray &name);

private:
    QList<QList<int>> m_byArtist;
    QList<QList<int>> m_byAlbum;
    QList<QList<int>> m_byGenre;
    QHash<int, int> m_albumRank;
    QHash<int, int> m_playlistById;
    QHash<int, int> m_songById;
    QHash<int, int> m_artistById;
    QHash<int, int> m_albumById;
    QHash<int, int> m_genreById;
};
