#include "slimlink/TextCodec.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// --- UTF-8 -------------------------------------------------------------------

// How many bytes follow a lead byte. The lead byte alone decides; the bytes that
// follow are taken whatever their values.
int FollowingBytes(uchar lead)
{
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    return 5;
}

// What the decoding sum gives for the bare marker bits of a sequence with that
// many following bytes: subtracting it leaves the payload bits.
constexpr quint32 MarkerOffset(int following)
{
    constexpr std::array<quint32, 6> leads = { 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC };
    if (following == 0)
        return 0;
    quint32 sum = leads[size_t(following)] << 6;
    for (int i = 1; i < following; ++i)
        sum = (sum + 0x80) << 6;
    return sum + 0x80;
}

constexpr std::array<quint32, 6> MarkerOffsets = { MarkerOffset(0), MarkerOffset(1),
    MarkerOffset(2), MarkerOffset(3), MarkerOffset(4), MarkerOffset(5) };
static_assert(MarkerOffsets[1] == 0x3080 && MarkerOffsets[2] == 0xE2080);

// Decodes UTF-8 without validating it. The sum wraps in 32 bits, so malformed and
// overlong sequences give whatever value the arithmetic yields. A sequence whose
// lead byte announces more bytes than the text still holds is never read beyond
// the end: that tail becomes one U+FFFD, which the code-page stage writes as "?".
QString DecodeUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    // Each byte gives at most one unit (four-byte and longer sequences give two).
    QString text(n, Qt::Uninitialized);
    char16_t *w = reinterpret_cast<char16_t *>(text.data());
    char16_t *const start = w;
    qsizetype i = 0;
    while (i < n) {
        const int following = FollowingBytes(p[i]);
        if (following > n - i - 1) {
            *w++ = 0xFFFD;
            break;
        }
        quint32 value = 0;
        for (int k = 0; k < following; ++k)
            value = (value + p[i + k]) << 6;
        value += p[i + following];
        value -= MarkerOffsets[size_t(following)];
        i += following + 1;
        if (value <= 0xFFFF) {
            *w++ = char16_t(value);
        } else if (value > 0x7FFFFFFF) {
            *w++ = 0xFFFD;
        } else {
            // Values above U+10FFFF go through the same formula, cut to 16 bits.
            const quint32 v = value - 0x10000;
            *w++ = char16_t((v >> 10) + 0xD800);
            *w++ = char16_t((v & 0x3FF) + 0xDC00);
        }
    }
    text.truncate(w - start);
    return text;
}

// Eight bytes at a time: names on a page of songs are mostly plain ASCII.
bool IsAscii(QByteArrayView bytes)
{
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; p < end; ++p) {
        if (uchar(*p) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QByteArray ReplyPlayerId(const QByteArray &rest)
{
    const qsizetype space = rest.indexOf(' ');
    return space < 0 ? QByteArray() : rest.mid(space + 1);
}

QByteArray UnescapeValue(const QByteArray &escaped)
{
    // Plain ASCII without escapes comes back as it is, without a copy.
    const QByteArray bytes = UnescapePercents(escaped);
    if (IsAscii(bytes))
        return bytes;
    return ToWindows1252(DecodeUtf8(bytes));
}

QByteArray TaggedValue(QByteArrayView tag, QByteArray &rest)
{
    qsizetype blanks = 0;
    while (blanks < rest.size() && rest.at(blanks) == ' ')
        ++blanks;
    rest.remove(0, blanks);

    // Only the first field can give a value, so the tag is looked for in it alone:
    // an occurrence further on would end after the first space and give nothing.
    // This keeps a page of many items linear when a tag is missing.
    const qsizetype space = rest.indexOf(' ');
    if (space < 0)
        return {};
    const qsizetype at = QByteArrayView(rest).first(space).indexOf(tag);
    if (at < 0)
        return {};
    const qsizetype valueStart = at + tag.size();
    if (valueStart >= space)
        return {};
    QByteArray value = rest.mid(valueStart, space - valueStart);
    rest.remove(0, space);
    return value;
}
