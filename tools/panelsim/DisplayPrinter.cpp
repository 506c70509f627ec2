/*
 * Turns received lines into output bytes while keeping two pieces of state: the next list number
 * and whether the printed state is current. Format updates the current flag before it looks at the
 * mode, so raw output keeps the lines unchanged and the caller still sees the change through
 * IsCurrent. DescribePicture reads sizes from fixed header offsets after checking the length.
 * Restart has to come before the lines of a new connection, because LinkEnded leaves the state not
 * current.
 */
#include "DisplayPrinter.h"

using namespace Qt::StringLiterals;

const QByteArray TDisplayPrinter::NotConnectedLine = "-- Not connected --\n"_ba;
const QByteArray TDisplayPrinter::ConnectedLine = "-- Connected --\n"_ba;

TDisplayPrinter::TDisplayPrinter(TMode mode, const QByteArray &codeset)
    : m_mode(mode)
    , m_text(codeset)
{
}

namespace {

// The caller must make sure that at + size bytes exist. The quint8 cast stops bytes from 0x80 up
// from spreading their sign: 01 2C gives 1 << 8 | 0x2C = 300.
quint32 BigEndian(const QByteArray &bytes, qsizetype at, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

QByteArray SizeText(quint32 width, quint32 height)
{
    return QByteArray::number(width) + 'x' + QByteArray::number(height);
}

// The size in a JPEG's frame header (SOF0 to SOF15 but DHT, JPG and DAC);
// empty when none is found before the picture data.
QByteArray JpegSize(const QByteArray &bytes)
{
    qsizetype at = 2; // after the start marker
    while (at + 4 <= bytes.size() && quint8(bytes.at(at)) == 0xff) {
        const quint8 marker = quint8(bytes.at(at + 1));
        const quint32 length = BigEndian(bytes, at + 2, 2);
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8
                && marker != 0xcc;
        // Height is at at + 5 and width at at + 7, two bytes each, so the header must reach at +
        // 9.
        if (frame && at + 9 <= bytes.size())
            return SizeText(BigEndian(bytes, at + 7, 2), BigEndian(bytes, at + 5, 2));
        if (marker == 0xda || length < 2)
            break; // the picture data: no frame header came
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // leads to 20.
        at += 2 + length;
    }
    return {};
}

} // namespace

QByteArray TDisplayPrinter::DescribePicture(const QByteArray &picture)
{
    if (picture.isEmpty())
        return "(no picture)"_ba;
    // The signature, then the IHDR chunk: its length and name, width, height.
    if (picture.startsWith("\x89PNG\r\n\x1a\n"_ba) && picture.size() >= 24
            && picture.mid(12, 4) == "IHDR")
        return "(PNG "_ba + SizeText(BigEndian(picture, 16, 4), BigEndian(picture, 20, 4)) + ')';
    if (picture.startsWith("\xff\xd8\xff"_ba)) {
        const QByteArray size = JpegSize(picture);
        return size.isEmpty() ? "(JPEG)"_ba : "(JPEG "_ba + size + ')';
    }
    if ((picture.startsWith("GIF87a"_ba) || picture.startsWith("GIF89a"_ba))
            && picture.size() >= 10) {
        // GIF stores the low byte first: 02 01 is 2 + 256 = 258.
        const auto little = [&picture](qsizetype at) {
            return quint32(quint8(picture.at(at))) | quint32(quint8(picture.at(at + 1))) << 8;
        };
        return "(GIF "_ba + SizeText(little(6), little(8)) + ')';
    }
    return "(not a known picture format)"_ba;
}

QByteArray TDisplayPrinter::Format(const QByteArray &line, const QByteArray &picture)
{
    const qsizetype bar = line.indexOf('|');
    const QByteArray name = bar < 0 ? line : line.left(bar);
    if (name == "ClearList")
        m_nextItem = 0;
    // The play state and times come again with the status or a track info.
    const bool back = !m_current && (name == "SetStatus" || name == "TrackInfo");
    // A second "Disconnected" finds m_current false already, so the notice is printed once.
    const bool gone = m_current && name == "Disconnected";
    if (back || gone)
        m_current = back;
    if (m_mode == TMode::Raw)
        return line + '\n';
    QByteArray out = m_text.FromPanel(line);
    if (name == "SetListItem")
        out.prepend('[' + QByteArray::number(m_nextItem++) + "] "_ba);
    if (name == "Art")
        out += DescribePicture(picture);
    out += '\n';
    if (back)
        out.prepend(ConnectedLine);
    if (gone)
        out += NotConnectedLine;
    return out;
}

QByteArray TDisplayPrinter::LinkEnded()
{
    const bool was = m_current;
    m_current = false;
    return m_mode == TMode::Readable && was ? NotConnectedLine : QByteArray();
}
