/*
 * Reads integers and splits off words from lines of text. ReadInt relies on TryReadInt and turns
 * its failure into a TParseError that carries the text, while HexValue skips bad characters and
 * wraps instead of failing. NextToken shortens its argument, so repeated calls walk along a line
 * and leave the last word in rest.
 */
#include "wire/Tokens.h"

#include "wire/Percent.h"

using namespace Qt::StringLiterals;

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
    // No digits after the blanks, sign or prefix: "", "-" and "0x" all fail here.
    if (i == n)
        return false;
    // The negative side reaches one further, so "-2147483648" fits. Checking after each digit also
    // keeps result far from overflowing 64 bits.
    const qint64 limit = negative ? 0x80000000LL : 0x7FFFFFFFLL;
    qint64 result = 0;
    for (; i < n; ++i) {
        const int digit = HexDigitValue(text[i]);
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

qint32 HexValue(QByteArrayView text, bool *valid)
{
    quint32 value = 0;
    bool ok = true;
    // "1G2" gives 0x12 with ok false; "FFFFFFFF" gives -1; an empty text gives 0 and counts as
    // valid.
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            ok = false;
        else
            value = value * 16 + quint32(digit);
    }
    if (valid)
        *valid = ok;
    return qint32(value);
}
