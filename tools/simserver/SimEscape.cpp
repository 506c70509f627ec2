#include "SimEscape.h"

#include <cmath>

namespace {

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
        if (c == '%' && i + 2 < escaped.size()) {
            const int high = HexDigit(escaped[i + 1]);
            const int low = HexDigit(escaped[i + 2]);
            if (high >= 0 && low >= 0) {
                result.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        result.append(c);
    }
    return result;
}

QList<QByteArray> SplitWords(QByteArrayView line)
{
    QList<QByteArray> words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool blank = i == line.size() || line[i] == ' ' || line[i] == '\t';
        if (blank) {
            if (start >= 0)
                words.append(line.sliced(start, i - start).toByteArray());
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return words;
}

QByteArray JoinEscaped(const QList<QByteArray> &words)
{
    QByteArray result;
    for (const QByteArray &word : words) {
        if (!result.isEmpty())
            result.append(' ');
        result.append(UriEscape(word));
    }
    return result;
}

QByteArray FormatSeconds(double seconds)
{
    // Below a millisecond the player has not reported yet; the server says 0
    // (and never writes an exponent the clients would have to read).
    if (!std::isfinite(seconds) || std::fabs(seconds) < 0.001)
        return QByteArrayLiteral("0");
    return QByteArray::number(seconds, 'g', 15);
}

bool ReadWholeNumber(QByteArrayView word, qint64 *value)
{
    if (word.isEmpty())
        return false;
    qsizetype i = 0;
    bool negative = false;
    if (word[0] == '+' || word[0] == '-') {
        negative = word[0] == '-';
        i = 1;
    }
    if (i == word.size() || word.size() - i > 15)
        return false;
    qint64 number = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9')
            return false;
        number = number * 10 + (word[i] - '0');
    }
    *value = negative ? -number : number;
    return true;
}

bool ReadDecimal(QByteArrayView word, double *value)
{
    if (word.isEmpty())
        return false;
    for (const char c : word) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-'))
            return false;
    }
    bool ok = false;
    const double number = word.toByteArray().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return false;
    *value = number;
    return true;
}
