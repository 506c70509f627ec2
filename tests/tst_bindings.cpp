/*
 * Checks TBindings, which ties panel addresses to players in a text file, and NamesPlayer, which
 * decides whether a written player means a given one. Most of the cases are table rows: a _data
 * slot fills the columns and the slot of the same name fetches one row per run. init gives each
 * run a fresh folder, and m_path names a file in it that does not exist until the test makes it.
 * The file tests compare both what PlayerFor answers and the bytes left on disk, because a binding
 * may hold in memory although it could not be saved.
 */
#include <sys/stat.h>
#include <sys/types.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "bridge/Bindings.h"
#include "slimlink/Players.h"

using namespace Qt::StringLiterals;

namespace {

// An existing file is replaced. The macros return from this helper only, so after a failure here
// the calling test runs on, already marked as failed.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray FileText(const QString &path)
{
    QFile file(path);
    // The marker differs from the texts the tests expect, so an unreadable file shows up in a
    // comparison and is not taken for an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return "<cannot be read>"_ba;
    return file.readAll();
}

// Root may read and write whatever the modes say; those tests then prove nothing.
bool CanWriteIn(const QString &folder)
{
    // Creating a file is tried for real, because the mode bits do not tell what root may do.
    QFile probe(folder + u"/probe"_s);
    const bool written = probe.open(QIODevice::WriteOnly);
    if (written)
        probe.remove();
    return written;
}

// Each id comes in two forms, plain and with ":" as "%3A". Bindings are normally written in the
// plain form, while the server's form is what Bind is given.
const QByteArray Id1 = "02:00:00:00:00:01"_ba;
const QByteArray Id1Escaped = "02%3A00%3A00%3A00%3A00%3A01"_ba;
const QByteArray Id2 = "02:00:00:00:00:02"_ba;
const QByteArray Id2Escaped = "02%3A00%3A00%3A00%3A00%3A02"_ba;

} // namespace

class TestBindings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void load_data();
    void load();
    void names_data();
    void names();
    void bind_data();
    void bind();
    void editsSinceLoadKept();
    void bindRefused_data();
    void bindRefused();
    void memoryOnly();
    void pathIsNotAFile_data();
    void pathIsNotAFile();
    void unreadableFile();
    void unwritableFolder();
    void readOnlyFile();
    void defaultPath_data();
    void defaultPath();

private:
    // Owns the folder of the current run; replacing it deletes the former folder with its
    // contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestBindings::init()
{
    // Qt Test calls init before each data row too, so no row sees a file left by another.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(u"morvane.conf"_s);
}

void TestBindings::load_data()
{
    QTest::addColumn<QByteArray>("text");
    // Each address asked for and the player expected ("" for none).
    QTest::addColumn<QByteArrayList>("addresses");
    // Goes in step with addresses: the player at an index is the one expected for the address at
    // that index.
    QTest::addColumn<QByteArrayList>("players");
    // The problems expected: their line numbers and a word each must contain.
    QTest::addColumn<QList<int>>("problemLines");
    // Goes in step with problemLines, in the order in which Load reports the problems.
    QTest::addColumn<QStringList>("problemWords");

    const QByteArray a = "10.0.0.1"_ba;
    QTest::newRow("empty file") << ""_ba << QByteArrayList{ a } << QByteArrayList{ "" }
                                << QList<int>{} << QStringList{};
    QTest::newRow("a name") << "192.168.1.5 = Living Room\n"_ba
                            << QByteArrayList{ "192.168.1.5", "192.168.1.6" }
                            << QByteArrayList{ "Living Room", "" } << QList<int>{} << QStringList{};
    QTest::newRow("no blanks, no last line end")
            << "10.0.0.1=Kitchen"_ba << QByteArrayList{ a } << QByteArrayList{ "Kitchen" }
            << QList<int>{} << QStringList{};
    QTest::newRow("blanks and tabs around")
            << "  10.0.0.1 \t=\t Kitchen  \n"_ba << QByteArrayList{ a }
            << QByteArrayList{ "Kitchen" } << QList<int>{} << QStringList{};
    // Load keeps an id in the form it was written in; treating both forms as equal is the work of
    // NamesPlayer.
    QTest::newRow("ids as written")
            << "10.0.0.1 = " + Id1 + "\n10.0.0.2 = " + Id2Escaped + "\n"
            << QByteArrayList{ a, "10.0.0.2" } << QByteArrayList{ Id1, Id2Escaped } << QList<int>{}
            << QStringList{};
    QTest::newRow("CR LF line ends")
            << "10.0.0.1 = A\r\n10.0.0.2 = B\r\n"_ba << QByteArrayList{ a, "10.0.0.2" }
            << QByteArrayList{ "A", "B" } << QList<int>{} << QStringList{};
    // The literal is split after \xBF because a hex escape takes as many hex digits as follow,
    // here the "10" of the address.
    QTest::newRow("byte-order mark")
            << "\xEF\xBB\xBF"
               "10.0.0.1 = A\n"_ba
            << QByteArrayList{ a } << QByteArrayList{ "A" } << QList<int>{} << QStringList{};
    // Both "#" and ";" start a comment, also after blanks, and none of these lines is reported as
    // a problem.
    QTest::newRow("comments and blank lines")
            << "# 10.0.0.2 = X\n; 10.0.0.3 = Y\n\n   \n  # indented\n10.0.0.1 = A\n"_ba
            << QByteArrayList{ a, "10.0.0.2", "10.0.0.3" } << QByteArrayList{ "A", "", "" }
            << QList<int>{} << QStringList{};
    // Only the first "=" separates address and player.
    QTest::newRow("the player may hold =")
            << "10.0.0.1 = a=b\n"_ba << QByteArrayList{ a } << QByteArrayList{ "a=b" }
            << QList<int>{} << QStringList{};
    QTest::newRow("UTF-8 name") << "10.0.0.1 = Küche\n"_ba << QByteArrayList{ a }
                                << QByteArrayList{ "Küche" } << QList<int>{} << QStringList{};
    // Addresses are compared by value: "FE80::0:1" and "fe80::1" are the same, and a scope such as
    // "%eth0" is left out of the comparison.
    QTest::newRow("IPv6 compares as an address")
            << "FE80::0:1 = A\n2001:db8::7 = B\n"_ba
            << QByteArrayList{ "fe80::1", "fe80::1%eth0", "2001:0db8:0:0:0:0:0:7" }
            << QByteArrayList{ "A", "A", "B" } << QList<int>{} << QStringList{};
    // The mapped form works on either side, in the file and in the question. In "::ffff:c0a8:106"
    // the last 32 bits are c0 a8 01 06, which is 192.168.1.6.
    QTest::newRow("IPv4-mapped peer is the IPv4 address")
            << "192.168.1.5 = A\n::ffff:192.168.1.6 = B\n"_ba
            << QByteArrayList{ "::ffff:192.168.1.5", "192.168.1.6", "::ffff:c0a8:106" }
            << QByteArrayList{ "A", "B", "B" } << QList<int>{} << QStringList{};
    QTest::newRow("the last line for an address counts")
            << "10.0.0.1 = A\n::ffff:10.0.0.1 = B\n"_ba << QByteArrayList{ a }
            << QByteArrayList{ "B" } << QList<int>{ 2 } << QStringList{ u"line 1"_s };
    QTest::newRow("no =") << "10.0.0.1 Kitchen\n10.0.0.2 = B\n"_ba
                          << QByteArrayList{ a, "10.0.0.2" } << QByteArrayList{ "", "B" }
                          << QList<int>{ 1 } << QStringList{ u"no \"=\""_s };
    QTest::newRow("addresses that are not")
            << "kitchen-panel = A\n192.168.1 = A\n010.0.0.1 = A\n10.0.0.1:20030 = A\n"
               "[::1] = A\n256.0.0.1 = A\n1.2.3.4.5 = A\n0x0a.0.0.1 = A\n 10.0.0.3 = C\n"_ba
            << QByteArrayList{ "192.168.0.1", "8.0.0.1", "10.0.0.1", "::1", "10.0.0.3" }
            << QByteArrayList{ "", "", "", "", "C" } << QList<int>{ 1, 2, 3, 4, 5, 6, 7, 8 }
            << QStringList{ u"\"kitchen-panel\" is not an IPv4 or IPv6 address"_s,
                   u"\"192.168.1\""_s, u"\"010.0.0.1\""_s, u"\"10.0.0.1:20030\""_s, u"\"[::1]\""_s,
                   u"\"256.0.0.1\""_s, u"\"1.2.3.4.5\""_s, u"\"0x0a.0.0.1\""_s };
    QTest::newRow("no address") << " = A\n"_ba << QByteArrayList{ a } << QByteArrayList{ "" }
                                << QList<int>{ 1 } << QStringList{ u"no panel address"_s };
    QTest::newRow("no player") << "10.0.0.1 =   \n10.0.0.2=\n"_ba << QByteArrayList{ a, "10.0.0.2" }
                               << QByteArrayList{ "", "" } << QList<int>{ 1, 2 }
                               << QStringList{ u"no player"_s, u"no player"_s };
    const QByteArray start = "10.0.0.1 = "_ba; // 11 bytes
    // 11 + 989 = 1000 bytes, the longest line accepted; the CR LF does not count towards it.
    QTest::newRow("a line of 1000 bytes")
            << start + QByteArray(989, 'x') + "\r\n"
            << QByteArrayList{ a } << QByteArrayList{ QByteArray(989, 'x') } << QList<int>{}
            << QStringList{};
    // 11 + 990 = 1001 bytes, one too many. The line is reported and skipped whole, not cut to a
    // shorter name, and the lines around it keep their effect.
    QTest::newRow("a line of 1001 bytes")
            << "10.0.0.2 = B\n" + start + QByteArray(990, 'x') + "\n10.0.0.3 = C\n"
            << QByteArrayList{ a, "10.0.0.2", "10.0.0.3" } << QByteArrayList{ "", "B", "C" }
            << QList<int>{ 2 } << QStringList{ u"longer than 1000 bytes"_s };
    // About a megabyte without a line end: the limit must also hold when the file ends before the
    // line does.
    QTest::newRow("a very long line")
            << start + QByteArray(1 << 20, 'x') << QByteArrayList{ a } << QByteArrayList{ "" }
            << QList<int>{ 1 } << QStringList{ u"longer"_s };
    // The _ba suffix keeps the literal's full length, so the zero byte after "A" really reaches
    // the file. FC on its own is not valid UTF-8, and 1B is the escape character that starts a
    // terminal colour code.
    QTest::newRow("control characters and bad UTF-8")
            << "10.0.0.1 = A\0B\n10.0.0.2 = K\xFC"
               "che\n10.0.0.3 = \x1B[31mred\n10.0.0.4 = D\n"_ba
            << QByteArrayList{ a, "10.0.0.2", "10.0.0.3", "10.0.0.4" }
            << QByteArrayList{ "", "", "", "D" } << QList<int>{ 1, 2, 3 }
            << QStringList{ u"not text"_s, u"not text"_s, u"not text"_s };
    QTest::newRow("binary junk between good lines")
            << "10.0.0.1 = A\n\x7F"
               "ELF\x02\x01\x01\0\0\0\n\xFF\xFE=\x80\n10.0.0.2 = B\n"_ba
            << QByteArrayList{ a, "10.0.0.2" } << QByteArrayList{ "A", "B" } << QList<int>{ 2, 3 }
            << QStringList{ u"not text"_s, u"not text"_s };
}

void TestBindings::load()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, addresses);
    QFETCH(QByteArrayList, players);
    QFETCH(QList<int>, problemLines);
    QFETCH(QStringList, problemWords);
    // Guards against a badly written row: the loops below index both lists with one counter.
    QCOMPARE(addresses.size(), players.size());
    QCOMPARE(problemLines.size(), problemWords.size());

    WriteFile(m_path, text);
    TBindings bindings(m_path);
    const QStringList problems = bindings.Load();
    // Compared first, so that the loop cannot run past the end of the expected lists.
    QCOMPARE(problems.size(), problemLines.size());
    for (qsizetype i = 0; i < problems.size(); ++i) {
        // A problem starts with path, line number and a blank, as in "<path>:2: ".
        const QString where = m_path + u':' + QString::number(problemLines.at(i)) + u": "_s;
        QVERIFY2(problems.at(i).startsWith(where), qPrintable(problems.at(i)));
        QVERIFY2(problems.at(i).contains(problemWords.at(i)), qPrintable(problems.at(i)));
    }
    for (qsizetype i = 0; i < addresses.size(); ++i)
        QCOMPARE(bindings.PlayerFor(addresses.at(i)), players.at(i));
    // The file is only read.
    QCOMPARE(FileText(m_path), text);
}

void TestBindings::names_data()
{
    // The player as a line of the bindings file holds it.
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("id"); // as the server writes it
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("names");

    const QString kitchen = u"Kitchen"_s;
    QTest::newRow("id unescaped") << Id1 << Id1Escaped << kitchen << true;
    QTest::newRow("id escaped") << Id1Escaped << Id1Escaped << kitchen << true;
    // The hex digits of an escape may be in either case, since both sides are compared unescaped.
    QTest::newRow("id escaped in small letters")
            << "02%3a00%3a00%3a00%3a00%3a01"_ba << Id1Escaped << kitchen << true;
    QTest::newRow("id given unescaped") << Id1Escaped << Id1 << kitchen << true;
    QTest::newRow("another id") << Id2 << Id1Escaped << kitchen << false;
    // Ids are compared exactly, unlike names: here only the case of the letters differs, and that
    // is enough to refuse.
    QTest::newRow("id letter case counts") << "AA:BB:CC:00:00:01"_ba
                                           << "aa%3Abb%3Acc%3A00%3A00%3A01"_ba << kitchen << false;
    QTest::newRow("part of an id") << "02:00:00:00:00"_ba << Id1Escaped << kitchen << false;
    QTest::newRow("name") << "Kitchen"_ba << Id1Escaped << kitchen << true;
    QTest::newRow("name in other letter case") << "kITCHEN"_ba << Id1Escaped << kitchen << true;
    // Blanks at the ends are dropped on both sides, and case is ignored.
    QTest::newRow("name with blanks around")
            << " Living Room\t"_ba << Id1Escaped << u"  living room "_s << true;
    QTest::newRow("non-ASCII name, other case") << "KÜCHE"_ba << Id1Escaped << u"Küche"_s << true;
    // Blanks within a name are kept as they are: two do not equal one.
    QTest::newRow("blanks inside count")
            << "Living  Room"_ba << Id1Escaped << u"Living Room"_s << false;
    QTest::newRow("part of a name") << "Living"_ba << Id1Escaped << u"Living Room"_s << false;
    // Two empty values are equal, yet nothing written must not name a player whose id and name are
    // not known.
    QTest::newRow("nothing written") << ""_ba
                                     << ""_ba << QString() << false;
    // After trimming, both sides are empty, which again must not count as a match.
    QTest::newRow("blanks written") << "  "_ba << Id1Escaped << u"  "_s << false;
    QTest::newRow("no name given") << "Kitchen"_ba << Id1Escaped << QString() << false;
}

void TestBindings::names()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, id);
    QFETCH(QString, name);
    // Compares the result with the "names" column of the current row.
    QTEST(NamesPlayer(written, id, name), "names");
}

void TestBindings::bind_data()
{
    // When false there is no file and not even its folder, and the "before" column is not used.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QByteArray>("player"); // what the panel's line says then

    // Kept apart from the fe80::9 line so that the IPv6 row below can put another line in that
    // place.
    const QByteArray adminHead = "# Panels of the ground floor\n"
                                 "; written by hand\n"
                                 "192.168.1.20 = Living Room\n"
                                 "\n"
                                 "# the kitchen panel\n"
                                 "192.168.1.21 = Kitchen\n"_ba;
    const QByteArray admin = adminHead + "fe80::9 = Garage\n";
    const QString office = u"Office"_s;
    QTest::newRow("no file yet") << false << QByteArray() << "10.0.0.1"_ba << Id1Escaped << office
                                 << "# player: Office\n10.0.0.1 = " + Id1 + "\n"
                                 << Id1;
    QTest::newRow("a new panel goes at the end")
            << true << admin << "10.0.0.1"_ba << Id1Escaped << office
            << admin + "# player: Office\n10.0.0.1 = " + Id1 + "\n"
            << Id1;
    // The admin's own comment stays; the generated "# player:" line goes between it and the
    // binding.
    QTest::newRow("a known panel's line is replaced in place")
            << true << admin << "192.168.1.21"_ba << Id2Escaped << office
            << "# Panels of the ground floor\n; written by hand\n192.168.1.20 = Living Room\n\n"
               "# the kitchen panel\n# player: Office\n192.168.1.21 = "
                    + Id2 + "\nfe80::9 = Garage\n"
            << Id2;
    // A comment that starts with "# player:" right above the binding counts as generated and gives
    // way to the new one. Otherwise each change of player would add another line.
    QTest::newRow("the name comment is replaced, not stacked")
            << true << "# player: Office\n10.0.0.1 = " + Id1 + "\n10.0.0.2 = B\n"
            << "10.0.0.1"_ba << Id2Escaped << u"Bedroom"_s
            << "# player: Bedroom\n10.0.0.1 = " + Id2 + "\n10.0.0.2 = B\n"
            << Id2;
    // The old comment goes as well, since it would name the wrong player.
    QTest::newRow("without a name, no comment")
            << true << "# player: Office\n10.0.0.1 = " + Id1 + "\n"
            << "10.0.0.1"_ba << Id2Escaped << QString() << "10.0.0.1 = " + Id2 + "\n"
            << Id2;
    // The mapped address finds the plain IPv4 line, which keeps its place as the last line.
    QTest::newRow("mapped peer address")
            << true << "10.0.0.2 = B\n10.0.0.1 = A\n"_ba
            << "::ffff:10.0.0.1"_ba << Id1Escaped << office
            << "10.0.0.2 = B\n# player: Office\n10.0.0.1 = " + Id1 + "\n"
            << Id1;
    // "FE80::0009%eth0" matches the existing line, and the file holds the short form without the
    // scope.
    QTest::newRow("IPv6 panel") << true << admin << "FE80::0009%eth0"_ba << Id1Escaped << office
                                << adminHead + "# player: Office\nfe80::9 = " + Id1 + "\n"
                                << Id1;
    // When an address is listed twice its last line counts, so a change to the first would have no
    // effect.
    QTest::newRow("the last of two lines is the one replaced")
            << true << "10.0.0.1 = A\n10.0.0.1 = B\n"_ba
            << "10.0.0.1"_ba << Id1Escaped << QString() << "10.0.0.1 = A\n10.0.0.1 = " + Id1 + "\n"
            << Id1;
    // The written "Kitchen" already names this player, so nothing is written: the admin's wording
    // stays, and PlayerFor keeps answering with the name instead of the id.
    QTest::newRow("already bound by name: the file stays")
            << true << admin << "192.168.1.21"_ba << Id2Escaped << u"KITCHEN"_s << admin
            << "Kitchen"_ba;
    QTest::newRow("already bound by escaped id: the file stays")
            << true << "10.0.0.1 = " + Id1Escaped + "\n"
            << "10.0.0.1"_ba << Id1Escaped << office << "10.0.0.1 = " + Id1Escaped + "\n"
            << Id1Escaped;
    // Added lines take over the line ends that the file already uses.
    QTest::newRow("CR LF file") << true << "# hand\r\n10.0.0.2 = B\r\n"_ba
                                << "10.0.0.1"_ba << Id1Escaped << office
                                << "# hand\r\n10.0.0.2 = B\r\n# player: Office\r\n10.0.0.1 = " + Id1
                    + "\r\n" << Id1;
    // The missing line end is added first; otherwise the new binding would become part of the
    // player "B".
    QTest::newRow("no line end at the end")
            << true << "10.0.0.2 = B"_ba
            << "10.0.0.1"_ba << Id1Escaped << QString() << "10.0.0.2 = B\n10.0.0.1 = " + Id1 + "\n"
            << Id1;
    // The comment directly behind the mark must still be recognised as a generated one, and the
    // mark itself must remain the first three bytes.
    QTest::newRow("byte-order mark stays")
            << true << "\xEF\xBB\xBF# player: Old\n10.0.0.1 = A\n"_ba
            << "10.0.0.1"_ba << Id1Escaped << office
            << "\xEF\xBB\xBF# player: Office\n10.0.0.1 = " + Id1 + "\n"
            << Id1;
    // Three lines that Load rejects for different reasons: control characters, more than 1000
    // bytes, and no "=". Bind must carry them over unchanged instead of dropping what it does not
    // understand.
    const QByteArray junk = "\x7F"
                            "ELF\0\x01\n10.0.0.9 = "_ba
            + QByteArray(1200, 'x') + "\nnope\n";
    QTest::newRow("bad lines stay byte for byte") << true << junk << "10.0.0.1"_ba << Id1Escaped
                                                  << QString() << junk + "10.0.0.1 = " + Id1 + "\n"
                                                  << Id1;
    // The line feed becomes a blank and the CR at the end disappears, so the whole name stays
    // within the comment. Written as it is, its second half would bind 10.0.0.9.
    QTest::newRow("a line break in the name cannot add a binding")
            << true << QByteArray() << "10.0.0.1"_ba << Id1Escaped
            << u"Kitchen\n10.0.0.9 = Garage\r"_s
            << "# player: Kitchen 10.0.0.9 = Garage\n10.0.0.1 = " + Id1 + "\n"
            << Id1;
    // Unescaped, this id would break into a second line that reads as a binding for 10.0.0.9. It
    // is therefore written escaped, with its raw blanks and "=" turned into %20 and %3D, and
    // PlayerFor returns that same form.
    QTest::newRow("an id that is not one line of text stays escaped")
            << true << QByteArray() << "10.0.0.1"_ba
            << "a%0A10.0.0.9 = b"_ba << QString() << "10.0.0.1 = a%0A10.0.0.9%20%3D%20b\n"_ba
            << "a%0A10.0.0.9%20%3D%20b"_ba;
    // Written plainly as " x ", the id would lose its blanks when the file is loaded again and
    // would no longer match.
    QTest::newRow("an id with blanks around stays escaped")
            << true << QByteArray() << "10.0.0.1"_ba
            << "%20x%20"_ba << QString() << "10.0.0.1 = %20x%20\n"_ba
            << "%20x%20"_ba;
    // "# player: " takes 10 bytes, so 990 letters fill the line to exactly 1000, the longest that
    // Load accepts.
    const QString longName(2000, u'n');
    QTest::newRow("a long name is cut")
            << true << QByteArray() << "10.0.0.1"_ba << Id1Escaped << longName
            << "# player: " + QByteArray(990, 'n') + "\n10.0.0.1 = " + Id1 + "\n"
            << Id1;
}

void TestBindings::bind()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, id);
    QFETCH(QString, name);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, player);

    // A folder that does not exist yet, when there is no file.
    const QString path = exists ? m_path : m_dir->filePath(u"config/morvane/morvane.conf"_s);
    if (exists)
        WriteFile(path, before);
    TBindings bindings(path);
    // An empty text means that the binding was made and saved. There is no Load before it: Bind
    // has to take in the existing lines by itself.
    QCOMPARE(bindings.Bind(address, id, name), QString());
    QCOMPARE(FileText(path), after);
    QCOMPARE(bindings.PlayerFor(address), player);
    // Whatever form was stored must still be recognised as the player that was asked for.
    QVERIFY(NamesPlayer(player, id, name));

    // After a restart, the panel gets its player back.
    TBindings restarted(path);
    // The problems are not checked, as some rows hold bad or doubled lines on purpose.
    restarted.Load();
    QCOMPARE(restarted.PlayerFor(address), player);
}

// Bind must start from the file as it is now. If it wrote out the lines remembered from Load, the
// edit made in between would be lost.
void TestBindings::editsSinceLoadKept()
{
    WriteFile(m_path, "10.0.0.1 = A\n"_ba);
    TBindings bindings(m_path);
    QCOMPARE(bindings.Load(), QStringList());
    // Someone edits the file while the bridge runs.
    WriteFile(m_path, "10.0.0.1 = A\n10.0.0.2 = B\n"_ba);
    QCOMPARE(bindings.Bind("10.0.0.3"_ba, Id1Escaped, QString()), QString());
    // Both the loaded line and the one added afterwards stand, with the new binding behind them.
    QCOMPARE(FileText(m_path), "10.0.0.1 = A\n10.0.0.2 = B\n10.0.0.3 = " + Id1 + "\n");
}

void TestBindings::bindRefused_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QString>("problem");

    QTest::newRow("host name") << "panel.local"_ba << Id1Escaped
                               << u"cannot bind the panel at \"panel.local\": not an IPv4 or IPv6 "
                                  "address"_s;
    QTest::newRow("empty address") << QByteArray() << Id1Escaped
                                   << u"cannot bind the panel at \"\": not an IPv4 or IPv6 "
                                      "address"_s;
    QTest::newRow("empty id") << "10.0.0.1"_ba << QByteArray()
                              << u"cannot bind the panel at 10.0.0.1: the player id is empty or "
                                 "too long"_s;
    QTest::newRow("id too long for a line")
            << "10.0.0.1"_ba << QByteArray(990, 'i')
            << u"cannot bind the panel at 10.0.0.1: the player id is empty or too long"_s;
}

void TestBindings::bindRefused()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, id);
    const QByteArray before = "10.0.0.1 = A\n"_ba;
    WriteFile(m_path, before);
    TBindings bindings(m_path);
    bindings.Load();
    // The name is a valid one, so the refusal can only come from the address or the id of the row.
    QTEST(bindings.Bind(address, id, u"Office"_s), "problem");
    // A refused call leaves the earlier binding in force, in memory as well as in the file.
    QCOMPARE(bindings.PlayerFor("10.0.0.1"_ba), "A"_ba);
    QCOMPARE(FileText(m_path), before);
}

void TestBindings::memoryOnly()
{
    // An empty path means that no file is used. The braces matter: with round brackets this line
    // would declare a function.
    TBindings bindings{ QString() };
    QCOMPARE(bindings.Load(), QStringList());
    QCOMPARE(bindings.Bind("10.0.0.1"_ba, Id1Escaped, u"Office"_s), QString());
    QCOMPARE(bindings.PlayerFor("10.0.0.1"_ba), Id1);
    // With no file to read, a second Load must not wipe out what Bind stored.
    QCOMPARE(bindings.Load(), QStringList());
    QCOMPARE(bindings.PlayerFor("10.0.0.1"_ba), Id1);
    // Nothing may have been created in the test's folder, hidden files aside.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestBindings::pathIsNotAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem"); // after the path

    QTest::newRow("folder") << u"folder"_s << u": is a folder, not a bindings file"_s;
    // Reading a pipe would wait for a writer for ever; writing would replace it.
    QTest::newRow("pipe") << u"pipe"_s << u": is not a regular file"_s;
}

void TestBindings::pathIsNotAFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    if (kind == u"folder"_s)
        QVERIFY(QDir().mkpath(m_path));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(m_path).constData(), 0600), 0);

    TBindings bindings(m_path);
    QCOMPARE(bindings.Load(), QStringList{ m_path + problem });
    // Saving fails, but the binding is still made, and the returned text says how long it lasts.
    QCOMPARE(bindings.Bind("10.0.0.1"_ba, Id1Escaped, u"Office"_s),
            m_path + problem + u"; the binding holds until Morvane stops"_s);
    QCOMPARE(bindings.PlayerFor("10.0.0.1"_ba), Id1);
    const QFileInfo info(m_path);
    // The folder or pipe must still be there: saving by putting a new file in its place would have
    // removed the pipe.
    QCOMPARE(info.isDir(), kind == u"folder"_s);
    QVERIFY(!info.isFile());
}

void TestBindings::unreadableFile()
{
    const QByteArray text = "10.0.0.1 = A\n"_ba;
    WriteFile(m_path, text);
    // The owner may write but not read. A program that only tried to write would succeed and
    // replace lines it never saw.
    QVERIFY(QFile::setPermissions(m_path, QFileDevice::WriteOwner));
    QFile probe(m_path);
    // Opening is the real test: for root it succeeds despite the mode, and the case then shows
    // nothing.
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("this user reads files whatever their mode says (root)");

    TBindings bindings(m_path);
    const QStringList problems = bindings.Load();
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().startsWith(m_path + u": cannot be read: "_s),
            qPrintable(problems.first()));
    // A file that cannot be read is not written over: its lines would be lost.
    const QString problem = bindings.Bind("10.0.0.2"_ba, Id1Escaped, QString());
    QVERIFY2(problem.startsWith(m_path + u": cannot be read: "_s), qPrintable(problem));
    // The binding holds in memory even though the file was left alone.
    QCOMPARE(bindings.PlayerFor("10.0.0.2"_ba), Id1);
    // Reading has to be allowed again before the contents can be compared.
    QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(FileText(m_path), text);
}

void TestBindings::unwritableFolder()
{
    const QString folder = m_dir->filePath(u"locked"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + u"/morvane.conf"_s;
    WriteFile(path, "10.0.0.1 = A\n"_ba);
    // Without the write permission files in the folder can be opened, but none can be created,
    // renamed or removed.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const bool writable = CanWriteIn(folder);
    if (writable) {
        // Restored before the skip, which leaves the function at once; the temporary folder could
        // not be cleaned up otherwise.
        QFile::setPermissions(
                folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QSKIP("this user writes in folders whatever their mode says (root)");
    }

    TBindings bindings(path);
    QCOMPARE(bindings.Load(), QStringList());
    const QString problem = bindings.Bind("10.0.0.2"_ba, Id1Escaped, u"Office"_s);
    // Restored before the checks for the same reason: a failing macro returns from the test right
    // away.
    QVERIFY(QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY2(problem.startsWith(path + u": cannot be written: "_s), qPrintable(problem));
    QVERIFY2(problem.endsWith(u"; the binding holds until Morvane stops"_s), qPrintable(problem));
    QCOMPARE(bindings.PlayerFor("10.0.0.2"_ba), Id1);
    // The line already in the file counts as before; a failed save loses neither the old binding
    // nor the new one.
    QCOMPARE(bindings.PlayerFor("10.0.0.1"_ba), "A"_ba);
    QCOMPARE(FileText(path), "10.0.0.1 = A\n"_ba);
    // Hidden entries are listed too, so a temporary file left over from the failed save would be
    // noticed.
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList{ u"morvane.conf"_s });
}

void TestBindings::readOnlyFile()
{
    // The folder is writable, so a new file could be put in the old one's place.
    WriteFile(m_path, "10.0.0.1 = A\n"_ba);
    QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner));
    QFile probe(m_path);
    // Append keeps the file's contents if the open succeeds; WriteOnly alone would empty it.
    if (probe.open(QIODevice::WriteOnly | QIODevice::Append))
        QSKIP("this user writes files whatever their mode says (root)");

    TBindings bindings(m_path);
    // A read-only file is taken as a wish to keep it as it is, so Bind reports a failure although
    // replacing the file would work.
    const QString problem = bindings.Bind("10.0.0.2"_ba, Id1Escaped, u"Office"_s);
    QVERIFY2(problem.startsWith(m_path + u": cannot be written: "_s), qPrintable(problem));
    QCOMPARE(bindings.PlayerFor("10.0.0.2"_ba), Id1);
    QCOMPARE(FileText(m_path), "10.0.0.1 = A\n"_ba);
}

void TestBindings::defaultPath_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QString>("path");

    QTest::newRow("XDG_CONFIG_HOME") << QStringList{ u"XDG_CONFIG_HOME=/srv/cfg"_s,
        u"HOME=/home/ann"_s } << u"/srv/cfg/morvane/morvane.conf"_s;
    // The slash at the end must not be doubled in the result.
    QTest::newRow("XDG_CONFIG_HOME with a slash at the end")
            << QStringList{ u"XDG_CONFIG_HOME=/srv/cfg/"_s } << u"/srv/cfg/morvane/morvane.conf"_s;
    QTest::newRow("HOME") << QStringList{ u"HOME=/home/ann"_s }
                          << u"/home/ann/.config/morvane/morvane.conf"_s;
    // Set but empty counts as not set, so HOME decides.
    QTest::newRow("XDG_CONFIG_HOME empty") << QStringList{ u"XDG_CONFIG_HOME="_s,
        u"HOME=/home/ann"_s } << u"/home/ann/.config/morvane/morvane.conf"_s;
    // A relative folder would depend on where the program was started, so it is passed over and
    // HOME is used.
    QTest::newRow("XDG_CONFIG_HOME relative is ignored") << QStringList{ u"XDG_CONFIG_HOME=cfg"_s,
        u"HOME=/home/ann"_s } << u"/home/ann/.config/morvane/morvane.conf"_s;
    // With no usable folder the path is empty, which for TBindings means keeping bindings in
    // memory only.
    QTest::newRow("neither") << QStringList{} << QString();
    QTest::newRow("HOME relative") << QStringList{ u"HOME=ann"_s } << QString();
}

void TestBindings::defaultPath()
{
    QFETCH(QStringList, environment);
    // Starts empty, so the variables of the user who runs the tests have no influence. Each entry
    // is split at its first "=": "XDG_CONFIG_HOME=" inserts the variable with an empty value.
    QProcessEnvironment env;
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    QTEST(TBindings::DefaultPath(env), "path");
}

// Runs the slots without a graphical application, so no display is needed. The .moc file is
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestBindings)
#include "tst_bindings.moc"
