// Fuzzes the text codec: every function of slimlink/TextCodec.h on the input,
// with the properties their comments promise checked on the way. A broken
// property aborts, which libFuzzer reports like a crash.
//
// The input is a tag and a rest: the text before the first LF is the tag, the
// text after it the rest. An input without an LF is all rest, with "id%3A" as
// the tag.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

namespace {

void Check(bool condition, const char *property)
{
    if (!condition) {
        std::fprintf(stderr, "text codec: broken property: %s\n", property);
        std::abort();
    }
}

int Digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The integer reading exactly as its comment describes it, written out plainly.
bool ReferenceReadInt(QByteArrayView text, qint32 *value)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    QByteArrayView digits = text.sliced(i);
    int base = 10;
    for (const QByteArrayView prefix : { "$"_ba, "x"_ba, "X"_ba, "0x"_ba, "0X"_ba }) {
        if (digits.startsWith(prefix)) {
            digits = digits.sliced(prefix.size());
            base = 16;
            break;
        }
    }
    if (digits.isEmpty())
        return false;
    quint64 magnitude = 0;
    for (const char c : digits) {
        const int d = Digit(c);
        if (d < 0 || d >= base)
            return false;
        magnitude = magnitude * quint64(base) + quint64(d);
        if (magnitude > 0x100000000ULL)
            return false; // far out of range already; stop before the sum could wrap
    }
    if (magnitude > (negative ? 0x80000000ULL : 0x7FFFFFFFULL))
        return false;
    *value = negative ? qint32(-qint64(magnitude)) : qint32(magnitude);
    return true;
}

void CheckReadInt(QByteArrayView text)
{
    qint32 value = 0;
    qint32 expected = 0;
    const bool ok = TryReadInt(text, &value);
    Check(ok == ReferenceReadInt(text, &expected), "TryReadInt accepts what its comment says");
    if (ok)
        Check(value == expected, "TryReadInt gives the value written");
    Check(TryReadInt(text, nullptr) == ok, "TryReadInt without a value pointer");
    bool threw = false;
    try {
        Check(ReadInt(text) == expected || !ok, "ReadInt gives what TryReadInt gives");
    } catch (const TParseError &error) {
        threw = true;
        Check(error.Text == text, "TParseError keeps the text");
    }
    Check(threw == !ok, "ReadInt throws exactly when TryReadInt fails");
}

void CheckHexValue(QByteArrayView text)
{
    bool valid = false;
    const qint32 value = HexValue(text, &valid);
    bool expectedValid = true;
    quint32 expected = 0;
    for (const char c : text) {
        const int d = Digit(c);
        if (d < 0)
            expectedValid = false;
        else
            expected = expected * 16 + quint32(d);
    }
    Check(valid == expectedValid, "HexValue's validity");
    Check(quint32(value) == expected, "HexValue's wrapping value");
    Check(HexValue(text, nullptr) == value, "HexValue without a validity pointer");
}

// Plain ASCII without "%" comes back unchanged.
void CheckUnescape(const QByteArray &text)
{
    const QByteArray out = UnescapeValue(text);
    bool plain = true;
    for (const char c : text)
        plain = plain && c != '%' && uchar(c) < 0x80;
    if (plain)
        Check(out == text, "UnescapeValue leaves plain ASCII alone");
}

// NextToken repeatedly until the rest stops shrinking; each token is also read
// as a number, as hexadecimal and as an escaped value.
void CheckTokens(const QByteArray &body)
{
    QByteArray rest = body;
    qsizetype at = 0; // where rest starts in body
    for (;;) {
        const qsizetype before = rest.size();
        const qsizetype space = rest.indexOf(' ');
        const QByteArray token = NextToken(rest);
        if (rest.size() >= before) {
            Check(space < 0 && token.isEmpty() && rest.size() == before,
                    "NextToken without a space leaves the rest whole");
            break;
        }
        Check(space >= 0 && token.size() == space, "NextToken takes the text before the space");
        Check(rest.size() == before - space - 1, "NextToken takes the space too");
        Check(token == QByteArrayView(body).sliced(at, space), "NextToken's token is that text");
        at += space + 1;
        CheckReadInt(token);
        CheckHexValue(token);
        CheckUnescape(token);
    }
    Check(rest == QByteArrayView(body).sliced(at), "what NextToken leaves is the tail");
}

// TaggedValue over and over with one tag, then with a list of tags in turn as
// the page parser does, until a value comes back empty.
void CheckTaggedValues(QByteArrayView tag, const QByteArray &body)
{
    QByteArray rest = body;
    for (;;) {
        qsizetype blanks = 0;
        while (blanks < rest.size() && rest.at(blanks) == ' ')
            ++blanks;
        const qsizetype before = rest.size();
        const QByteArray value = TaggedValue(tag, rest);
        if (value.isEmpty()) {
            Check(rest.size() == before - blanks, "an empty value takes only the blanks");
            break;
        }
        Check(!value.contains(' '), "a value holds no blank");
        Check(rest.size() < before, "a value is taken off the rest");
        Check(rest.startsWith(' '), "the blank after a value stays");
        CheckUnescape(value);
    }

    static const QByteArray fields[] = { "id%3A"_ba, "title%3A"_ba, "artist%3A"_ba, "album%3A"_ba,
        "duration%3A"_ba, "count%3A"_ba };
    rest = body;
    for (;;) {
        const qsizetype before = rest.size();
        bool took = false;
        for (const QByteArray &field : fields)
            took = !TaggedValue(field, rest).isEmpty() || took;
        if (!took)
            break;
        Check(rest.size() < before, "values are taken off the rest");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype lf = input.indexOf('\n');
    const QByteArray tag = lf < 0 ? "id%3A"_ba : input.left(lf);
    const QByteArray body = lf < 0 ? input : input.mid(lf + 1);

    CheckTokens(body);

    const qsizetype space = body.indexOf(' ');
    const QByteArray id = ReplyPlayerId(body);
    Check(space < 0 ? id.isEmpty() : id == QByteArrayView(body).sliced(space + 1),
            "ReplyPlayerId is everything after the first space");

    CheckReadInt(tag);
    CheckReadInt(body);
    CheckHexValue(tag);
    CheckHexValue(body);
    CheckUnescape(body);
    CheckUnescape(input);
    CheckTaggedValues(tag, body);

    const QByteArray escaped = EscapeSpaces(body);
    Check(escaped == QByteArray(body).replace(' ', "%20"_ba), "EscapeSpaces writes %20 for blanks");

    // Unicode in, Windows-1252 out: from UTF-8 (the way text arrives) and from
    // raw UTF-16 units, lone surrogates and all.
    ToWindows1252(QString::fromUtf8(input));
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, (size / 2) * 2);
    ToWindows1252(units);

    // Every byte comes back from the round trip, the five undefined ones included.
    Check(ToWindows1252(FromWindows1252(input)) == input,
            "Windows-1252 bytes survive the trip to Unicode and back");
    return 0;
}
