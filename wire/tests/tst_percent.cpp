/*
 * Checks the percent escaping in both directions, mostly from tables of rows that pair an input
 * with the exact bytes expected. The unescaping rows carry two expected results, one for each
 * reading of a malformed "%", so a change that makes the two readings agree fails here. Two tests
 * go beyond fixed rows: one sends all 256 byte values through UriEscape and both decoders, the
 * other checks each escaped login word for bytes that must not appear in it.
 */
#include <QTest>

#include "wire/Percent.h"

using namespace Qt::StringLiterals;

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not run as a test
// itself: it fills the table for the slot of the same name without the ending, which then runs
// once per row. A new table needs both names to match.
class TestPercent : public QObject
{
    Q_OBJECT
private slots:
    void hexDigitValue();
    void uriEscape_data();
    void uriEscape();
    void unescape_data();
    void unescape();
    void everyByteRoundTrips();
    void escapeSpaces_data();
    void escapeSpaces();
    void escapeLoginWord_data();
    void escapeLoginWord();
};

void TestPercent::hexDigitValue()
{
    const QByteArray lower = "0123456789abcdef"_ba;
    const QByteArray upper = "0123456789ABCDEF"_ba;
    for (int c = 0; c < 256; ++c) {
        const char ch = char(c);
        // For a character in neither string indexOf gives -1, which is also what HexDigitValue
        // returns for a non-digit, so one comparison covers all 256 values.
        const int expected = lower.contains(ch) ? int(lower.indexOf(ch)) : int(upper.indexOf(ch));
        QCOMPARE(HexDigitValue(ch), expected);
    }
}

void TestPercent::uriEscape_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("escaped");
    QTest::newRow("blank colon") << "Side A: B"_ba
                                 << "Side%20A%3A%20B"_ba;
    // The "%" must itself become "%25"; left bare, it could join the characters after it into an
    // escape that was never in the raw text.
    QTest::newRow("reserved") << "&/%|+="_ba
                              << "%26%2F%25%7C%2B%3D"_ba;
    // Holds every mark that is written unescaped, along with letters and digits from the ends of
    // their ranges.
    QTest::newRow("kept") << "a-Z_0.9!~*'()"_ba
                          << "a-Z_0.9!~*'()"_ba;
    // Each byte is escaped by itself: two escapes for "é", three for each of the Japanese
    // characters.
    QTest::newRow("utf8") << "Café 日本"_ba
                          << "Caf%C3%A9%20%E6%97%A5%E6%9C%AC"_ba;
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestPercent::uriEscape()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, escaped);
    QCOMPARE(UriEscape(raw), escaped);
    // The same row serves the way back, so every raw text here must survive the round trip.
    QCOMPARE(UriUnescape(escaped), raw);
}

// The server and the bridge read a "%" that two hex digits do not follow each in
// their own way; everything else they read alike.
void TestPercent::unescape_data()
{
    QTest::addColumn<QByteArray>("escaped");
    QTest::addColumn<QByteArray>("server"); // UriUnescape
    QTest::addColumn<QByteArray>("bridge"); // UnescapePercents

    QTest::newRow("plain") << "ABBA"_ba
                           << "ABBA"_ba
                           << "ABBA"_ba;
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("slash") << "AC%2FDC"_ba
                           << "AC/DC"_ba
                           << "AC/DC"_ba;
    // The last digit is the last byte of the text, which catches a bounds check that is one too
    // strict.
    QTest::newRow("escape at the end") << "100%25"_ba
                                       << "100%"_ba
                                       << "100%"_ba;
    // "%25" gives "%", and the "41" after it is copied as plain text. Decoding in repeated passes
    // would wrongly end at "A".
    QTest::newRow("made percent not read again") << "%2541"_ba
                                                 << "%41"_ba
                                                 << "%41"_ba;
    QTest::newRow("lower case digits") << "%3a%c3%a9"_ba
                                       << ":\xC3\xA9"_ba
                                       << ":\xC3\xA9"_ba;
    QTest::newRow("bad first digit") << "%G1"_ba
                                     << "%G1"_ba
                                     << "%G1"_ba;
    // The first digit is good, so a decoder must not write anything for it before it has seen the
    // second.
    QTest::newRow("bad second digit") << "%1G"_ba
                                      << "%1G"_ba
                                      << "%1G"_ba;
    // After the first "%" fails, the scan must go on at the very next character. Skipping two more
    // would lose the start of "%41".
    QTest::newRow("bad escape then good") << "%%41"_ba
                                          << "%A"_ba
                                          << "%A"_ba;
    // The explicit length keeps the bytes from the NUL on; without it the constructor would stop
    // after "a".
    QTest::newRow("escaped zero") << "a%00b"_ba << QByteArray("a\0b", 3) << QByteArray("a\0b", 3);
    QTest::newRow("raw bytes kept") << "Caf\xC3\xA9 %7C"_ba
                                    << "Caf\xC3\xA9 |"_ba
                                    << "Caf\xC3\xA9 |"_ba;
    // A lone 0xE9 is not valid UTF-8. It passes because the decoders handle bytes and do not check
    // the encoding.
    QTest::newRow("raw bytes alone") << "Caf\xE9 2"_ba
                                     << "Caf\xE9 2"_ba
                                     << "Caf\xE9 2"_ba;
    // Cut short by the end: the server keeps it, the bridge reads what is left.
    QTest::newRow("percent at end") << "abc%"_ba
                                    << "abc%"_ba << QByteArray("abc\0", 4);
    QTest::newRow("percent alone") << "%"_ba
                                   << "%"_ba << QByteArray("\0", 1);
    // One character remains, so the bridge's reading takes the single digit as the whole number, 4
    // and not 0x40.
    QTest::newRow("one digit at end") << "%4"_ba
                                      << "%4"_ba
                                      << "\x04"_ba;
    // Being cut short is not enough for the bridge's reading to make a byte: the character that
    // remains must still be a hex digit.
    QTest::newRow("bad digit at end") << "a%G"_ba
                                      << "a%G"_ba
                                      << "a%G"_ba;
    // The full escape gives "A"; the "%" after it has no digits left, so the results part only at
    // the last byte.
    QTest::newRow("cut after a full one") << "%41%"_ba
                                          << "A%"_ba << QByteArray("A\0", 2);
}

void TestPercent::unescape()
{
    QFETCH(QByteArray, escaped);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, bridge);

    QCOMPARE(UriUnescape(escaped), server);
    const QByteArray read = UnescapePercents(escaped);
    QCOMPARE(read, bridge);
    // Without a "%" the bridge's reading hands back the text itself, uncopied.
    if (!escaped.contains('%'))
        QCOMPARE(read.constData(), escaped.constData());
}

// What the server writes, both sides read back byte for byte.
void TestPercent::everyByteRoundTrips()
{
    QByteArray all;
    for (int c = 0; c < 256; ++c)
        all.append(char(c));
    // UriEscape writes two digits for every escape, so the case in which the two decoders differ
    // does not arise here.
    const QByteArray escaped = UriEscape(all);
    QCOMPARE(UriUnescape(escaped), all);
    QCOMPARE(UnescapePercents(escaped), all);
    QVERIFY(!escaped.contains(' '));
    QVERIFY(!escaped.contains('|'));
}

void TestPercent::escapeSpaces_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("escaped");

    QTest::newRow("one blank") << "my name"_ba
                               << "my%20name"_ba;
    QTest::newRow("two blanks") << "a  b"_ba
                                << "a%20%20b"_ba;
    QTest::newRow("no blank") << "secret"_ba
                              << "secret"_ba;
    // The "%" stays and the blank after it becomes "%20", which is why two percent signs meet in
    // the result.
    QTest::newRow("percent kept") << "50% off"_ba
                                  << "50%%20off"_ba;
    QTest::newRow("edges") << " x "_ba
                           << "%20x%20"_ba;
    QTest::newRow("empty") << ""_ba
                           << ""_ba;
    // The tab shows that only the space character counts as a blank.
    QTest::newRow("other bytes kept") << "p\xE9:&\t"_ba
                                      << "p\xE9:&\t"_ba;
}

void TestPercent::escapeSpaces()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, escaped);

    QCOMPARE(EscapeSpaces(text), escaped);
}

void TestPercent::escapeLoginWord_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("escaped");

    QTest::newRow("blanks") << "my name"_ba
                            << "my%20name"_ba;
    QTest::newRow("bar, percent kept") << "a|b 100%"_ba
                                       << "a%7Cb%20100%"_ba;
    // All three line-ending bytes in one word. The length of 5 is needed to carry the NUL and the
    // "y" after it.
    QTest::newRow("line ends") << QByteArray("x\r\n\0y", 5) << "x%0D%0A%00y"_ba;
    // Since "%" is not escaped, text that already looks like an escape goes through unchanged.
    QTest::newRow("escape typed as such") << "%7C%20"_ba
                                          << "%7C%20"_ba;
    QTest::newRow("other bytes kept") << "p\xE9:&\t"_ba
                                      << "p\xE9:&\t"_ba;
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

// What the login sends never holds a byte at which the server would end the
// line, nor a blank that would split the word.
void TestPercent::escapeLoginWord()
{
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, escaped);

    const QByteArray sent = EscapeLoginWord(word);
    QCOMPARE(sent, escaped);
    // The search covers the whole array and does not end at a NUL, so '\0' can be looked for like
    // any other byte.
    for (const char c : { ' ', '|', '\r', '\n', '\0' })
        QVERIFY(!sent.contains(c));
}

QTEST_APPLESS_MAIN(TestPercent)
#include "tst_percent.moc"
