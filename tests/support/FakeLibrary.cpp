/*
 * Builds catalogue replies from numbers instead of stored records: an index determines the name,
 * id and length of an item, so a test can compute what it should receive. Answer splits the
 * request at blanks, picks a branch by its first words and assembles echo, items and total, using
 * Page for artists, albums and genres and SongItem for songs. Names pass through Escape before
 * they enter a reply, since a blank separates fields there. ArtistPageSizes is the one setting
 * that answering changes: an artists request uses up its first entry.
 */
#include "support/FakeLibrary.h"

#include <QList>

using namespace Qt::StringLiterals;

// Works byte by byte, so a letter of two UTF-8 bytes becomes two escapes: "é" is C3 A9 and gives
// "%C3%A9".
QByteArray FakeLibrary::Escape(const QByteArray &utf8)
{
    static const QByteArray keep = "-._~'()!*"_ba;
    QByteArray out;
    for (const char c : utf8) {
        // Plain char may be signed; without the cast a byte such as C3 would be negative and the
        // shift below would not give its upper digit.
        const uchar u = uchar(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                || keep.contains(c)) {
            out += c;
        } else {
            out += '%';
            // The two digits are written apart so that bytes below 16 keep their leading zero: a
            // line feed gives "%0A".
            out += QByteArray::number(u >> 4, 16).toUpper();
            out += QByteArray::number(u & 15, 16).toUpper();
        }
    }
    return out;
}

QByteArray FakeLibrary::ArtistName(int i)
{
    // The index is appended because the eight stems repeat: 0 and 8 share a stem but give "Café
    // Müller 0" and "Café Müller 8".
    static const QList<QByteArray> stems = {
        "Café Müller"_ba,
        "AC/DC Tribute"_ba,
        "100% Pure"_ba,
        "Rock & Roll"_ba,
        "Ørsted Ω"_ba,
        "日本 Band"_ba,
        "Plain"_ba,
        "Blue Moon"_ba,
    };
    return stems.at(i % stems.size()) + ' ' + QByteArray::number(i);
}

QByteArray FakeLibrary::SongTitle(int i)
{
    static const QList<QByteArray> stems = { "Prélude"_ba, "Mañana"_ba, "Über/Alles"_ba,
        "Song & Dance"_ba, "Half 50%"_ba };
    return stems.at(i % stems.size()) + ' ' + QByteArray::number(i);
}

// Each field starts with a blank, so the result can be appended straight to an echo or to another
// item. Track 4 of playlist 2 arrives as song 2004: id 3004, artist 2004 % 7 = 2 ("100% Pure 2"),
// duration 180 + 24 = 204.5.
QByteArray FakeLibrary::SongItem(int song, bool playlistIndex, int index, bool trackNum)
{
    QByteArray item;
    if (playlistIndex)
        item += " playlist%20index%3A"_ba + QByteArray::number(index);
    item += " id%3A"_ba + QByteArray::number(1000 + song) + " title%3A"_ba + Escape(SongTitle(song))
            + " genre%3ARock artist%3A"_ba + Escape(ArtistName(song % 7)) + " album%3A"_ba
            + Escape("Side A: Tokyo/日本"_ba) + " duration%3A"_ba
            + QByteArray::number(180 + song % 60) + ".5"_ba;
    // Track numbers count from 1, the index from 0.
    if (trackNum)
        item += " tracknum%3A"_ba + QByteArray::number(index + 1);
    return item;
}

QByteArray FakeLibrary::Page(
        const QByteArray &echo, const QByteArray &kind, int from, int count, int total, int held)
{
    QByteArray reply = echo;
    // Items end at held while the count below reports total, so the two can differ. From 200,
    // count 100 and 250 held give items 200 to 249.
    const int end = qMin(from + count, held);
    for (int i = from; i < end; ++i) {
        const QByteArray name =
                kind == "artist" ? ArtistName(i) : kind.toUpper() + ' ' + ArtistName(i);
        reply += " id%3A"_ba + QByteArray::number(i + 1) + ' ' + kind + "%3A"_ba + Escape(name);
    }
    return reply + " count%3A"_ba + QByteArray::number(total);
}

bool FakeLibrary::Answer(const QByteArray &line, QByteArray &reply)
{
    const QList<QByteArray> words = line.split(' ');
    // replace() changes its object in place, hence the copy: the request itself must stay as it
    // came.
    const auto echo = [&line] {
        QByteArray e = line;
        return e.replace(":", "%3A");
    };
    if (line.startsWith("info total ") && words.size() == 4) {
        const int n = words[2] == "artists" ? Artists
                : words[2] == "albums"      ? Albums
                : words[2] == "genres"      ? Genres
                                            : 0;
        reply = "info total "_ba + words[2] + ' ' + QByteArray::number(n);
        return true;
    }
    if ((words[0] == "artists" || words[0] == "albums" || words[0] == "genres")
            && words.size() >= 3) {
        const int from = words[1].toInt();
        int count = words[2].toInt();
        if (words[0] == "artists") {
            // An entry is used up even when the request asks for less. With { 10 }, a request for
            // 100 gets 10 items and the next one gets what it asks for.
            if (!ArtistPageSizes.isEmpty())
                count = qMin(count, ArtistPageSizes.takeFirst());
            reply = Page(echo(), "artist"_ba, from, count, Artists,
                    HeldArtists < 0 ? Artists : HeldArtists);
        } else if (words[0] == "albums") {
            reply = Page(echo(), "album"_ba, from, count, Albums, Albums);
        } else {
            reply = Page(echo(), "genre"_ba, from, count, Genres, Genres);
        }
        return true;
    }
    if (words[0] == "playlists" && words.size() >= 3 && words[1] != "tracks") {
        const int from = words[1].toInt();
        const int count = words[2].toInt();
        reply = echo();
        // QMap returns its keys in ascending order, so successive pages neither repeat nor skip a
        // list.
        const QList<int> ids = Playlists.keys();
        for (int i = from; i < qMin<int>(from + count, int(ids.size())); ++i)
            reply += " id%3A"_ba + QByteArray::number(ids[i]) + " playlist%3A"_ba
                    + Escape("List " + QByteArray::number(ids[i]) + " | Café 50%"_ba);
        reply += " count%3A"_ba + QByteArray::number(Playlists.size());
        return true;
    }
    if (words[0] == "playlists" && words[1] == "tracks" && words.size() >= 5) {
        const int from = words[2].toInt();
        const int count = words[3].toInt();
        // Without a ":" indexOf gives -1, so mid(0) takes the whole word as the number.
        const int id = words[4].mid(words[4].indexOf(':') + 1).toInt();
        const int total = Playlists.value(id, 0);
        reply = echo();
        // The count reply carries the first track in front of the count.
        const int end = count == 0 ? qMin(1, total) : qMin(from + count, total);
        for (int i = from; i < end; ++i)
            reply += SongItem(id * 1000 + i, true, i, false);
        reply += " count%3A"_ba + QByteArray::number(total);
        return true;
    }
    // The words after the count are not looked at: whatever the filter, the same songs come back.
    if (words[0] == "songs" && words.size() >= 4) {
        const int from = words[1].toInt();
        const int count = words[2].toInt();
        reply = echo();
        const int total = SongsPerFilter;
        for (int i = from; i < qMin(from + count, total); ++i)
            reply += SongItem(i, false, i, true);
        reply += " count%3A"_ba + QByteArray::number(total);
        return true;
    }
    return false;
}
