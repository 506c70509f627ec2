/*
 * Checks the conversions between UTF-16 text and Windows-1252 bytes in both directions. One test
 * sends all 256 byte values out and back. The others are table-driven: Qt Test runs a slot ending
 * in _data first, then calls the slot of the same name once per row, passing values through named
 * columns.
 */
#include <QTest>

#include "wire/Windows1252.h"

using namespace Qt::StringLiterals;

namespace {

QString Units(std::initializer_list<char16_t> units)
{
    QString text;
    for (const char16_t u : units)
        text.append(QChar(u));
    return text;
}

} // namespace

class TestWindows1252 : public QObject
{
    Q_OBJECT
private slots:
    void windows1252RoundTrip();
    void toWindows1252_data();
    void toWindows1252();
    void fromWindows1252_data();
    void fromWindows1252();
};

void TestWindows1252::windows1252RoundTrip()
{
    // The counter is an int so that it can reach 256 and end the loop; an 8-bit type would wrap to
    // 0.
    for (int b = 0; b < 256; ++b) {
        const QByteArray byte(1, char(b));
        const QString text = FromWindows1252(byte);
        QCOMPARE(text.size(), 1);
        QCOMPARE(ToWindows1252(text), byte);
    }
    QCOMPARE(FromWindows1252("\x80"_ba), QString(QChar(0x20AC)));
    QCOMPARE(FromWindows1252("\x9F"_ba), QString(QChar(0x0178)));
    QCOMPARE(FromWindows1252("\x8D"_ba), QString(QChar(0x008D)));
    QCOMPARE(FromWindows1252("Caf\xE9"_ba), u"Caf\u00E9"_s);
    // QString compares null and empty as equal, so this passes for either result.
    QCOMPARE(FromWindows1252(""_ba), QString());
}

void TestWindows1252::toWindows1252_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QString() << ""_ba;
    QTest::newRow("latin") << u"\u00C5ngstr\u00F6m"_s << "\xC5ngstr\xF6m"_ba;
    // A valid pair is one character and gives one question mark, whereas the reversed pair below
    // gives two.
    QTest::newRow("surrogate pair") << u"a\U0001F600b"_s << "a?b"_ba;
    QTest::newRow("letter outside the plane") << u"\U0001D400"_s << "A"_ba;
    QTest::newRow("lone high surrogate") << Units({ u'a', 0xD800, u'b' }) << "a?b"_ba;
    QTest::newRow("lone low surrogate") << Units({ 0xDC00 }) << "?"_ba;
    QTest::newRow("low before high") << Units({ 0xDC00, 0xD800 }) << "??"_ba;
    QTest::newRow("high at end") << Units({ u'x', 0xDBFF }) << "x?"_ba;
    // The accent after the lone surrogate adds no byte of its own, while e plus the same accent
    // joins into E9: four units, two bytes.
    QTest::newRow("lone surrogate and accent")
            << Units({ 0xD800, 0x0301, u'e', 0x0301 }) << "?\xE9"_ba;
    QTest::newRow("replacement character") << Units({ 0xFFFD }) << "?"_ba;
    // Byte 85 decodes to the ellipsis, so U+0085 has no byte. U+008D differs: it round-trips as
    // 8D.
    QTest::newRow("C1 control") << Units({ 0x0085 }) << "?"_ba;
    QTest::newRow("greek") << u"\u03B1\u03B2"_s << "??"_ba;
    QTest::newRow("Hangul syllable") << u"\uD55C"_s << "?"_ba;
    QTest::newRow("minus sign") << u"\u22125"_s << "-5"_ba;
    QTest::newRow("double prime") << u"5\u2033"_s << "5''"_ba;
    QTest::newRow("euro and curly quotes") << u"\u20AC \u201Cx\u201D"_s << "\x80 \x93x\x94"_ba;
    // Characters the code page does not hold.
    QTest::newRow("a macron") << u"\u0101"_s << "a"_ba;
    // U+0141 has no Unicode decomposition, so stripping accents alone can't yield L. The expected
    // bytes are split in two because \xF3d would be read as one hex escape.
    QTest::newRow("l stroke from the table") << u"\u0141\u00F3d\u017A"_s
                                             << "L\xF3"
                                                "dz"_ba;
    QTest::newRow("held text before a stand-in") << u"Caf\u00E9 \u0142"_s << "Caf\xE9 l"_ba;
    QTest::newRow("decomposed accent joined") << u"Cafe\u0301"_s << "Caf\xE9"_ba;
    QTest::newRow("full-width A") << u"\uFF21"_s << "A"_ba;
    QTest::newRow("ligature") << u"\uFB01ne"_s << "fine"_ba;
    QTest::newRow("ideographic space") << u"a\u3000b"_s << "a b"_ba;
    // Its compatibility decomposition is a space plus a combining ring; the row demands a question
    // mark, not a bare space.
    QTest::newRow("spacing ring") << u"\u02DA"_s << "?"_ba;
    QTest::newRow("zero-width joiner left out") << u"a\u200Db"_s << "ab"_ba;
}

void TestWindows1252::toWindows1252()
{
    // QFETCH looks columns up by name at run time, so name and type must match the addColumn
    // calls.
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QCOMPARE(ToWindows1252(text), bytes);
}

void TestWindows1252::fromWindows1252_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << "Play| 1"_ba << QStringLiteral("Play| 1");
    QTest::newRow("latin-1") << "Caf\xe9 \xff\xa0"_ba << QStringLiteral(u"Café ÿ\u00a0");
    QTest::newRow("euro, dash, quotes") << "\x80 \x96 \x93x\x94"_ba << QStringLiteral(u"€ – “x”");
    QTest::newRow("ends of 80-9F") << "\x99\x9f\x8a"_ba << QStringLiteral(u"™ŸŠ");
    // These five bytes have no assigned character and map to the control code of the same number,
    // which keeps the round trip lossless.
    QTest::newRow("undefined bytes")
            << "\x81\x8d\x8f\x90\x9d"_ba << QStringLiteral(u"\u0081\u008d\u008f\u0090\u009d");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestWindows1252::fromWindows1252()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(FromWindows1252(bytes), text);
}

QTEST_APPLESS_MAIN(TestWindows1252)
#include "tst_windows1252.moc"
