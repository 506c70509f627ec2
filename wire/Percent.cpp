/*
 * Writes percent escapes and reads them back one byte at a time, so a UTF-8 character of two bytes
 * becomes two escapes. UriUnescape undoes UriEscape exactly; UnescapePercents differs from
 * UriUnescape only where the end of the text cuts an escape short. The functions for outgoing text
 * escape less: EscapeLoginWord starts from EscapeSpaces and adds the line-ending bytes. None of
 * them keeps state or changes its argument.
 */
#include "wire/Percent.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The bytes the server writes as they are.
bool IsUnreserved(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
        return true;
    default:
        return false;
    }
}

} // namespace

QByteArray UriEscape(QByteArrayView raw)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray result;
    result.reserve(raw.size() * 3);
    for (const char c : raw) {
        if (IsUnreserved(c)) {
            result.append(c);
        } else {
            // A plain char may be signed, and 0xC3 would then shift to a negative index. As
            // unsigned it picks hex[12] and hex[3], giving "C3".
            const auto byte = static_cast<unsigned char>(c);
            result.append('%');
            result.append(hex[byte >> 4]);
            result.append(hex[byte & 0x0F]);
        }
    }
    return result;
}

QByteArray UriUnescape(QByteArrayView escaped)
{
    QByteArray result;
    result.reserve(escaped.size());
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        // Both digits must lie inside the text: in "%4" i + 2 equals the size, so the "%" is
        // copied as it is.
        if (c == '%' && i + 2 < escaped.size()) {
            const int high = HexDigitValue(escaped[i + 1]);
            const int low = HexDigitValue(escaped[i + 2]);
            if (high >= 0 && low >= 0) {
                result.append(char(high * 16 + low));
                // Steps over the two digits; the loop's own ++i steps over the "%".
                i += 2;
                continue;
            }
        }
        result.append(c);
    }
    return result;
}

QByteArray UnescapePercents(const QByteArray &escaped)
{
    const qsizetype first = escaped.indexOf('%');
    if (first < 0)
        return escaped;

    // One pass: a byte made by an escape is written to the output and never
    // looked at again.
    const char *p = escaped.constData();
    const qsizetype n = escaped.size();
    // An escape never gives more bytes than it takes, so n bytes hold any result.
    QByteArray bytes(n, Qt::Uninitialized);
    char *const start = bytes.data();
    std::copy(p, p + first, start);
    char *w = start + first;
    for (qsizetype i = first; i < n;) {
        if (p[i] != '%') {
            *w++ = p[i++];
            continue;
        }
        // The two characters after the "%", or as many as remain.
        const qsizetype digits = std::min<qsizetype>(2, n - i - 1);
        int code = 0;
        bool valid = true;
        for (qsizetype k = 1; k <= digits && valid; ++k) {
            const int digit = HexDigitValue(p[i + k]);
            valid = digit >= 0;
            // A bad digit adds -1 here, but valid is then false and code is not used.
            code = code * 16 + digit;
        }
        if (valid) {
            *w++ = char(code);
            i += 1 + digits;
        } else {
            *w++ = p[i++];
        }
    }
    bytes.truncate(w - start);
    return bytes;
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

QByteArray EscapeLoginWord(const QByteArray &text)
{
    QByteArray out = EscapeSpaces(text);
    // The order of these replacements does not matter, since no inserted text holds a byte that a
    // later one looks for.
    out.replace('|', "%7C"_ba);
    out.replace('\r', "%0D"_ba);
    out.replace('\n', "%0A"_ba);
    out.replace('\0', "%00"_ba);
    return out;
}
