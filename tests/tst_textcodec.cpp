/*
 * Table-driven tests for the functions that take apart protocol lines: integers, tokens, ids, hex
 * digits, percent-escaped values and tagged fields, ending with a recorded songs page. A _data
 * slot fills a table, and Qt Test runs the slot of the same name once per row, where QFETCH reads
 * the columns by name. NextToken and TaggedValue cut the text passed to them, so their tests
 * compare both the result and what is left. Expected display text is in Windows-1252, where \xE9
 * is one whole character.
 */
#include <algorithm>
#include <memory>

#include <QFile>
#include <QList>
#include <QtTest>

#include "slimlink/Pages.h"
#include "slimlink/TextCodec.h"
#include "support/Paths.h"

using namespace Qt::StringLiterals;

namespace {

// A copy of the bytes in a heap block of exactly their size, without the
// terminating zero a QByteArray keeps: a read past the end shows up under
// AddressSanitizer.
class TExactBytes
{
public:
    // An empty input still gets a block of one byte, with a view of size 0 onto it.
    explicit TExactBytes(const QByteArray &bytes)
        : m_storage(new char[size_t(std::max<qsizetype>(bytes.size(), 1))])
    {
        std::copy(bytes.begin(), bytes.end(), m_storage.get());
        // fromRawData does not copy, so the view points straight into the heap block. A deep copy
        // here would bring back the terminating zero.
        m_bytes = QByteArray::fromRawData(m_storage.get(), bytes.size());
    }
    // The result borrows the bytes, and so does a plain copy of it. This object must stay alive as
    // long as either is in use.
    const QByteArray &Bytes() const { return m_bytes; }

private:
    // Declared before m_bytes, so the view is destroyed first and the bytes it points at after it.
    std::unique_ptr<char[]> m_storage;
    QByteArray m_bytes;
};

} // namespace

// Qt Test runs the private slots in the order declared here. Those without a _data partner run
// once, for checks that don't fit a row, such as text carried from one call to the next.
class TestTextCodec : public QObject
{
    Q_OBJECT

private slots:
    void readInt_data();
    void readInt();
    void nextToken_data();
    void nextToken();
    void nextTokenKeepsTheLastWord();
    void replyPlayerId_data();
    void replyPlayerId();
    void hexValue_data();
    void hexValue();
    void unescapeValue_data();
    void unescapeValue();
    void unescapeValueSharesPlainText();
    void taggedValue_data();
    void taggedValue();
    void taggedValueWalksARecord();
    void songsPageFromTheServer();
};

// The accepted form is blanks, at most one sign, at most one hex prefix ($, x, X, 0x or 0X), then
// digits up to the very end. In failing rows the value 0 is only a filler, since readInt()
// compares it only when ok is true.
void TestTextCodec::readInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");

    QTest::newRow("zero") << "0"_ba << true << 0;
    QTest::newRow("decimal") << "9090"_ba << true << 9090;
    // Nineteen digits, yet the value is 12: the range check goes by value and not by length.
    QTest::newRow("leading zeros") << "0000000000000000012"_ba << true << 12;
    QTest::newRow("leading blanks") << "  12"_ba << true << 12;
    QTest::newRow("plus") << "+5"_ba << true << 5;
    QTest::newRow("minus") << "-5"_ba << true << -5;
    QTest::newRow("minus zero") << "-0"_ba << true << 0;
    QTest::newRow("blanks then sign") << " -7"_ba << true << -7;
    QTest::newRow("largest") << "2147483647"_ba << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the literal would take a
    // wider type before the minus applies.
    QTest::newRow("smallest") << "-2147483648"_ba << true << int(-2147483647 - 1);
    QTest::newRow("dollar") << "$10"_ba << true << 16;
    QTest::newRow("x") << "x1f"_ba << true << 31;
    QTest::newRow("X") << "XFF"_ba << true << 255;
    QTest::newRow("0x") << "0x7FFFFFFF"_ba << true << 2147483647;
    QTest::newRow("0X") << "0Xa"_ba << true << 10;
    QTest::newRow("sign then dollar") << "-$10"_ba << true << -16;
    QTest::newRow("sign then 0x") << "+0x10"_ba << true << 16;
    // $80000000 is 2147483648, which fits only once negated. The same digits without the minus are
    // among the failing rows.
    QTest::newRow("smallest in hex") << "-$80000000"_ba << true << int(-2147483647 - 1);
    QTest::newRow("blanks then hex") << " $A"_ba << true << 10;

    QTest::newRow("empty") << ""_ba << false << 0;
    QTest::newRow("blank") << " "_ba << false << 0;
    QTest::newRow("lone minus") << "-"_ba << false << 0;
    QTest::newRow("lone plus") << "+"_ba << false << 0;
    QTest::newRow("lone 0x") << "0x"_ba << false << 0;
    QTest::newRow("lone dollar") << "$"_ba << false << 0;
    QTest::newRow("sign and prefix only") << "-$"_ba << false << 0;
    QTest::newRow("trailing blank") << "12 "_ba << false << 0;
    // Blanks are skipped only in front of the sign, so one between sign and digits fails.
    QTest::newRow("blank after sign") << "- 5"_ba << false << 0;
    QTest::newRow("two signs") << "+-5"_ba << false << 0;
    QTest::newRow("exponent") << "1e3"_ba << false << 0;
    QTest::newRow("fraction") << "8.5"_ba << false << 0;
    QTest::newRow("hex digit without prefix") << "1F"_ba << false << 0;
    QTest::newRow("prefix after sign after prefix") << "$-10"_ba << false << 0;
    QTest::newRow("two prefixes") << "$0x10"_ba << false << 0;
    // Only the space counts as a blank; a tab does not.
    QTest::newRow("tab") << "\t12"_ba << false << 0;
    // These three bytes are U+FF11 in UTF-8. Digits outside ASCII are refused.
    QTest::newRow("full-width one") << "\xEF\xBC\x91"_ba << false << 0;
    QTest::newRow("too large") << "2147483648"_ba << false << 0;
    QTest::newRow("too small") << "-2147483649"_ba << false << 0;
    QTest::newRow("far too large") << "99999999999999999999999"_ba << false << 0;
    // Hex input does not wrap into negative numbers: 2147483648 is out of range here, and
    // $FFFFFFFF is not read as -1, although HexValue does return -1 for those digits.
    QTest::newRow("hex above range") << "$80000000"_ba << false << 0;
    QTest::newRow("hex all ones") << "$FFFFFFFF"_ba << false << 0;
    // The octal escape takes three digits, so the bytes are 31 00 32. The _ba literal knows its
    // length, and the text must not be taken to end at the zero.
    QTest::newRow("embedded zero") << "1\0002"_ba << false << 0;
}

void TestTextCodec::readInt()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(int, value);

    // A start value that no row expects, so that a write on failure is noticed.
    qint32 read = 12345;
    QCOMPARE(TryReadInt(text, &read), ok);
    if (ok) {
        QCOMPARE(read, value);
        QCOMPARE(ReadInt(text), value);
    } else {
        QCOMPARE(read, 12345); // left alone on failure
        QVERIFY_THROWS_EXCEPTION(TParseError, ReadInt(text));
        // The macro above checks the type of the exception but gives no access to it, so a second
        // call catches it to compare the text it carries. The macro has already made sure that the
        // call throws.
        try {
            ReadInt(text);
        } catch (const TParseError &error) {
            QCOMPARE(error.Text, text);
        }
    }
}

// A token ends at the first space, and that one space is dropped with it. Without a space nothing
// is cut: the token is empty and the whole text stays in rest.
void TestTextCodec::nextToken_data()
{
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("words") << "player count 2"_ba
                           << "player"_ba
                           << "count 2"_ba;
    // The last word of a line is not returned as a token. The caller finds it in rest.
    QTest::newRow("one word") << "play"_ba
                              << ""_ba
                              << "play"_ba;
    QTest::newRow("empty") << ""_ba
                           << ""_ba
                           << ""_ba;
    QTest::newRow("leading space") << " b"_ba
                                   << ""_ba
                                   << "b"_ba;
    QTest::newRow("two spaces") << "a  b"_ba
                                << "a"_ba
                                << " b"_ba;
    // The space ends the token here, so unlike "play" above, "pause" is returned and rest becomes
    // empty.
    QTest::newRow("trailing space") << "pause "_ba
                                    << "pause"_ba
                                    << ""_ba;
    QTest::newRow("lone space") << " "_ba
                                << ""_ba
                                << ""_ba;
    QTest::newRow("escaped id") << "02%3A00%3A00%3A00%3A00%3A01 mode play"_ba
                                << "02%3A00%3A00%3A00%3A00%3A01"_ba
                                << "mode play"_ba;
}

void TestTextCodec::nextToken()
{
    QFETCH(QByteArray, rest);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, after);

    // rest shares the bytes of the received line, which must stay as they were
    const QByteArray line = rest;
    // Built from pointer and size to get bytes of its own. line shares its bytes with rest, so a
    // change made in place would alter both and could not be seen by comparing those two.
    const QByteArray original(line.constData(), line.size());
    QCOMPARE(NextToken(rest), token);
    QCOMPARE(rest, after);
    QCOMPARE(line, original);
}

// An empty token can mean two things. The second call meets the second space and consumes it,
// leaving "b"; the third finds no space and leaves rest as it was. A loop that waits for rest to
// become empty would not end here.
void TestTextCodec::nextTokenKeepsTheLastWord()
{
    QByteArray rest = "a  b"_ba;
    QCOMPARE(NextToken(rest), "a"_ba);
    QCOMPARE(rest, " b"_ba);
    QCOMPARE(NextToken(rest), ""_ba);
    QCOMPARE(rest, "b"_ba);
    QCOMPARE(NextToken(rest), ""_ba);
    QCOMPARE(rest, "b"_ba);
}

// The id is whatever follows the first space, still escaped. The part before it is not checked and
// may be empty, as in " 00%3A11"; without a space the id is empty.
void TestTextCodec::replyPlayerId_data()
{
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<QByteArray>("id");

    QTest::newRow("index 0") << "0 00%3A11%3A22%3A33%3A44%3A55"_ba
                             << "00%3A11%3A22%3A33%3A44%3A55"_ba;
    QTest::newRow("index 12") << "12 00%3A11%3A22%3A33%3A44%3A55"_ba
                              << "00%3A11%3A22%3A33%3A44%3A55"_ba;
    QTest::newRow("leading space") << " 00%3A11"_ba
                                   << "00%3A11"_ba;
    QTest::newRow("later spaces kept") << "1 a b"_ba
                                       << "a b"_ba;
    QTest::newRow("no space") << "7"_ba
                              << ""_ba;
    QTest::newRow("empty") << ""_ba
                           << ""_ba;
    QTest::newRow("space at end") << "3 "_ba
                                  << ""_ba;
}

void TestTextCodec::replyPlayerId()
{
    QFETCH(QByteArray, rest);
    QFETCH(QByteArray, id);

    // Unlike NextToken, this call must leave the text it is given unchanged.
    const QByteArray before = rest;
    QCOMPARE(ReplyPlayerId(rest), id);
    QCOMPARE(rest, before);
}

// A character that is not a hex digit clears the flag and is skipped without shifting the value.
// "1G" therefore gives 1 and not 16, and "1%2" gives 0x12.
void TestTextCodec::hexValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("valid");

    QTest::newRow("upper") << "3A"_ba << 58 << true;
    QTest::newRow("lower") << "3a"_ba << 58 << true;
    // No digits at all count as a valid 0.
    QTest::newRow("empty") << ""_ba << 0 << true;
    QTest::newRow("bad first") << "G1"_ba << 1 << false;
    QTest::newRow("bad last") << "1G"_ba << 1 << false;
    QTest::newRow("digits go on after a bad one") << "1%2"_ba << 0x12 << false;
    QTest::newRow("all ones") << "FFFFFFFF"_ba << -1 << true;
    // Nine digits, of which 32 bits keep the last eight: the leading 1 is shifted out. The flag
    // stays true on such an overflow.
    QTest::newRow("wraps") << "123456789"_ba << 0x23456789 << true;
    QTest::newRow("wraps to zero") << "100000000"_ba << 0 << true;
    QTest::newRow("sign is not a digit") << "-1"_ba << 1 << false;
    QTest::newRow("blank is not a digit") << " 1"_ba << 1 << false;
}

void TestTextCodec::hexValue()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QFETCH(bool, valid);

    // Starts as the opposite of the expected answer, so a call that never writes the flag fails in
    // valid and invalid rows alike.
    bool flag = !valid;
    QCOMPARE(HexValue(text, &flag), value);
    QCOMPARE(flag, valid);
}

// Decoding has two stages: percent escapes become bytes, then the bytes are read as UTF-8 and
// turned into Windows-1252. For "Caf%C3%A9" the first gives C3 A9, the second (3 << 6) + 0x29 =
// 0xE9. Characters the code page lacks become a plain counterpart or "?".
void TestTextCodec::unescapeValue_data()
{
    QTest::addColumn<QByteArray>("escaped");
    QTest::addColumn<QByteArray>("display");

    // Percent stage.
    QTest::newRow("empty") << ""_ba
                           << ""_ba;
    QTest::newRow("plain") << "ABBA"_ba
                           << "ABBA"_ba;
    QTest::newRow("slash") << "AC%2FDC"_ba
                           << "AC/DC"_ba;
    QTest::newRow("percent") << "100%25"_ba
                             << "100%"_ba;
    // %25 makes a percent sign, and reading goes on behind it. Were the result read again, %41
    // would turn into "A".
    QTest::newRow("made percent not read again") << "%2541"_ba
                                                 << "%41"_ba;
    QTest::newRow("bad first digit") << "%G1"_ba
                                     << "%G1"_ba;
    QTest::newRow("bad second digit") << "%1G"_ba
                                      << "%1G"_ba;
    // A bad escape gives up only its percent sign, and reading resumes at the next character. The
    // second percent can therefore still start %41.
    QTest::newRow("bad escape then good") << "%%41"_ba
                                          << "%A"_ba;
    // At the end of the text the digits present are enough: none gives the byte 00, and "%4"
    // further down gives 04. A character that is no digit still leaves the text as it is, as in
    // "a%G".
    QTest::newRow("percent at end") << "%"_ba
                                    << "\0"_ba;
    QTest::newRow("percent at end of word") << "abc%"_ba
                                            << "abc\0"_ba;
    QTest::newRow("one digit at end") << "%4"_ba
                                      << "\x04"_ba;
    QTest::newRow("bad digit at end") << "a%G"_ba
                                      << "a%G"_ba;
    QTest::newRow("lower case digits") << "%3a"_ba
                                       << ":"_ba;
    QTest::newRow("escaped zero") << "a%00b"_ba
                                  << "a\0b"_ba;
    QTest::newRow("blanks") << "Hundred%20Tracks"_ba
                            << "Hundred Tracks"_ba;

    // UTF-8 stage and Windows-1252.
    QTest::newRow("e acute") << "Caf%C3%A9"_ba
                             << "Caf\xE9"_ba;
    QTest::newRow("raw UTF-8") << "Caf\xC3\xA9"_ba
                               << "Caf\xE9"_ba;
    QTest::newRow("euro") << "%E2%82%AC%205"_ba
                          << "\x80 5"_ba;
    QTest::newRow("OE and curly quotes") << "%C5%92%E2%80%9Cx%E2%80%9D"_ba
                                         << "\x8C\x93x\x94"_ba;
    QTest::newRow("Japanese") << "%E6%97%A5%E6%9C%AC"_ba
                              << "??"_ba;
    QTest::newRow("mixed") << "Tokyo%2F%E6%97%A5%E6%9C%AC%20100%25"_ba
                           << "Tokyo/?? 100%"_ba;
    QTest::newRow("server artist") << "Caf%C3%A9%20M%C3%BCller%20%26%20%C3%98rsted%20%CE%A9"_ba
                                   << "Caf\xE9 M\xFCller & \xD8rsted ?"_ba;
    // One character outside the 16-bit range gives one "?", not one for each surrogate half.
    QTest::newRow("emoji is one character") << "a%F0%9F%98%80b"_ba
                                            << "a?b"_ba;
    // A continuation byte with no lead byte before it stands for the character of the same number,
    // here U+00A9.
    QTest::newRow("stray continuation byte") << "%A9 2024"_ba
                                             << "\xA9 2024"_ba;
    // U+0080 has no place in Windows-1252, where byte 80 is the euro sign, hence "?". The next row
    // differs because byte 81 is undefined there and keeps its control character.
    QTest::newRow("stray C1 control") << "x%80"_ba
                                      << "x?"_ba;
    QTest::newRow("undefined byte kept") << "%81"_ba
                                         << "\x81"_ba;
    // Longer forms than needed are accepted: (1 << 6) + 1 = 0x41, which is "A". The six-byte row
    // below adds up to the same number.
    QTest::newRow("overlong A") << "%C1%81"_ba
                                << "A"_ba;
    QTest::newRow("overlong six bytes") << "%FC%80%80%80%81%81"_ba
                                        << "A"_ba;
    // The second byte is used without a check that it lies in 80 to BF. 0x28 - 0x80 is -0x58, and
    // 0xC0 - 0x58 = 0x68, which is "h".
    QTest::newRow("following byte not checked") << "%C3%28"_ba
                                                << "h"_ba;
    // The same sum gives 0 - 0x80, below zero, and ends as a single "?".
    QTest::newRow("sum wraps below zero") << "%C0%00"_ba
                                          << "?"_ba;
    // The lead byte FE adds 2 << 30, so the value is 80000000 and gives one "?". The largest value
    // below that limit, 7FFFFFFF in the row "largest six bytes", gives two.
    QTest::newRow("above 7FFFFFFF") << "%FE%80%80%80%80%80"_ba
                                    << "?"_ba;
    QTest::newRow("all ones") << "%FF%BF%BF%BF%BF%BF"_ba
                              << "?"_ba;
    QTest::newRow("lone surrogate") << "%ED%A0%80"_ba
                                    << "?"_ba;
    // 4 << 18 plus 0x10 << 12 is 0x110000, the first number past the Unicode range. It gives two
    // "?", unlike the emoji above, which is within the range and gives one.
    QTest::newRow("beyond U+10FFFF") << "%F4%90%80%80"_ba
                                     << "??"_ba;
    QTest::newRow("five bytes") << "%F8%88%80%80%80"_ba
                                << "??"_ba;
    QTest::newRow("largest six bytes") << "%FD%BF%BF%BF%BF%BF"_ba
                                       << "??"_ba;

    // Sequences cut short by the end give one "?".
    QTest::newRow("cut two-byte") << "Caf%C3"_ba
                                  << "Caf?"_ba;
    // Both remaining bytes go into the one "?"; 97 is not read again as a stray byte.
    QTest::newRow("cut three-byte") << "ab%E6%97"_ba
                                    << "ab?"_ba;
    QTest::newRow("cut four-byte lead only") << "%F0"_ba
                                             << "?"_ba;
    QTest::newRow("cut raw") << "ab\xE6\x97"_ba
                             << "ab?"_ba;
    QTest::newRow("cut six-byte") << "%FC%80%80%80%80"_ba
                                  << "?"_ba;
    // The percent at the end becomes a zero byte, which counts as the second byte of the three
    // that E6 calls for. The sequence is still cut short, and the zero vanishes into the "?".
    QTest::newRow("cut by made zero") << "x%E6%"_ba
                                      << "x?"_ba;

    // Characters the code page does not hold.
    QTest::newRow("a macron") << "%C4%81"_ba
                              << "a"_ba;
    // The expected literal is split because a hex escape takes in all hex digits that follow:
    // "\xF3d" would be read as one escape. Only the o acute is in the code page; the other two
    // accented letters fall back to L and z.
    QTest::newRow("l stroke") << "%C5%81%C3%B3d%C5%BA"_ba
                              << "L\xF3"
                                 "dz"_ba;
    QTest::newRow("O double acute") << "%C5%90"_ba
                                    << "O"_ba;
    QTest::newRow("s comma") << "Bra%C8%99ov"_ba
                             << "Brasov"_ba;
    QTest::newRow("d stroke") << "%C4%91"_ba
                              << "d"_ba;
    QTest::newRow("dotless i") << "%C4%B1"_ba
                               << "i"_ba;
    QTest::newRow("omega") << "%CE%A9"_ba
                           << "?"_ba;
    // Unicode treats this sign as equal to the Greek omega, which has no Latin counterpart, so it
    // ends as "?" too. The angstrom sign below equals U+00C5, which the code page holds.
    QTest::newRow("ohm sign") << "%E2%84%A6"_ba
                              << "?"_ba;
    QTest::newRow("angstrom sign") << "%E2%84%AB"_ba
                                   << "\xC5"_ba;
    // Letter and accent are two characters here and are joined into U+00E9 before the code page is
    // consulted. In the next row no joined letter exists, so the accent is dropped and q stays.
    QTest::newRow("decomposed accent joined") << "Cafe%CC%81"_ba
                                              << "Caf\xE9"_ba;
    QTest::newRow("accent without letter of its own") << "q%CC%83"_ba
                                                      << "q"_ba;
    QTest::newRow("full-width A") << "%EF%BC%A1"_ba
                                  << "A"_ba;
    // One character may become several: U+FB01 gives the two letters "fi".
    QTest::newRow("ligature") << "%EF%AC%81ne"_ba
                              << "fine"_ba;
    QTest::newRow("ideographic space") << "a%E3%80%80b"_ba
                                       << "a b"_ba;
    QTest::newRow("spacing ring") << "%CB%9A"_ba
                                  << "?"_ba;
    QTest::newRow("wave dash") << "a%E3%80%9Cb"_ba
                               << "a~b"_ba;
    // Three characters but two question marks: the joiner U+200D between the emoji produces
    // nothing.
    QTest::newRow("zero-width joiner left out") << "%F0%9F%91%A8%E2%80%8D%F0%9F%91%A9"_ba
                                                << "??"_ba;
    QTest::newRow("replacement character") << "%EF%BF%BD"_ba
                                           << "?"_ba;
}

void TestTextCodec::unescapeValue()
{
    QFETCH(QByteArray, escaped);
    QFETCH(QByteArray, display);

    // Rows that end inside an escape or a sequence, such as "%" or "%F0", put the end of the block
    // to the test. The object is named so that the bytes live through the whole comparison.
    const TExactBytes exact(escaped);
    QCOMPARE(UnescapeValue(exact.Bytes()), display);
}

void TestTextCodec::unescapeValueSharesPlainText()
{
    const QByteArray plain = "Hundred Tracks"_ba;
    const QByteArray display = UnescapeValue(plain);
    QCOMPARE(display, plain);
    QCOMPARE(display.constData(), plain.constData());
}

// Leading spaces are skipped, then only the field up to the next space is searched for the tag. On
// success the value is what follows the tag, and rest starts at the space behind the field.
// Otherwise the value is empty and rest loses only its leading spaces, so another tag can be tried
// on the same field.
void TestTextCodec::taggedValue_data()
{
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("first field") << "id%3A5 artist%3AABBA id%3A6 "_ba
                                 << "id%3A"_ba
                                 << "5"_ba
                                 << " artist%3AABBA id%3A6 "_ba;
    QTest::newRow("leading spaces") << "   artist%3AABBA id%3A6 "_ba
                                    << "artist%3A"_ba
                                    << "ABBA"_ba
                                    << " id%3A6 "_ba;
    QTest::newRow("tag nowhere") << " id%3A6 "_ba
                                 << "album%3A"_ba
                                 << ""_ba
                                 << "id%3A6 "_ba;
    QTest::newRow("tag in a later field") << "id%3A6 artist%3AX "_ba
                                          << "artist%3A"_ba
                                          << ""_ba
                                          << "id%3A6 artist%3AX "_ba;
    // An empty value looks just like a missing tag: the field is not consumed.
    QTest::newRow("empty value") << "album%3A id%3A7 "_ba
                                 << "album%3A"_ba
                                 << ""_ba
                                 << "album%3A id%3A7 "_ba;
    QTest::newRow("other tag not taken") << "album%3A id%3A7 "_ba
                                         << "id%3A"_ba
                                         << ""_ba
                                         << "album%3A id%3A7 "_ba;
    // The tag may match anywhere in the field, so "id%3A" also finds the end of "genre_id%3A".
    // Callers have to ask for the longer tag first if both can occur.
    QTest::newRow("tag inside another") << "genre_id%3A7 id%3A8 "_ba
                                        << "id%3A"_ba
                                        << "7"_ba
                                        << " id%3A8 "_ba;
    // A field counts only when a space follows it, so a record must end with one or its last field
    // is not read.
    QTest::newRow("no space after the field") << "id%3A5"_ba
                                              << "id%3A"_ba
                                              << ""_ba
                                              << "id%3A5"_ba;
    QTest::newRow("only spaces") << "   "_ba
                                 << "id%3A"_ba
                                 << ""_ba
                                 << ""_ba;
    QTest::newRow("empty") << ""_ba
                           << "id%3A"_ba
                           << ""_ba
                           << ""_ba;
    QTest::newRow("escaped value kept") << "title%3ACaf%C3%A9%20Bar duration%3A20 "_ba
                                        << "title%3A"_ba
                                        << "Caf%C3%A9%20Bar"_ba
                                        << " duration%3A20 "_ba;
    // The first match counts, so the second "id%3A" belongs to the value.
    QTest::newRow("tag twice in the field") << "id%3Aid%3A5 "_ba
                                            << "id%3A"_ba
                                            << "id%3A5"_ba
                                            << " "_ba;
    QTest::newRow("tag inside the value") << "title%3Aid%3A9 id%3A1 "_ba
                                          << "title%3A"_ba
                                          << "id%3A9"_ba
                                          << " id%3A1 "_ba;
}

void TestTextCodec::taggedValue()
{
    QFETCH(QByteArray, rest);
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);

    QCOMPARE(TaggedValue(tag, rest), value);
    QCOMPARE(rest, after);
}

// Each call goes on from where the one before stopped, so tags have to be asked for in the order
// of the record. Asking for the absent album costs only a blank, and id 6 is still found
// afterwards.
void TestTextCodec::taggedValueWalksARecord()
{
    QByteArray rest = "id%3A5 artist%3AABBA id%3A6 "_ba;
    QCOMPARE(TaggedValue("id%3A", rest), "5"_ba);
    QCOMPARE(rest, " artist%3AABBA id%3A6 "_ba);
    QCOMPARE(TaggedValue("artist%3A", rest), "ABBA"_ba);
    QCOMPARE(rest, " id%3A6 "_ba);
    QCOMPARE(TaggedValue("album%3A", rest), ""_ba);
    QCOMPARE(rest, "id%3A6 "_ba);
    QCOMPARE(TaggedValue("id%3A", rest), "6"_ba);
    QCOMPARE(rest, " "_ba);
    QCOMPARE(TaggedValue("id%3A", rest), ""_ba);
    QCOMPARE(rest, ""_ba);
}

// A songs page exactly as the server sent it, read by the page parser, with
// the names decoded for the panels.
void TestTextCodec::songsPageFromTheServer()
{
    QFile file(SourceDir() + u"/tests/fixtures/server-transcripts/04-library.A.recv.bin"_s);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray line;
    // Splitting at the line feed leaves the carriage return on the line, so it is cut off below.
    // It would otherwise stay behind the last field.
    for (const QByteArray &l : file.readAll().split('\n')) {
        if (l.startsWith("songs 0 12 album_id%3A23 ")) {
            line = l.chopped(1); // CR
            break;
        }
    }
    // Stops here if the recording has no such line, rather than failing later on an empty one.
    QVERIFY(!line.isEmpty());

    QByteArray rest = line;
    // Takes the command word off, since ParsePage is given the text behind it.
    QCOMPARE(NextToken(rest), "songs"_ba);
    const QList<TTrack> songs = ParsePage(SongsKind, rest);
    QByteArrayList ids, titles, artists, albums, durations;
    for (const TTrack &song : songs) {
        ids << song.Id;
        titles << song.Name;
        artists << song.Artist;
        albums << song.Album;
        durations << song.Duration;
    }
    // The size is compared first because first() and last() need a list that isn't empty, and a
    // failed QCOMPARE leaves the function.
    QCOMPARE(ids.size(), 12);
    QCOMPARE(ids.first(), "45"_ba);
    QCOMPARE(ids.last(), "56"_ba);
    // The names arrive from ParsePage already decoded; nothing here calls UnescapeValue. One title
    // is split into pieces because c and d would be read as part of the hex escape before them.
    QCOMPARE(titles,
            QByteArrayList({ "Yesterday's Caf\xE9"_ba, "Blue/Green"_ba, "K\xF6ln Concert"_ba,
                    "Quiet: Night"_ba, "N\xF8rrebro"_ba, "Alpha & Omega ?"_ba,
                    "Dashes - and -- more"_ba, "Encore 100%"_ba,
                    "\xDCn\xEF"
                    "c\xF6"
                    "d\xE9"_ba,
                    "Tokyo ??"_ba, "Pipe | Dream Song"_ba, "Coda"_ba }));
    for (const QByteArray &artist : std::as_const(artists))
        QCOMPARE(artist, "Caf\xE9 M\xFCller & \xD8rsted ?"_ba);
    for (const QByteArray &album : std::as_const(albums))
        QCOMPARE(album, "Side B | Encore"_ba);
    // Builds a list of twelve entries "20", so a missing duration fails as well as a wrong one.
    QCOMPARE(durations, QByteArrayList(12, "20"_ba));
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTextCodec)
#include "tst_textcodec.moc"
