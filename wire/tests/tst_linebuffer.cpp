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
    void stream_data();
    void stream();
    void stopKeepsNothing();
    void clearAfterStop();
};

namespace {

// Feeds stream in pieces of chunk bytes (0: all at once) and takes every line as
// it becomes complete. A line "raw <n>" announces n raw bytes after it. The
// result lists the lines and, once framing stops, "<too long>".
QList<QByteArray> Frame(const QByteArray &stream, qsizetype chunk, TLineBuffer &buffer)
{
    QList<QByteArray> taken;
    const qsizetype step = chunk > 0 ? chunk : qMax<qsizetype>(stream.size(), 1);
    for (qsizetype at = 0; at < stream.size(); at += step) {
        buffer.Append(stream.mid(at, step));
        QByteArray line;
        for (;;) {
            const TLineBuffer::TTake take = buffer.Take(line);
            if (take == TLineBuffer::TTake::NoLine)
                break;
            if (take == TLineBuffer::TTake::TooLong) {
                if (taken.isEmpty() || taken.constLast() != "<too long>")
                    taken.append("<too long>"_ba);
                break;
            }
            taken.append(line);
            if (line.startsWith("raw "))
                buffer.SkipBytes(line.mid(4).toLongLong());
        }
    }
    return taken;
}

} // namespace

void TestLineBuffer::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<qsizetype>("left");

    QTest::newRow("CR LF and LF") << QList<QByteArray>{ "a\r\nb\n"_ba }
                                  << QList<QByteArray>{ "a"_ba, "b"_ba } << qsizetype(0);
    QTest::newRow("other CRs stay") << QList<QByteArray>{ "x\ry\r\r\n\rz\n"_ba }
                                    << QList<QByteArray>{ "x\ry\r"_ba, "\rz"_ba } << qsizetype(0);
    QTest::newRow("split across chunks")
            << QList<QByteArray>{ "pla"_ba, "yer cou"_ba, "nt 2\r"_ba, "\nnext"_ba }
            << QList<QByteArray>{ "player count 2"_ba } << qsizetype(4);
    QTest::newRow("empty lines") << QList<QByteArray>{ "\n\r\n"_ba }
                                 << QList<QByteArray>{ ""_ba, ""_ba } << qsizetype(0);
    QTest::newRow("incomplete kept")
            << QList<QByteArray>{ "half"_ba } << QList<QByteArray>{} << qsizetype(4);
    QTest::newRow("NUL bytes pass") << QList<QByteArray>{ QByteArray("a\0b\n", 4) }
                                    << QList<QByteArray>{ QByteArray("a\0b", 3) } << qsizetype(0);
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

// However the bytes are cut up, the same lines come out: raw blocks skipped,
// over-long lines dropped or stopped at, lines at the bound kept.
void TestLineBuffer::stream_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qsizetype>("maxLine");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<qsizetype>("chunk");
    QTest::addColumn<QList<QByteArray>>("lines");

    const QByteArray ten(10, 'x');
    const QByteArray eleven(11, 'y');
    struct TCase
    {
        const char *Name;
        QByteArray Stream;
        bool Stop;
        QList<QByteArray> Lines;
    };
    const TCase cases[] = {
        { "at the bound", ten + "\n" + ten + "\n", true, { ten, ten } },
        { "stop at an unfinished long line", "ok\n"_ba + eleven, true,
                { "ok"_ba, "<too long>"_ba } },
        { "stop at a complete long line", "ok\r\n"_ba + eleven + "\nnext\n", true,
                { "ok"_ba, "<too long>"_ba } },
        { "the CR counts", ten + "\r\nnext\n", true, { "<too long>"_ba } },
        { "drop a long line", "ok\n"_ba + eleven + "\nnext\n", false, { "ok"_ba, "next"_ba } },
        { "raw block skipped", "raw 5\r\na\nb\r\nlast\n"_ba, true, { "raw 5"_ba, "last"_ba } },
        { "raw block at the end", "a\nraw 2\n\n\n"_ba, true, { "a"_ba, "raw 2"_ba } },
        { "empty raw block", "raw 0\nx\n"_ba, true, { "raw 0"_ba, "x"_ba } },
        // A raw block longer than the bound is no long line, even when it
        // comes with its line.
        { "long raw block", "raw 25\n"_ba + QByteArray(25, 'z') + "after\n", true,
                { "raw 25"_ba, "after"_ba } },
        { "long raw block, dropping", "raw 25\n"_ba + QByteArray(25, 'z') + "after\n", false,
                { "raw 25"_ba, "after"_ba } },
    };
    for (const TCase &c : cases) {
        for (const qsizetype chunk : { 0, 1, 2, 7 }) {
            QTest::addRow("%s, %s", c.Name,
                    chunk == 0 ? "at once" : qPrintable(QStringLiteral("by %1").arg(chunk)))
                    << c.Stream << qsizetype(10) << c.Stop << chunk << c.Lines;
        }
    }
}

void TestLineBuffer::stream()
{
    QFETCH(QByteArray, stream);
    QFETCH(qsizetype, maxLine);
    QFETCH(bool, stop);
    QFETCH(qsizetype, chunk);
    QFETCH(QList<QByteArray>, lines);

    TLineBuffer buffer(maxLine, stop ? TLineBuffer::TOverLong::Stop : TLineBuffer::TOverLong::Drop);
    QCOMPARE(Frame(stream, chunk, buffer), lines);
    QCOMPARE(buffer.Stopped(), lines.endsWith("<too long>"_ba));
}

// Stopped at a long line, the buffer keeps none of it nor what comes after,
// even when the owner takes no line for a while.
void TestLineBuffer::stopKeepsNothing()
{
    TLineBuffer buffer(1000, TLineBuffer::TOverLong::Stop);
    buffer.Append(QByteArray(1000, 'a'));
    QCOMPARE(buffer.Size(), 1000);
    QVERIFY(!buffer.Stopped());
    buffer.Append("b"_ba);
    QVERIFY(buffer.Stopped());
    QCOMPARE(buffer.Size(), 0);
    for (int i = 0; i < 10; ++i)
        buffer.Append(QByteArray(600, 'c') + "\n"_ba);
    QCOMPARE(buffer.Size(), 0);
    QByteArray line = "untouched"_ba;
    QCOMPARE(buffer.Take(line), TLineBuffer::TTake::TooLong);
    QCOMPARE(buffer.Take(line), TLineBuffer::TTake::TooLong);
    QCOMPARE(line, "untouched"_ba);
    QCOMPARE(buffer.TakeDropped(), 0);

    // Lines complete before the long one still come out first.
    TLineBuffer pending(1000, TLineBuffer::TOverLong::Stop);
    pending.Append("one\ntwo\n"_ba + QByteArray(3000, 'd'));
    QVERIFY(pending.TakeLine(line));
    QCOMPARE(line, "one"_ba);
    QVERIFY(pending.TakeLine(line));
    QCOMPARE(line, "two"_ba);
    QCOMPARE(pending.Take(line), TLineBuffer::TTake::TooLong);
    QCOMPARE(pending.Size(), 0);
}

void TestLineBuffer::clearAfterStop()
{
    TLineBuffer buffer(4, TLineBuffer::TOverLong::Stop);
    buffer.Append("raw 3\n"_ba);
    QByteArray line;
    QCOMPARE(buffer.Take(line), TLineBuffer::TTake::TooLong);
    buffer.Clear();
    QVERIFY(!buffer.Stopped());
    buffer.Append("ok\r\n"_ba);
    QCOMPARE(buffer.Take(line), TLineBuffer::TTake::Line);
    QCOMPARE(line, "ok"_ba);

    // A raw block still to come is forgotten too.
    buffer.SkipBytes(100);
    buffer.Clear();
    buffer.Append("new\n"_ba);
    QVERIFY(buffer.TakeLine(line));
    QCOMPARE(line, "new"_ba);
}

QTEST_APPLESS_MAIN(TestLineBuffer)
#include "tst_linebuffer.moc"
