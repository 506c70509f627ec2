/*
 * Derives an album's cover id and its picture from one 32-bit hash of the album's name, so both
 * stay the same from run to run and nothing is stored. CoverId turns a song into an id,
 * AlbumOfCover turns an id back into an album index, and AlbumPng draws the picture for that
 * index. HasCover decides which albums get an id. Oversized works on finished PNG bytes and needs
 * no library.
 */
#include "SimCovers.h"

#include <algorithm>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include "SimLibrary.h"

namespace {

// FNV-1a: the xor comes before the multiplication, which wraps at 32 bits. The cast to quint8
// keeps bytes above 0x7f from being sign-extended. Changing this changes the cover ids and the
// pictures together.
quint32 Fnv(const QByteArray &text)
{
    quint32 hash = 2166136261u;
    for (const char c : text)
        hash = (hash ^ quint8(c)) * 16777619u;
    return hash;
}

// The CRC that PNG chunks carry, worked out bit by bit. 0u - (crc & 1u) is all ones when the low
// bit is set and 0 otherwise, so the polynomial is applied without a branch.
quint32 Crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray BigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (24 - 8 * i));
    return bytes;
}

QByteArray Png(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

namespace SimCovers {

bool HasCover(const TSimLibrary &library, int album)
{
    // CoverId passes a song's album index unchecked and indexes Albums right after, so this range
    // test has to stay first.
    if (album < 0 || album >= library.Albums.size())
        return false;
    const TSimEntry &entry = library.Albums[album];
    return entry.Id % 7 != 0 && entry.Name != TSimLibrary::TwoAlbumSecond;
}

QByteArray CoverId(const TSimLibrary &library, const TSimSong &song)
{
    if (song.Remote || !HasCover(library, song.Album))
        return {};
    // The padding matters: a hash of 0xabc becomes "00000abc", and AlbumOfCover tells cover ids
    // from song ids by the length of 8.
    return QByteArray::number(Fnv(library.Albums[song.Album].Name), 16).rightJustified(8, '0');
}

int AlbumOfCover(const TSimLibrary &library, const QByteArray &coverId)
{
    bool number = false;
    const int id = coverId.toInt(&number);
    // A cover id may happen to hold decimal digits alone, so the length decides: "1234" is looked
    // up as a song id, "12345678" as a cover id.
    if (number && coverId.size() != 8) {
        const TSimSong *song = library.Song(library.SongIndexById(id));
        return song && id > 0 && !song->Remote ? song->Album : -1;
    }
    for (int album = 0; album < library.Albums.size(); ++album) {
        if (QByteArray::number(Fnv(library.Albums[album].Name), 16).rightJustified(8, '0')
                == coverId)
            return album;
    }
    return -1;
}

QByteArray AlbumPng(const TSimLibrary &library, int album, int width, int height)
{
    // A size of 0 or less becomes 1, since QImage has no pixels to paint on without a positive
    // width and height. The album index is not checked here and must be valid.
    width = std::clamp(width, 1, MaxSide);
    height = std::clamp(height, 1, MaxSide);
    const quint32 hash = Fnv(library.Albums[album].Name);
    QImage image(width, height, QImage::Format_RGB32);
    const QColor background = QColor::fromHsv(int(hash % 360), 150, 200);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background.darker(160));
    // A disc and a band whose places come from the album's name.
    const int side = std::min(width, height);
    // The disc is half the shorter side and starts centred, then moves right and up by 0 to 8
    // fortieths of that side. With a side of 200 it starts at 50, moves at most 40 and ends at
    // 190, inside the picture.
    const int disc = side / 2;
    painter.drawEllipse((width - disc) / 2 + int((hash >> 9) % 9) * side / 40,
            (height - disc) / 2 - int((hash >> 13) % 9) * side / 40, disc, disc);
    painter.setBrush(background.lighter(140));
    // The band starts at 0 to 4 sixths of the height and is a twelfth of it thick, but at least
    // one pixel, so heights under 12 still show it.
    painter.drawRect(0, int((hash >> 17) % 5) * height / 6, width, std::max(1, height / 12));
    painter.end();
    return Png(image);
}

QByteArray DefaultPng()
{
    QImage image(150, 150, QImage::Format_RGB32);
    image.fill(QColor(0x50, 0x50, 0x50));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xa0, 0xa0, 0xa0));
    // A note: a head and a stem.
    painter.drawEllipse(45, 90, 36, 26);
    painter.drawRect(73, 35, 8, 68);
    painter.end();
    return Png(image);
}

QByteArray Oversized(const QByteArray &png)
{
    constexpr qsizetype padding = 1100 * 1024;
    // A chunk starts with its 4-byte length, so the new chunk must go in before that length and
    // not before the type. Without "IEND" this gives -5, and the test against the 8 signature
    // bytes returns the input unchanged.
    const qsizetype end = png.lastIndexOf("IEND") - 4; // the length before it
    if (end < 8)
        return png;
    QByteArray data(padding, '\0');
    quint32 noise = 12345;
    for (qsizetype i = 0; i < data.size(); ++i) {
        // A generator with a fixed seed, so the padding is the same in every run.
        noise = noise * 1103515245u + 12345u;
        data[i] = char(noise >> 16);
    }
    // "moRv": ancillary, private, safe to copy; readers skip it.
    const QByteArray typed = "moRv" + data;
    // The length counts the data alone, while the CRC covers the type and the data; both are
    // stored high byte first.
    return png.left(end) + BigEndian(quint32(data.size())) + typed + BigEndian(Crc32(typed))
            + png.mid(end);
}

} // namespace SimCovers
