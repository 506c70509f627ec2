#include "slimlink/TextCodec.h"

#include <algorithm>
#include <array>

#include <QChar>
#include <QList>
#include <QStringView>

using namespace Qt::StringLiterals;

namespace {

// 0-15 for a hexadecimal digit, -1 for any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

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

// --- Windows-1252 ------------------------------------------------------------

// Unicode of the bytes 0x80-0x9F. The five bytes the code page leaves undefined
// stand for the control characters of the same number, so they round-trip.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

// The byte of a character that Windows-1252 holds, -1 for any other.
int Windows1252Byte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    const auto *at = std::find(HighControls.begin(), HighControls.end(), c);
    return at == HighControls.end() ? -1 : 0x80 + int(at - HighControls.begin());
}

struct TStandIn
{
    char32_t Character;
    const char *Plain;
};

// Plain stand-ins for characters that have no decomposition to a letter or sign
// the panels can show (letters with a stroke, dotless letters, dashes, primes).
constexpr TStandIn StandIns[] = {
    { 0x0110, "D" }, // Đ
    { 0x0111, "d" }, // đ
    { 0x0126, "H" }, // Ħ
    { 0x0127, "h" }, // ħ
    { 0x0131, "i" }, // ı
    { 0x0138, "k" }, // ĸ
    { 0x0141, "L" }, // Ł
    { 0x0142, "l" }, // ł
    { 0x014A, "N" }, // Ŋ
    { 0x014B, "n" }, // ŋ
    { 0x0166, "T" }, // Ŧ
    { 0x0167, "t" }, // ŧ
    { 0x0180, "b" }, // ƀ
    { 0x0197, "I" }, // Ɨ
    { 0x01B5, "Z" }, // Ƶ
    { 0x01B6, "z" }, // ƶ
    { 0x01E4, "G" }, // Ǥ
    { 0x01E5, "g" }, // ǥ
    { 0x0237, "j" }, // ȷ
    { 0x0268, "i" }, // ɨ
    { 0x02B9, "'" }, // ʹ
    { 0x02BB, "'" }, // ʻ
    { 0x02BC, "'" }, // ʼ
    { 0x2010, "-" }, // hyphen
    { 0x2012, "-" }, // figure dash
    { 0x2015, "-" }, // horizontal bar
    { 0x201B, "'" }, // ‛
    { 0x201F, "\"" }, // ‟
    { 0x2032, "'" }, // ′
    { 0x2035, "'" }, // ‵
    { 0x2044, "/" }, // fraction slash
    { 0x2212, "-" }, // minus sign
    { 0x2215, "/" }, // division slash
    { 0x2217, "*" }, // asterisk operator
    { 0x2236, ":" }, // ratio
    { 0x223C, "~" }, // tilde operator
    { 0x301C, "~" }, // wave dash
};

const char *PlainStandIn(char32_t c)
{
    for (const TStandIn &standIn : StandIns) {
        if (standIn.Character == c)
            return standIn.Plain;
    }
    return nullptr;
}

// Marks (accents written as separate characters) and invisible format characters
// (zero-width joiners, byte-order marks) have no place of their own on a panel:
// they are left out rather than shown as "?".
bool IsLeftOut(char32_t c)
{
    return QChar::isMark(c) || QChar::category(c) == QChar::Other_Format;
}

// Appends the bytes of one character that Windows-1252 does not hold: its
// compatibility decomposition without accents (ā -> a, ﬁ -> fi, full-width Ａ -> A)
// when every part of it can be written, else a stand-in from the table, else "?".
void AppendSubstitute(char32_t c, QByteArray &out)
{
    if (const char *standIn = PlainStandIn(c)) {
        out.append(standIn);
        return;
    }
    if (QChar::decompositionTag(c) != QChar::NoDecomposition) {
        const QString parts = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD);
        QByteArray plain;
        bool complete = true;
        bool onlyBlanks = true;
        for (const char32_t part : QStringView(parts).toUcs4()) {
            if (IsLeftOut(part))
                continue;
            const int byte = Windows1252Byte(part);
            if (byte >= 0) {
                plain.append(char(byte));
                onlyBlanks = onlyBlanks && part == u' ';
            } else if (const char *partStandIn = PlainStandIn(part)) {
                plain.append(partStandIn);
                onlyBlanks = false;
            } else {
                complete = false;
                break;
            }
        }
        // A spacing accent such as ˚ decomposes to a blank and its mark: not a
        // stand-in for anything but a real space character.
        const bool usable =
                !plain.isEmpty() && (!onlyBlanks || QChar::category(c) == QChar::Separator_Space);
        if (complete && usable) {
            out.append(plain);
            return;
        }
    }
    out.append('?');
}

// The general conversion, for a text holding at least one character that
// Windows-1252 does not hold.
QByteArray ToWindows1252Substituted(const QString &text)
{
    // Accents written as separate marks (common in tags written on some systems)
    // are joined to their letters first, so "e" + U+0301 becomes é.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    QByteArray out;
    out.reserve(composed.size());
    const auto *p = reinterpret_cast<const char16_t *>(composed.utf16());
    const qsizetype n = composed.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            c = QChar::surrogateToUcs4(p[i], p[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            out.append('?');
            continue;
        }
        const int byte = Windows1252Byte(c);
        if (byte >= 0)
            out.append(char(byte));
        else if (!IsLeftOut(c))
            AppendSubstitute(c, out);
    }
    return out;
}

} // namespace

TParseError::TParseError(const QByteArray &text)
    : std::runtime_error(("'"_ba + text + "' is not a valid integer value"_ba).toStdString())
    , Text(text)
{
}

bool TryReadInt(QByteArrayView text, qint32 *value)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return false;
    const qint64 limit = negative ? 0x80000000LL : 0x7FFFFFFFLL;
    qint64 result = 0;
    for (; i < n; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0 || digit >= base)
            return false;
        result = result * base + digit;
        if (result > limit)
            return false;
    }
    if (value)
        *value = qint32(negative ? -result : result);
    return true;
}

qint32 ReadInt(QByteArrayView text)
{
    qint32 value = 0;
    if (!TryReadInt(text, &value))
        throw TParseError(text.toByteArray());
    return value;
}

QByteArray NextToken(QByteArray &rest)
{
    const qsizetype space = rest.indexOf(' ');
    if (space < 0)
        return {};
    QByteArray token = rest.left(space);
    // Removing from the front of an unshared array only moves its start.
    rest.remove(0, space + 1);
    return token;
}

QByteArray ReplyPlayerId(const QByteArray &rest)
{
    const qsizetype space = rest.indexOf(' ');
    return space < 0 ? QByteArray() : rest.mid(space + 1);
}

qint32 HexValue(QByteArrayView text, bool *valid)
{
    quint32 value = 0;
    bool ok = true;
    for (const char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0)
            ok = false;
        else
            value = value * 16 + quint32(digit);
    }
    if (valid)
        *valid = ok;
    return qint32(value);
}

QByteArray UnescapeValue(const QByteArray &escaped)
{
    const char *p = escaped.constData();
    const qsizetype n = escaped.size();

    // Plain ASCII without escapes comes back as it is, without a copy.
    qsizetype first = 0;
    while (first < n && p[first] != '%' && uchar(p[first]) < 0x80)
        ++first;
    if (first == n)
        return escaped;

    // Percent stage, in one pass: a character made by an escape is written to the
    // output and never looked at again, so "%2541" gives "%41". An escape cut
    // short by the end uses the one or no characters that remain.
    QByteArray bytes(n, Qt::Uninitialized);
    char *const start = bytes.data();
    std::copy(p, p + first, start);
    char *w = start + first;
    bool ascii = true;
    for (qsizetype i = first; i < n;) {
        if (p[i] == '%') {
            const qsizetype digits = std::min<qsizetype>(2, n - i - 1);
            bool valid = false;
            const qint32 code = HexValue(QByteArrayView(p + i + 1, digits), &valid);
            if (valid) {
                *w++ = char(code);
                ascii = ascii && code < 0x80;
                i += 1 + digits;
                continue;
            }
        }
        ascii = ascii && uchar(p[i]) < 0x80;
        *w++ = p[i++];
    }
    bytes.truncate(w - start);
    if (ascii)
        return bytes;

    return ToWindows1252(DecodeUtf8(bytes));
}

QByteArray ToWindows1252(const QString &text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    char *w = out.data();
    for (const QChar c : text) {
        const int byte = Windows1252Byte(c.unicode());
        if (byte < 0)
            return ToWindows1252Substituted(text);
        *w++ = char(byte);
    }
    return out;
}

QString FromWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *w = reinterpret_cast<char16_t *>(text.data());
    for (const char c : bytes) {
        const uchar b = uchar(c);
        *w++ = (b >= 0x80 && b < 0xA0) ? HighControls[b - 0x80] : char16_t(b);
    }
    return text;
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

QByteArray EscapeSpaces(const QByteArray &text)
{
    const qsizetype blanks = text.count(' ');
    if (blanks == 0)
        return text;
    QByteArray out;
    out.reserve(text.size() + 2 * blanks);
    for (const char c : text) {
        if (c == ' ')
            out.append("%20");
        else
            out.append(c);
    }
    return out;
}
