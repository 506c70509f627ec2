#include <QTest>

#include "wire/LineBuffer.h"

using namespace Qt::StringLiterals;

class TestLineBuffer : public QObject
{
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
    void longLineInManyPieces();
    void clearDropsTheRest();
    void overLongLineDropped();
};

void TestLineBuffer::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<qsizetype>("left");

    QTest::newRow("CR LF and LF") << QList<QByteArray> { "a\r\nb\n"_ba }
                                  << QList<QByteArray> { "a"_ba, "b"_ba } << qsizetype(0);
    QTest::newRow("other CRs stay") << QList<QByteArray> { "x\ry\r\r\n\rz\n"_ba }
                                    << QList<QByteArray> { "x\ry\r"_ba, "\rz"_ba } << qsizetype(0);
    QTest::newRow("split across chunks")
            << QList<QByteArray> { "pla"_ba, "yer cou"_ba, "nt 2\r"_ba, "\nnext"_ba }
            << QList<QByteArray> { "player count 2"_ba } << qsizetype(4);
    QTest::newRow("empty lines") << QList<QByteArray> { "\n\r\n"_ba }
                                 << QList<QByteArray> { ""_ba, ""_ba } << qsizetype(0);
    QTest::newRow("incomplete kept") << QList<QByteArray> { "half"_ba } << QList<QByteArray> {}
                                     << qsizetype(4);
    QTest::newRow("NUL bytes pass") << QList<QByteArray> { QByteArray("a\0b\n", 4) }
                                    << QList<QByteArray> { QByteArray("a\0b", 3) } << qsizetype(0);
}

void TestLineBuffer::framing()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(qsizetype, left);
    TLineBuffer buffer;
    QList<QByteArray> got;
    for (const QByteArray &chunk : chunks) {
        buffer.Append(chunk);
        QByteArray line;
        while (buffer.TakeLine(line))
            got.append(line);
    }
    QCOMPARE(got, lines);
    QCOMPARE(buffer.Size(), left);
}

void TestLineBuffer::longLineInManyPieces()
{
    // Three times the server client's usual maximum line, in uneven pieces.
    QByteArray line(3 * 16384, 'x');
    line[100] = 'y';
    TLineBuffer buffer;
    QByteArray got;
    int taken = 0;
    for (qsizetype at = 0; at < line.size(); at += 1000) {
        buffer.Append(line.mid(at, 1000));
        QVERIFY(!buffer.TakeLine(got));
    }
    buffer.Append("\r\nnext\n"_ba);
    while (buffer.TakeLine(got)) {
        if (++taken == 1)
            QCOMPARE(got, line);
    }
    QCOMPARE(taken, 2);
    QCOMPARE(got, "next"_ba);
}

void TestLineBuffer::clearDropsTheRest()
{
    TLineBuffer buffer;
    buffer.Append("done\npartial"_ba);
    buffer.Clear();
    buffer.Append("rest\n"_ba);
    QByteArray line;
    QVERIFY(buffer.TakeLine(line));
    QCOMPARE(line, "rest"_ba);
}

void TestLineBuffer::overLongLineDropped()
{
    // Beyond the bound a line is dropped as it comes, and the next one is whole.
    TLineBuffer buffer(1000);
    QByteArray line;
    buffer.Append("ok\n"_ba + QByteArray(600, 'a'));
    QVERIFY(buffer.TakeLine(line));
    QCOMPARE(line, "ok"_ba);
    for (int i = 0; i < 10; ++i) {
        buffer.Append(QByteArray(600, 'b'));
        QVERIFY(!buffer.TakeLine(line));
        QVERIFY(buffer.Size() <= 1000);
    }
    QVERIFY(buffer.Dropping());
    buffer.Append("tail\nnext\n"_ba);
    QVERIFY(buffer.TakeLine(line));
    QCOMPARE(line, "next"_ba);
    QCOMPARE(buffer.TakeDropped(), 600 + 10 * 600 + 5);
    QVERIFY(!buffer.Dropping());
    // A complete line over the bound in one piece goes too.
    buffer.Append(QByteArray(1500, 'c') + "\nlast\n"_ba);
    QVERIFY(buffer.TakeLine(line));
    QCOMPARE(line, "last"_ba);
}

QTEST_APPLESS_MAIN(TestLineBuffer)
#include "tst_linebuffer.moc"
