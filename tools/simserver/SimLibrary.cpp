#include "SimLibrary.h"

#include <algorithm>

#include <QString>

namespace {

QList<int> SortedByName(const QList<QByteArray> &names)
{
    QList<QString> keys;
    keys.reserve(names.size());
    for (const QByteArray &name : names)
        keys.append(TSimLibrary::SortKey(name));
    QList<int> order(names.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&keys](int a, int b) {
        return keys[a] < keys[b];
    });
    return order;
}

template <typename T>
QList<QByteArray> NamesOf(const QList<T> &entries)
{
    QList<QByteArray> names;
    names.reserve(entries.size());
    for (const T &entry : entries)
        names.append(entry.Name);
    return names;
}

} // namespace

QString TSimLibrary::SortKey(const QByteArray &name)
{
    QString key = QString::fromUtf8(name).toUpper();
    if (key.startsWith(QStringLiteral("THE ")))
        key.remove(0, 4);
    return key;
}

void TSimLibrary::Index()
{
    ArtistOrder = SortedByName(NamesOf(Artists));
    AlbumOrder = SortedByName(NamesOf(Albums));
    GenreOrder = SortedByName(NamesOf(Genres));
    PlaylistOrder = SortedByName(NamesOf(Playlists));

    m_albumRank.clear();
    for (int rank = 0; rank < AlbumOrder.size(); ++rank)
        m_albumRank.insert(AlbumOrder[rank], rank);

    m_artistById.clear();
    for (int i = 0; i < Artists.size(); ++i)
        m_artistById.insert(Artists[i].Id, i);
    m_albumById.clear();
    for (int i = 0; i < Albums.size(); ++i)
        m_albumById.insert(Albums[i].Id, i);
    m_genreById.clear();
    for (int i = 0; i < Genres.size(); ++i)
        m_genreById.insert(Genres[i].Id, i);
    m_songById.clear();
    for (int i = 0; i < Songs.size(); ++i)
        m_songById.insert(Songs[i].Id, i);
    m_playlistById.clear();
    for (int i = 0; i < Playlists.size(); ++i)
        m_playlistById.insert(Playlists[i].Id, i);

    QList<int> songOrder(Songs.size());
    for (int i = 0; i < songOrder.size(); ++i)
        songOrder[i] = i;
    std::stable_sort(songOrder.begin(), songOrder.end(), [this](int a, int b) {
        const int rankA = m_albumRank.value(Songs[a].Album);
        const int rankB = m_albumRank.value(Songs[b].Album);
        if (rankA != rankB)
            return rankA < rankB;
        return Songs[a].TrackNum < Songs[b].TrackNum;
    });
    m_byArtist = QList<QList<int>>(Artists.size());
    m_byAlbum = QList<QList<int>>(Albums.size());
    m_byGenre = QList<QList<int>>(Genres.size());
    for (const int song : songOrder) {
        m_byArtist[Songs[song].Artist].append(song);
        m_byAlbum[Songs[song].Album].append(song);
        m_byGenre[Songs[song].Genre].append(song);
    }
}

QList<int> TSimLibrary::SongsOf(TFilter filter, int id) const
{
    switch (filter) {
    case TFilter::Artist:
        return m_artistById.contains(id) ? m_byArtist.value(m_artistById.value(id)) : QList<int>();
    case TFilter::Album:
        return m_albumById.contains(id) ? m_byAlbum.value(m_albumById.value(id)) : QList<int>();
    case TFilter::Genre:
        return m_genreById.contains(id) ? m_byGenre.value(m_genreById.value(id)) : QList<int>();
    }
    return {};
}

int TSimLibrary::PlaylistIndexById(int id) const
{
    return m_playlistById.value(id, -1);
}

int TSimLibrary::SongIndexById(int id) const
{
    return m_songById.value(id, -1);
}
