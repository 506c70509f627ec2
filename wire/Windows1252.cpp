#include "wire/Windows1252.h"

#include <algorithm>
#include <array>

#include <QChar>
#include <QList>
#include <QStringView>

namespace {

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
