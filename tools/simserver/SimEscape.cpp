/*
 * Splits command lines into words, writes words back escaped, and converts numbers both ways.
 * SplitWords leaves percent escapes as they are, so an escaped blank does not split a word. The
 * two readers set *value only when they return true.
 */
#include "SimEscape.h"

#include <cmath>

QList<QByteArray> SplitWords(QByteArrayView line)
{
    QList<QByteArray> words;
    qsizetype start = -1;
    // The loop runs one step past the end, which closes a last word as a blank would. The size
    // test comes first so that line[i] is not read there.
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
    // 'g' drops trailing zeros and keeps plain digits down to 0.0001, which the 0.001 limit above
    // stays clear of.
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
    // Refuses a lone sign, and more than 15 digits (leading zeros count), so the sum below cannot
    // overflow a qint64.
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
