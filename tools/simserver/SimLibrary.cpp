/*
 * Builds the browse orders and look-up tables over the library's lists, then answers queries by
 * id, name, URL and search term from them. Index() has to run once the lists are filled and again
 * after they change, because the look-ups by id and URL read only the tables it built. Songs and
 * played URLs share one number space: zero and up point into Songs, negative numbers into Remote,
 * which FileIndex and StreamIndex extend on demand.
 */
#include "SimLibrary.h"

#include <algorithm>

#include <QString>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Returns positions rather than names: element r is the index, in names, of the entry that comes
// r-th.
QList<int> SortedByName(const QList<QByteArray> &names)
{
    QList<QString> keys;
    keys.reserve(names.size());
    for (const QByteArray &name : names)
        keys.append(TSimLibrary::SortKey(name));
    QList<int> order(names.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    // A stable sort keeps entries with equal keys, such as "The Beatles" and "Beatles", in the
    // order they were created.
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
    // Upper-casing comes first so that "the " in any letter case is caught. The blank is part of
    // the test, so "Theory" stays whole.
    if (key.startsWith(QStringLiteral("THE ")))
        key.remove(0, 4);
    return key;
}

QByteArray TSimLibrary::TextKey(const QByteArray &name)
{
    const QString key = SortKey(name);
    // A name such as "The " leaves an empty key, and front() must not be called on an empty
    // string.
    if (key.isEmpty())
        return {};
    // A letter outside the Basic Multilingual Plane is two UTF-16 units.
    return key.left(key.front().isHighSurrogate() ? 2 : 1).toUtf8();
}

namespace {

// The words of a text without accents, in upper case.
QStringList SearchWords(const QByteArray &text)
{
    // Compatibility decomposition splits "é" into "e" and a combining mark, which the loop then
    // drops: "Café" becomes "CAFE". Letters without a decomposition, such as "Ø", stay as they
    // are.
    const QString decomposed = QString::fromUtf8(text).normalized(QString::NormalizationForm_KD);
    QString plain;
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            plain.append(c.isLetterOrNumber() ? c.toUpper() : QChar(u' '));
    }
    return plain.split(u' ', Qt::SkipEmptyParts);
}

} // namespace

bool TSimLibrary::SearchMatches(const QByteArray &name, const QByteArray &term)
{
    const QStringList words = SearchWords(name);
    // The order of the words does not matter, and two wanted words may match the same word. A term
    // without letters or digits gives no words and so matches every name.
    for (const QString &wanted : SearchWords(term)) {
        const bool found = std::any_of(words.begin(), words.end(), [&wanted](const QString &word) {
            return word.startsWith(wanted);
        });
        if (!found)
            return false;
    }
    return true;
}

void TSimLibrary::Index()
{
    ArtistOrder = SortedByName(NamesOf(Artists));
    AlbumOrder = SortedByName(NamesOf(Albums));
    GenreOrder = SortedByName(NamesOf(Genres));
    PlaylistOrder = SortedByName(NamesOf(Playlists));

    // Keyed by the index into Albums, not by the album's id.
    m_albumRank.clear();
    for (int rank = 0; rank < AlbumOrder.size(); ++rank)
        m_albumRank.insert(AlbumOrder[rank], rank);

    // Clearing each table first lets Index() run again without stale entries. If two entries share
    // an id, the later one wins.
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
    m_songByUrl.clear();
    for (int i = 0; i < Songs.size(); ++i)
        m_songByUrl.insert(Songs[i].Url, i);
    m_playlistById.clear();
    for (int i = 0; i < Playlists.size(); ++i)
        m_playlistById.insert(Playlists[i].Id, i);

    // Sorts the songs by title, then inverts the result: titles C, A, B give byTitle {1, 2, 0} and
    // m_titleRank {2, 0, 1}.
    QList<int> byTitle(Songs.size());
    QList<QString> titleKeys;
    titleKeys.reserve(Songs.size());
    for (int i = 0; i < byTitle.size(); ++i) {
        byTitle[i] = i;
        titleKeys.append(SortKey(Songs[i].Title));
    }
    std::stable_sort(byTitle.begin(), byTitle.end(), [&titleKeys](int a, int b) {
        return titleKeys[a] < titleKeys[b];
    });
    m_titleRank = QList<int>(Songs.size());
    for (int rank = 0; rank < byTitle.size(); ++rank)
        m_titleRank[byTitle[rank]] = rank;

    QList<int> songOrder(Songs.size());
    for (int i = 0; i < songOrder.size(); ++i)
        songOrder[i] = i;
    // Needs m_albumRank and m_titleRank, so both are built before this sort.
    std::stable_sort(songOrder.begin(), songOrder.end(), [this](int a, int b) {
        const int rankA = m_albumRank.value(Songs[a].Album);
        const int rankB = m_albumRank.value(Songs[b].Album);
        if (rankA != rankB)
            return rankA < rankB;
        if (Songs[a].TrackNum != Songs[b].TrackNum)
            return Songs[a].TrackNum < Songs[b].TrackNum;
        return m_titleRank[a] < m_titleRank[b];
    });
    m_byArtist = QList<QList<int>>(Artists.size());
    m_byAlbum = QList<QList<int>>(Albums.size());
    m_byGenre = QList<QList<int>>(Genres.size());
    // Appending in the sorted order leaves each list sorted too, with no sort per list. Every
    // song's Artist, Album and Genre must be a valid index here.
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
        // Without the contains() test an unknown id would look up as 0 and return the first
        // entry's songs.
        return m_artistById.contains(id) ? m_byArtist.value(m_artistById.value(id)) : QList<int>();
    case TFilter::Album:
        return m_albumById.contains(id) ? m_byAlbum.value(m_albumById.value(id)) : QList<int>();
    case TFilter::Genre:
        return m_genreById.contains(id) ? m_byGenre.value(m_genreById.value(id)) : QList<int>();
    }
    return {};
}

namespace {

// Compares the exact bytes, letter case included, and takes the first of several equal names.
int IdByName(const QList<TSimEntry> &entries, const QByteArray &name)
{
    for (const TSimEntry &entry : entries) {
        if (entry.Name == name)
            return entry.Id;
    }
    return -1;
}

} // namespace

int TSimLibrary::ArtistId(const QByteArray &name) const
{
    return IdByName(Artists, name);
}

int TSimLibrary::AlbumId(const QByteArray &name) const
{
    return IdByName(Albums, name);
}

int TSimLibrary::GenreId(const QByteArray &name) const
{
    return IdByName(Genres, name);
}

int TSimLibrary::PlaylistIndexById(int id) const
{
    return m_playlistById.value(id, -1);
}

int TSimLibrary::SongIndexById(int id) const
{
    return m_songById.value(id, -1);
}

int TSimLibrary::SongIndexByUrl(const QByteArray &url) const
{
    return m_songByUrl.value(url.startsWith('/') ? "file://" + url : url, -1);
}

// The pointer goes straight into the list, so an append to Remote may invalidate it.
const TSimSong *TSimLibrary::Song(int index) const
{
    if (index >= 0)
        return index < Songs.size() ? &Songs[index] : nullptr;
    // Maps -1 to 0 and -3 to 2.
    const qsizetype remote = -1 - qsizetype(index);
    return remote < Remote.size() ? &Remote[remote] : nullptr;
}

// The disk is not consulted: a URL that is neither in Songs nor in Remote is recorded as missing.
int TSimLibrary::FileIndex(const QByteArray &url)
{
    const int song = SongIndexByUrl(url);
    if (song >= 0)
        return song;
    const QByteArray full = url.startsWith('/') ? "file://" + url : url;
    for (qsizetype i = 0; i < Remote.size(); ++i) {
        if (Remote[i].Url == full)
            return int(-1 - i);
    }
    TSimSong gone;
    // Taken before the append, so that the id equals the new song's index: -1 for the first, -2
    // for the second.
    gone.Id = int(-1 - Remote.size());
    gone.Url = full;
    gone.Artist = gone.Album = gone.Genre = -1;
    gone.Missing = true;
    Remote.append(gone);
    return gone.Id;
}

bool TSimLibrary::IsStreamUrl(const QByteArray &url)
{
    return url.startsWith("http://") || url.startsWith("https://");
}

int TSimLibrary::StreamIndex(const QByteArray &url)
{
    for (qsizetype i = 0; i < Remote.size(); ++i) {
        if (Remote[i].Url == url)
            return int(-1 - i);
    }
    const QUrl parsed(QString::fromUtf8(url));
    // The last piece of the path: "tone.mp3" for "/live/tone.mp3", empty when the path ends in a
    // slash.
    const QString file = parsed.path().section(u'/', -1);
    TSimSong song;
    song.Id = int(-1 - Remote.size());
    song.Url = url;
    song.Artist = song.Album = song.Genre = -1;
    song.Remote = true;
    // The top-level domain "invalid" is reserved and does not resolve. The dot keeps a host like
    // "notinvalid" from matching.
    song.Broken = parsed.host().endsWith(u".invalid"_s) || parsed.host() == u"invalid"_s;
    if (file.contains(u'.')) {
        // As the file recording 25 played: its tags give the title.
        song.Title = "Test Tone by Stream Artist";
        song.Duration = 30.0844375;
    } else {
        song.Live = true;
        const QString name = file.isEmpty() ? parsed.host() : file;
        song.Title = name.toUtf8();
    }
    Remote.append(song);
    return song.Id;
}
