// Finding the music server by its UDP discovery: the request, the reading of
// recorded and broken answers, the log lines, and whole searches against a
// fake responder on loopback.
#include <memory>

#include <sys/socket.h>

#include <QFile>
#include <QNetworkDatagram>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include "slimlink/ServerFinder.h"
#include "support/Paths.h"

using namespace Qt::StringLiterals;

namespace {

// Reads one recorded answer: "E2" becomes the file 18-server-discovery.E2.recv.bin among the
// fixtures. A file that cannot be opened ends the run with qFatal instead of giving an empty
// array, because an empty recording is a case of its own: "H" is expected to read as "empty
// answer", and a lost fixture must not look like it.
QByteArray Recorded(const char *exchange)
{
    QFile file(SourceDir() + u"/tests/fixtures/server-transcripts/18-server-discovery."_s
            + QLatin1StringView(exchange) + u".recv.bin"_s);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture missing: %s", qPrintable(file.fileName()));
    return file.readAll();
}

// Builds one field: the tag, one length byte, the value. Field("CLIP", "9091") gives nine bytes,
// with 4 as the fifth. The length must fit in one byte, so a value may have at most 255 bytes;
// with 256 the length would wrap to 0 and the value would be read as further tags.
QByteArray Field(const QByteArray &tag, const QByteArray &value)
{
    return tag + char(value.size()) + value;
}

// The TLV fields of a request or answer after its first byte; empty on a
// malformed one.
QList<QPair<QByteArray, QByteArray>> Fields(const QByteArray &datagram)
{
    QList<QPair<QByteArray, QByteArray>> fields;
    // The walk starts behind the first byte, the 'e' of a request or the 'E' of an answer, which
    // is not checked here.
    qsizetype pos = 1;
    // Five bytes are the smallest field: four of tag and one of length, with an empty value. For
    // "eNAME\0VERS\0", 11 bytes long, pos goes 1, 6, 11 and the walk ends exactly at the end.
    while (pos + 5 <= datagram.size()) {
        // Read as unsigned, since char may be signed: a length byte of 0xff must give 255, not -1,
        // which would also move pos on by too little.
        const int length = static_cast<unsigned char>(datagram.at(pos + 4));
        if (pos + 5 + length > datagram.size())
            return {};
        fields.append({ datagram.mid(pos, 4), datagram.mid(pos + 5, length) });
        pos += 5 + length;
    }
    // One to four bytes left over are the start of a cut field, and then the fields read before it
    // are dropped too. A datagram of one byte ends at pos 1 and also gives an empty list, so the
    // result alone does not tell "no fields" from "malformed"; the request test therefore compares
    // the count.
    return pos == datagram.size() ? fields : QList<QPair<QByteArray, QByteArray>>{};
}

// What the server's code answers a TLV request: 'E', then in request order one
// field per known tag that has a value, cut to 255 bytes.
QByteArray ServerAnswer(const QByteArray &request, const QMap<QByteArray, QByteArray> &values)
{
    // The tags that may be answered. A tag outside this list leaves no trace in the answer, even
    // when the values given hold it.
    static const QList<QByteArray> known{ "NAME"_ba, "IPAD"_ba, "JSON"_ba, "VERS"_ba, "UUID"_ba,
        "CLIA"_ba, "CLIP"_ba };
    QByteArray answer = "E"_ba;
    const auto fields = Fields(request);
    for (const auto &field : fields) {
        // Cut before the field is built, so that the size fits the single length byte. A tag
        // without a value gives an empty array here and is left out below.
        const QByteArray value = values.value(field.first).left(255);
        if (known.contains(field.first) && !value.isEmpty())
            answer += Field(field.first, value);
    }
    return answer;
}

QByteArray Describe(const TFoundServer &server)
{
    return server.Address.toString().toLatin1() + ' ' + QByteArray::number(server.CliPort) + ' '
            + server.Name + ' ' + server.Version;
}

// One datagram the fake sends back for each request.
struct TReply
{
    int From = 0; // 0: the socket the request came to (127.0.0.1), 1: a second server (127.0.0.2)
    QByteArray Bytes; // sent as they are, unless Values is given
    // An empty map means "send Bytes", so an answer built from no values at all cannot be asked
    // for; such a case gives its bytes directly.
    QMap<QByteArray, QByteArray> Values; // answer built from the request by the server's rules
    int DelayMs = 0; // sent this long after the request came
};

// A reply with fixed bytes. The braces fill TReply by position, so the order of its fields must
// stay From, Bytes, Values, DelayMs.
TReply Bytes(int from, const QByteArray &bytes, int delayMs = 0)
{
    return { from, bytes, {}, delayMs };
}

// A reply worked out when the request comes, so it holds just the tags that were asked for. It
// goes out without delay; a row that needs a late one builds its bytes beforehand and uses Bytes
// with a delay.
TReply Built(int from, const QMap<QByteArray, QByteArray> &values)
{
    return { from, {}, values, 0 };
}

// A music server's discovery socket on 127.0.0.1 (and a second server on
// 127.0.0.2 that answers through it): records each request and answers it
// with the replies set.
class TFakeResponder : public QObject
{
public:
    TFakeResponder()
    {
        // Both sockets are children of the fake and go when it goes.
        m_sockets[0] = new QUdpSocket(this);
        m_sockets[1] = new QUdpSocket(this);
        // Port 0 lets the system choose a free port, so test programs can run side by side. The
        // second address must be usable on loopback as well; where it is not, the bind fails,
        // IsBound gives false and init stops the test.
        m_bound = m_sockets[0]->bind(QHostAddress(u"127.0.0.1"_s), 0)
                && m_sockets[1]->bind(QHostAddress(u"127.0.0.2"_s), 0);
        connect(m_sockets[0], &QIODevice::readyRead, this, &TFakeResponder::Read);
    }

    bool IsBound() const { return m_bound; }
    quint16 Port() const { return m_sockets[0]->localPort(); }
    // Sends bytes from one of the servers to the asker.
    void Send(int from, const QByteArray &bytes, const QHostAddress &to, quint16 port)
    {
        m_sockets[from]->writeDatagram(bytes, to, port);
    }

    // Looked up when a request arrives, so a test may set it before a search and change it between
    // two searches.
    QList<TReply> Replies;
    // Grows for as long as the fake lives; the tests count the searches that really sent something
    // by its size, and take the asker's port from its entries.
    QList<QNetworkDatagram> Requests;

private:
    void Read()
    {
        // Takes everything that waits, because readyRead may come once for several datagrams and
        // is not repeated for those left unread.
        while (m_sockets[0]->hasPendingDatagrams()) {
            const QNetworkDatagram request = m_sockets[0]->receiveDatagram();
            Requests.append(request);
            for (const TReply &reply : std::as_const(Replies)) {
                const QByteArray bytes = reply.Values.isEmpty()
                        ? reply.Bytes
                        : ServerAnswer(request.data(), reply.Values);
                const QHostAddress to = request.senderAddress();
                const quint16 port = quint16(request.senderPort());
                // Replies without delay leave at once and so keep the order of the list, which the
                // "arrival order" row relies on. A delayed one is sent from a timer; it captures
                // copies, since the loop's variables are gone by then, and it has the fake as
                // context, so it does not fire once the fake is deleted.
                if (reply.DelayMs == 0)
                    Send(reply.From, bytes, to, port);
                else
                    QTimer::singleShot(reply.DelayMs, this, [this, reply, bytes, to, port] {
                        Send(reply.From, bytes, to, port);
                    });
            }
        }
    }

    QUdpSocket *m_sockets[2];
    bool m_bound = false;
};

const QMap<QByteArray, QByteArray> Lab{ { "NAME"_ba, "lab"_ba }, { "VERS"_ba, "8.5.2"_ba },
    { "CLIP"_ba, "9091"_ba }, { "JSON"_ba, "9000"_ba }, { "IPAD"_ba, "10.9.9.9"_ba } };

} // namespace

Q_DECLARE_METATYPE(TReply)
Q_DECLARE_METATYPE(TFoundServer)

class TestServerFinder : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test function and, for those with data, before each row, so no row sees the
    // finder, the fake or the results of another. cleanup runs after each in the same way.
    void init();
    void cleanup();
    void request();
    void parseAnswer_data();
    void parseAnswer();
    void webPort_data();
    void webPort();
    void logLines_data();
    void logLines();
    void defaults();
    void find_data();
    void find();
    void findWhileRunningIsIgnored();
    void freshSocketEachSearch();
    void nextSearchFromTheHandler();
    void sendFailureIsAProblemLine_data();
    void sendFailureIsAProblemLine();
    void deletedWhileFinding();
    void nothingListens();
    void broadcastReachesEachServerOnce();

private:
    // Starts a search at the fake and waits for its result.
    TFindResult FindOnce();

    std::unique_ptr<TFakeResponder> m_fake;
    std::unique_ptr<TServerFinder> m_finder;
    QList<TFindResult> m_results;
};

void TestServerFinder::init()
{
    m_fake = std::make_unique<TFakeResponder>();
    // A failed check here makes Qt Test skip the test function itself, so the tests need not ask
    // again whether the fake has its port.
    QVERIFY(m_fake->IsBound());
    m_finder = std::make_unique<TServerFinder>();
    m_finder->SetTarget(QHostAddress(QHostAddress::LocalHost), m_fake->Port());
    // Long enough for the 50 ms reply of find_data to come within the wait, short enough that the
    // many rows that wait for the end of a search stay quick.
    m_finder->SetWaitMs(200);
    m_results.clear();
    connect(m_finder.get(), &TServerFinder::Finished, this, [this](const TFindResult &result) {
        m_results.append(result);
    });
}

void TestServerFinder::cleanup()
{
    // The finder goes first, so no search is left running towards a fake that is already gone.
    m_finder.reset();
    m_fake.reset();
}

TFindResult TestServerFinder::FindOnce()
{
    // Counted from the present size, not from zero, so that one test can call this several times.
    const qsizetype before = m_results.size();
    m_finder->Find();
    // On a timeout QTRY_COMPARE does a plain return, which does not compile in a function that
    // returns a value; the lambda gives it a void one to leave. The test is marked as failed then,
    // and the line below hands back an empty result instead of an old one.
    [&] {
        QTRY_COMPARE(m_results.size(), before + 1);
    }();
    return m_results.size() > before ? m_results.last() : TFindResult{};
}

void TestServerFinder::request()
{
    const QByteArray request = TServerFinder::Request();
    // The _ba literal keeps its inner NUL bytes, which are the zero lengths of the five fields; a
    // plain C string would end at the first. Five fields of five bytes and the 'e' make 26 bytes.
    QCOMPARE(request, "eNAME\0VERS\0CLIA\0CLIP\0JSON\0"_ba);
    // A well-formed TLV request: every tag asked with an empty value, the MAC
    // of a player (JVID) not sent.
    const auto fields = Fields(request);
    QCOMPARE(fields.size(), 5);
    for (const auto &field : fields) {
        QVERIFY(field.second.isEmpty());
        QVERIFY(field.first != "JVID"_ba);
    }
}

void TestServerFinder::parseAnswer_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("fromThisMachine");
    QTest::addColumn<QByteArray>("problem"); // empty: a server is found
    QTest::addColumn<QByteArray>("server"); // address, port, name, version

    // E1 has no CLIP field, E2 ends with one, and E3 holds CLIA and CLIP alone; the rows below cut
    // and extend them on the strength of that.
    const QByteArray e1 = Recorded("E1"), e2 = Recorded("E2"), e3 = Recorded("E3");
    const QString lan = u"192.168.1.20"_s;
    const QByteArray clip = "ECLIP"_ba;

    // Recorded answers.
    QTest::newRow("E1: no CLIP gives 9090; IPAD, UUID unused")
            << e1 << lan << false << QByteArray() << "192.168.1.20 9090 vm 7.9.0"_ba;
    QTest::newRow("E2: CLIP") << e2 << u"127.0.0.1"_s << false << QByteArray()
                              << "127.0.0.1 9090 vm 7.9.0"_ba;
    QTest::newRow("E2 from a LAN address: IPAD 127.0.0.1 is the web server's")
            << e2 << lan << false << QByteArray() << "192.168.1.20 9090 vm 7.9.0"_ba;
    QTest::newRow("E3: CLIA and CLIP only")
            << e3 << u"127.0.0.1"_s << false << QByteArray() << "127.0.0.1 9090  "_ba;
    // The same bytes as in the row before. What differs is that the sender is this very machine,
    // so the loopback address in CLIA is the one to connect to, not the LAN address the datagram
    // came from.
    QTest::newRow("E3 from this machine's LAN address: its CLI listens on loopback")
            << e3 << u"192.168.1.5"_s << true << QByteArray() << "127.0.0.1 9090  "_ba;
    QTest::newRow("E3 from another machine: its loopback is not ours")
            << e3 << lan << false << QByteArray() << "192.168.1.20 9090  "_ba;
    QTest::newRow("IPv4-mapped sender") << e2 << u"::ffff:192.168.1.20"_s << false << QByteArray()
                                        << "192.168.1.20 9090 vm 7.9.0"_ba;

    // Where the command-line interface listens.
    const QByteArray port9091 = Field("CLIP"_ba, "9091"_ba);
    QTest::newRow("CLIA: another address of the server")
            << "E"_ba + Field("CLIA"_ba, "10.0.0.5"_ba) + port9091 << lan << false << QByteArray()
            << "10.0.0.5 9091  "_ba;
    // Values of CLIA that do not name one IPv4 host: the unset, broadcast and multicast addresses,
    // broken or overlong text, a part above 255, a leading zero, IPv6, nothing. The sender's
    // address is used instead, while port 9091 from the same answer still counts.
    for (const char *clia : { "0.0.0.0", "255.255.255.255", "224.0.0.1", "abc", "1.2.3",
                 "1.2.3.4.5", "256.1.1.1", "010.0.0.1", "1.2.3.-4", "::1", "" }) {
        QTest::addRow("CLIA %s: the sender", clia)
                << "E"_ba + Field("CLIA"_ba, QByteArray(clia)) + port9091 << lan << false
                << QByteArray() << "192.168.1.20 9091  "_ba;
    }

    // Other good forms.
    QTest::newRow("'E' alone") << "E"_ba << lan << false << QByteArray()
                               << "192.168.1.20 9090  "_ba;
    QTest::newRow("unknown tags skipped")
            << "E"_ba + Field("XXXX"_ba, "9999"_ba) + Field("NAME"_ba, "a b"_ba)
                    + Field("\0\0\0\0"_ba, ""_ba) + port9091
            << lan << false << QByteArray() << "192.168.1.20 9091 a b "_ba;
    // The longest value a field can have. Its length byte is 0xff, so this row fails if the parser
    // reads the length as a signed char.
    QTest::newRow("name of 255 bytes")
            << "E"_ba + Field("NAME"_ba, QByteArray(255, 'n')) << lan << false << QByteArray()
            << "192.168.1.20 9090 "_ba + QByteArray(255, 'n') + ' ';
    // The ends of the valid range, and leading zeros, which neither make the number octal nor
    // count as too many digits: "0000009091" is 9091.
    for (const char *port : { "1", "65535", "09090", "0000009091" }) {
        QTest::addRow("CLIP %s", port)
                << "E"_ba + Field("CLIP"_ba, QByteArray(port)) << lan << false << QByteArray()
                << "192.168.1.20 "_ba + QByteArray::number(QByteArray(port).toUInt()) + "  "_ba;
    }

    // Answers that are not used.
    QTest::newRow("H: empty") << Recorded("H") << lan << false << "empty answer"_ba << QByteArray();
    QTest::newRow("D18: the older form")
            << Recorded("D18") << lan << false << "not an answer to the discovery request"_ba
            << QByteArray();
    // A request starts with a small 'e', an answer with a capital 'E'. The finder must not take a
    // request, its own or another program's, for a server.
    QTest::newRow("a request") << TServerFinder::Request() << lan << false
                               << "not an answer to the discovery request"_ba << QByteArray();
    QTest::newRow("cut in a tag") << e2.left(3) << lan << false
                                  << "cut off in the middle of a field"_ba << QByteArray();
    // 'E' and a whole tag but no length byte: the field counts as cut in the middle, without its
    // name. With one byte more, in the next row, the length is known and the message can name
    // IPAD.
    QTest::newRow("cut after a tag")
            << e2.left(5) << lan << false << "cut off in the middle of a field"_ba << QByteArray();
    QTest::newRow("cut after a length")
            << e2.left(6) << lan << false << "cut off in the IPAD field"_ba << QByteArray();
    QTest::newRow("cut in the last value")
            << e2.chopped(1) << lan << false << "cut off in the CLIP field"_ba << QByteArray();
    // The length says 255 and two bytes follow.
    QTest::newRow("length beyond the end") << "ENAME\xff"_ba + "vm"_ba << lan << false
                                           << "cut off in the NAME field"_ba << QByteArray();
    QTest::newRow("cut in a tag of control bytes")
            << "E\x01\x02\r\n\x10xy"_ba << lan << false << "cut off in the ???? field"_ba
            << QByteArray();
    // Only plain digits make a port: no sign, no blanks around or inside, no hexadecimal, no line
    // end. The field is added to E1, which has no CLIP of its own. In the expected text the
    // newline is a '?', in the row's name it is written as \n.
    for (const char *port :
            { "", "abc", "+9090", " 9090", "9090 ", "90 90", "-1", "0x10", "9090\n" }) {
        QTest::addRow(
                "CLIP '%s' is not a number", QByteArray(port).replace('\n', "\\n").constData())
                << e1 + Field("CLIP"_ba, QByteArray(port)) << lan << false
                << "command-line port \""_ba + QByteArray(port).replace('\n', '?')
                        + "\" is not a number"_ba
                << QByteArray();
    }
    QTest::newRow("CLIP with a NUL")
            << e1 + Field("CLIP"_ba, "90\0"_ba) << lan << false
            << "command-line port \"90?\" is not a number"_ba << QByteArray();
    // Forty characters are shown as the first sixteen and "...", so that an answer cannot blow up
    // the log line.
    QTest::newRow("CLIP, long and not a number")
            << "E"_ba + Field("CLIP"_ba, QByteArray(40, 'x')) << lan << false
            << "command-line port \"xxxxxxxxxxxxxxxx...\" is not a number"_ba << QByteArray();
    // Numbers that would come out as valid or as zero if they wrapped: 65536 is 0 in 16 bits,
    // 4294967296 is 0 in 32 bits and 18446744073709551617 is 1 in 64 bits. The last has 20 digits
    // and is shown as its first 16 and "...".
    for (const char *port :
            { "0", "00000", "65536", "99999", "4294967296", "18446744073709551617" }) {
        // Taking nine bytes off E2 removes its CLIP field: four of tag, one of length, four
        // digits. The field under test then stands in its place.
        QTest::addRow("CLIP %s is out of range", port)
                << e2.left(e2.size() - 9) + Field("CLIP"_ba, QByteArray(port)) << lan << false
                << "command-line port "_ba + QByteArray(port).left(16)
                        + (qstrlen(port) > 16 ? "..."_ba : ""_ba) + " is out of range"_ba
                << QByteArray();
    }
    // A second CLIP is looked at too, and a bad one spoils the whole answer instead of leaving the
    // good 9091 in force.
    QTest::newRow("a bad CLIP after a good one")
            << "E"_ba + port9091 + Field("CLIP"_ba, "0"_ba) << lan << false
            << "command-line port 0 is out of range"_ba << QByteArray();
}

void TestServerFinder::parseAnswer()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, sender);
    QFETCH(bool, fromThisMachine);
    QFETCH(QByteArray, problem);
    QFETCH(QByteArray, server);

    const TDiscoveryAnswer answer =
            TServerFinder::ParseAnswer(datagram, QHostAddress(sender), fromThisMachine);
    // The answer holds either a server or the text of a problem, so one of the two pointers is
    // null. The line after next reads *text whenever found is null and so relies on there being no
    // third alternative.
    const auto *found = std::get_if<TFoundServer>(&answer);
    const auto *text = std::get_if<QByteArray>(&answer);
    const QByteArray got = found ? Describe(*found) : "problem: "_ba + *text;
    if (problem.isEmpty()) {
        QVERIFY2(found, got.constData());
        // Compared apart from the text, so that an IPv4-mapped IPv6 sender really has become an
        // IPv4 address.
        QCOMPARE(found->Address.protocol(), QAbstractSocket::IPv4Protocol);
        QCOMPARE(got, server);
    } else {
        QVERIFY2(text, got.constData());
        QCOMPARE(*text, problem);
    }
}

void TestServerFinder::webPort_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("webPort");

    // Recorded: the server's web port is 9000, and it says so.
    QTest::newRow("E1") << Recorded("E1") << 9000;
    QTest::newRow("E2") << Recorded("E2") << 9000;
    // E3 answers a request without the JSON tag, so there is nothing to read and the default
    // stays.
    QTest::newRow("E3: not asked for") << Recorded("E3") << 9000;
    QTest::newRow("another port") << "E"_ba + Field("JSON"_ba, "9002"_ba) << 9002;
    QTest::newRow("with the other fields") << "E"_ba + Field("NAME"_ba, "lab"_ba)
                    + Field("CLIP"_ba, "9091"_ba) + Field("JSON"_ba, "8080"_ba)
                                           << 8080;
    QTest::newRow("leading zeros") << "E"_ba + Field("JSON"_ba, "09000"_ba) << 9000;
    QTest::newRow("highest") << "E"_ba + Field("JSON"_ba, "65535"_ba) << 65535;
    // Only the pictures depend on it: one that does not read leaves 9000,
    // and the server is still found.
    for (const char *port : { "", "0", "65536", "99999999999", "abc", "+9002", " 9002", "9002\n" })
        QTest::addRow("'%s' leaves 9000", QByteArray(port).replace('\n', "\\n").constData())
                << "E"_ba + Field("JSON"_ba, QByteArray(port)) << 9000;
}

// The web port, where the cover pictures are, comes from the JSON tag.
void TestServerFinder::webPort()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, webPort);
    const TDiscoveryAnswer answer =
            TServerFinder::ParseAnswer(datagram, QHostAddress(u"192.168.1.20"_s));
    const auto *found = std::get_if<TFoundServer>(&answer);
    // Stops the test before found is used below; with a bad JSON value the answer must still be a
    // server and not a problem.
    QVERIFY(found);
    QCOMPARE(int(found->WebPort), webPort);
}

void TestServerFinder::logLines_data()
{
    QTest::addColumn<QList<TFoundServer>>("servers");
    QTest::addColumn<QList<QByteArray>>("problems");
    QTest::addColumn<QList<QByteArray>>("lines");

    const TFoundServer vm{ QHostAddress(u"192.168.1.20"_s), 9090, "vm"_ba, "7.9.0"_ba };
    const TFoundServer lab{ QHostAddress(u"192.168.1.21"_s), 9091, "lab"_ba, {} };
    const TFoundServer unnamed{ QHostAddress(u"10.0.0.5"_s), 9090, {}, {} };
    const TFoundServer odd{ QHostAddress(u"10.0.0.6"_s), 9090, "a\r\nb\x7f\tc"_ba, {} };
    const QByteArray ignored =
            TServerFinder::IgnoredLine(QHostAddress(u"10.0.0.7"_s), "empty answer"_ba);
    // Checks the wording of the line once here, since the rows below use it as both input and
    // expected output and would pass with any wording.
    QCOMPARE(ignored, "Ignored a discovery answer from 10.0.0.7: empty answer"_ba);

    QTest::newRow("none") << QList<TFoundServer>() << QList<QByteArray>()
                          << QList<QByteArray>{
                                 "No music server answered on the local network"_ba
                             };
    QTest::newRow("only bad answers")
            << QList<TFoundServer>() << QList<QByteArray>{ ignored }
            << QList<QByteArray>{ ignored, "No music server answered on the local network"_ba };
    QTest::newRow("one")
            << QList<TFoundServer>{ vm } << QList<QByteArray>()
            << QList<QByteArray>{
                   "Found the music server vm at 192.168.1.20 (command-line port 9090)"_ba
               };
    // The order of the lines: problems first, then the first server of the list as the one found,
    // then all that answered in the order they came. With a single server the last line is left
    // out, as the row above shows.
    QTest::newRow("two, and a bad answer")
            << QList<TFoundServer>{ lab, vm } << QList<QByteArray>{ ignored }
            << QList<QByteArray>{ ignored,
                   "Found the music server lab at 192.168.1.21 (command-line port 9091)"_ba,
                   "Music servers that answered: lab at 192.168.1.21 (command-line port 9091), "
                   "vm at 192.168.1.20 (command-line port 9090)"_ba };
    QTest::newRow("no name") << QList<TFoundServer>{ unnamed } << QList<QByteArray>()
                             << QList<QByteArray>{
                                    "Found the music server at 10.0.0.5 (command-line port 9090)"_ba
                                };
    QTest::newRow("control bytes in the name stay on one line")
            << QList<TFoundServer>{ odd, unnamed } << QList<QByteArray>()
            << QList<QByteArray>{
                   "Found the music server a??b??c at 10.0.0.6 (command-line port 9090)"_ba,
                   "Music servers that answered: a??b??c at 10.0.0.6 (command-line port 9090), "
                   "at 10.0.0.5 (command-line port 9090)"_ba
               };
}

void TestServerFinder::logLines()
{
    QFETCH(QList<TFoundServer>, servers);
    QFETCH(QList<QByteArray>, problems);
    QFETCH(QList<QByteArray>, lines);
    // The braces fill a TFindResult by position, servers before problems.
    QCOMPARE(TServerFinder::LogLines({ servers, problems }), lines);
}

void TestServerFinder::defaults()
{
    TServerFinder finder;
    QCOMPARE(TServerFinder::DiscoveryPort, quint16(3483));
    QCOMPARE(finder.WaitMs(), 1500);
    QCOMPARE(finder.TargetPort(), quint16(3483));
    QVERIFY(!finder.IsFinding());
    // Looked up by its object name, so renaming the timer in the finder breaks this test.
    auto *timer = finder.findChild<QTimer *>(u"FinderWaitTimer"_s);
    QVERIFY(timer);
    QVERIFY(timer->isSingleShot());
    QVERIFY(!timer->isActive());

    // 255.255.255.255 first, then the broadcast address of each interface
    // that is up, each once, never a loopback one.
    const QList<QHostAddress> targets = finder.Targets();
    QVERIFY(!targets.isEmpty());
    QCOMPARE(targets.first(), QHostAddress(QHostAddress::Broadcast));
    for (const QHostAddress &target : targets) {
        QCOMPARE(target.protocol(), QAbstractSocket::IPv4Protocol);
        QVERIFY(!target.isLoopback());
        QCOMPARE(targets.count(target), 1);
    }

    finder.SetTarget(QHostAddress(u"127.0.0.1"_s), 4000);
    // A set target replaces the whole list of broadcast addresses, which is what keeps the other
    // tests on loopback.
    QCOMPARE(finder.Targets(), QList<QHostAddress>{ QHostAddress(u"127.0.0.1"_s) });
    QCOMPARE(finder.TargetPort(), quint16(4000));
    finder.SetWaitMs(200);
    QCOMPARE(finder.WaitMs(), 200);
}

void TestServerFinder::find_data()
{
    QTest::addColumn<QList<TReply>>("replies");
    QTest::addColumn<QList<QByteArray>>("servers");
    QTest::addColumn<QList<QByteArray>>("problems");

    const QByteArray e2 = Recorded("E2");
    const QByteArray vm = "127.0.0.1 9090 vm 7.9.0"_ba;
    const QByteArray lab = "127.0.0.2 9091 lab 8.5.2"_ba;
    const QByteArray fromSecond = "Ignored a discovery answer from 127.0.0.2: "_ba;

    QTest::newRow("silence") << QList<TReply>() << QList<QByteArray>() << QList<QByteArray>();
    QTest::newRow("recorded answer")
            << QList<TReply>{ Bytes(0, e2) } << QList<QByteArray>{ vm } << QList<QByteArray>();
    // Built from the request as the server does: only what is asked is told.
    QTest::newRow("answer to our request, another port")
            << QList<TReply>{ Built(1, Lab) } << QList<QByteArray>{ lab } << QList<QByteArray>();
    QTest::newRow("two servers in arrival order")
            << QList<TReply>{ Built(1, Lab), Bytes(0, e2) } << QList<QByteArray>{ lab, vm }
            << QList<QByteArray>();
    // The second reply comes 50 ms after the request, inside the wait of 200 ms set in init. Its
    // bytes are built here because a reply from Built has no delay.
    QTest::newRow("a later answer within the wait") << QList<TReply>{
        Bytes(0, e2), Bytes(1, ServerAnswer(TServerFinder::Request(), Lab), 50)
    } << QList<QByteArray>{ vm, lab } << QList<QByteArray>();
    QTest::newRow("the same server twice is listed once") << QList<TReply>{ Bytes(0, e2),
        Bytes(0, e2) } << QList<QByteArray>{ vm } << QList<QByteArray>();
    QTest::newRow("truncated answer beside a good one")
            << QList<TReply>{ Bytes(1, e2.chopped(2)), Bytes(0, e2) } << QList<QByteArray>{ vm }
            << QList<QByteArray>{ fromSecond + "cut off in the CLIP field"_ba };
    QTest::newRow("port 0 is not used")
            << QList<TReply>{ Built(1, { { "NAME"_ba, "lab"_ba }, { "CLIP"_ba, "0"_ba } }) }
            << QList<QByteArray>()
            << QList<QByteArray>{ fromSecond + "command-line port 0 is out of range"_ba };
    QTest::newRow("a bad answer does not hide a good one from the same address")
            << QList<TReply>{ Bytes(0, "e"_ba), Bytes(0, e2) } << QList<QByteArray>{ vm }
            << QList<QByteArray>{
                   "Ignored a discovery answer from 127.0.0.1: not an answer to the discovery request"_ba
               };
    // A lone "E" is a valid answer without name or version. It settles the address, so the fuller
    // answer that follows does not fill in "vm 7.9.0".
    QTest::newRow("the first answer from an address counts")
            << QList<TReply>{ Bytes(0, "E"_ba), Bytes(0, e2) }
            << QList<QByteArray>{ "127.0.0.1 9090  "_ba } << QList<QByteArray>();

    // Five bad ports more than there are lines to show, each sent twice. A repeat of a shown line
    // is dropped silently; beyond the limit nothing is remembered, so five ports sent twice count
    // as ten. The good answer at the end must still be found.
    QList<TReply> flood;
    QList<QByteArray> floodLines;
    for (int i = 1; i <= TServerFinder::MaxProblemLines + 5; ++i) {
        const QByteArray port = "p"_ba + QByteArray::number(i);
        flood.append(Bytes(1, "E"_ba + Field("CLIP"_ba, port)));
        // The same again: no second line for a shown one, counted beyond them.
        flood.append(Bytes(1, "E"_ba + Field("CLIP"_ba, port)));
        if (i <= TServerFinder::MaxProblemLines)
            floodLines.append(
                    fromSecond + "command-line port \""_ba + port + "\" is not a number"_ba);
    }
    floodLines.append("Ignored 10 more discovery answers"_ba);
    flood.append(Bytes(0, e2));
    QTest::newRow("many bad answers") << flood << QList<QByteArray>{ vm } << floodLines;
}

void TestServerFinder::find()
{
    QFETCH(QList<TReply>, replies);
    QFETCH(QList<QByteArray>, servers);
    QFETCH(QList<QByteArray>, problems);
    m_fake->Replies = replies;

    m_finder->Find();
    QVERIFY(m_finder->IsFinding());
    QVERIFY(m_results.isEmpty()); // nothing comes from within Find
    // A socket of its own, on every IPv4 address, broadcasts allowed.
    const auto sockets = m_finder->findChildren<QUdpSocket *>();
    QCOMPARE(sockets.size(), 1);
    QCOMPARE(sockets.first()->localAddress(), QHostAddress(QHostAddress::AnyIPv4));
    const quint16 localPort = sockets.first()->localPort();
    QVERIFY(localPort != 0);
    int broadcast = 0;
    socklen_t size = sizeof broadcast;
    // Asks the system itself whether broadcasting is switched on, through the native descriptor.
    // Without that option a send to a broadcast address is refused, which a search on loopback
    // would not show.
    QCOMPARE(::getsockopt(int(sockets.first()->socketDescriptor()), SOL_SOCKET, SO_BROADCAST,
                     &broadcast, &size),
            0);
    QCOMPARE(broadcast, 1);

    QTRY_COMPARE(m_results.size(), 1);
    QVERIFY(!m_finder->IsFinding());
    QCOMPARE(m_fake->Requests.size(), 1);
    QCOMPARE(m_fake->Requests.first().data(), TServerFinder::Request());
    // The request left from the finder's one socket, so the answers, which go to the sender's
    // port, come back to it.
    QCOMPARE(m_fake->Requests.first().senderPort(), int(localPort));

    QList<QByteArray> found;
    for (const TFoundServer &server : std::as_const(m_results.first().Servers))
        found.append(Describe(server));
    QCOMPARE(found, servers);
    QCOMPARE(m_results.first().Problems, problems);
}

void TestServerFinder::findWhileRunningIsIgnored()
{
    m_fake->Replies = { Bytes(0, Recorded("E2")) };
    m_finder->Find();
    m_finder->Find();
    QTRY_COMPARE(m_results.size(), 1);
    // Once the first search has ended, Find works again; only a call during a search is dropped.
    m_finder->Find();
    QTRY_COMPARE(m_results.size(), 2);
    // One request per search; the second call added nothing to the first.
    QCOMPARE(m_fake->Requests.size(), 2);
    QCOMPARE(m_results.at(0).Servers.size(), 1);
    QVERIFY(m_results.at(0).Problems.isEmpty());
}

void TestServerFinder::freshSocketEachSearch()
{
    m_fake->Replies = { Bytes(0, Recorded("E2")) };
    QCOMPARE(FindOnce().Servers.size(), 1);
    QCOMPARE(m_fake->Requests.size(), 1);
    // A straggler to the first search's socket, sent after its end, is not
    // taken by the next search.
    const QNetworkDatagram first = m_fake->Requests.first();
    m_fake->Send(1, ServerAnswer(TServerFinder::Request(), Lab), first.senderAddress(),
            quint16(first.senderPort()));
    const TFindResult second = FindOnce();
    QCOMPARE(second.Servers.size(), 1);
    QCOMPARE(second.Servers.first().Address, QHostAddress(QHostAddress::LocalHost));
    QVERIFY(second.Problems.isEmpty());
}

void TestServerFinder::nextSearchFromTheHandler()
{
    // As the caller does when nothing answered: the next search is started
    // from the result's handler (in place of the one every test has).
    m_finder->disconnect(this);
    connect(m_finder.get(), &TServerFinder::Finished, this, [this](const TFindResult &result) {
        m_results.append(result);
        // Starts another search after the first result only; without the condition the searches
        // would go on without end. The reply is set here and not earlier, so that the first search
        // meets silence.
        if (m_results.size() == 1) {
            m_fake->Replies = { Bytes(0, Recorded("E2")) };
            m_finder->Find();
            // Find ignores calls while a search runs, so the finder must have ended the old one
            // before it emits Finished.
            QVERIFY(m_finder->IsFinding());
        }
    });
    m_finder->Find();
    QTRY_COMPARE(m_results.size(), 2);
    QVERIFY(m_results.at(0).Servers.isEmpty());
    QCOMPARE(m_results.at(1).Servers.size(), 1);
    QCOMPARE(m_fake->Requests.size(), 2);
}

void TestServerFinder::sendFailureIsAProblemLine_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("port");
    QTest::newRow("IPv6 address from an IPv4 socket") << u"::1"_s << 3483;
    QTest::newRow("port 0") << u"127.0.0.1"_s << 0;
}

void TestServerFinder::sendFailureIsAProblemLine()
{
    QFETCH(QString, target);
    QFETCH(int, port);
    m_finder->SetTarget(QHostAddress(target), quint16(port));
    const TFindResult result = FindOnce();
    QVERIFY(result.Servers.isEmpty());
    QCOMPARE(result.Problems.size(), 1);
    // What follows the prefix is the system's own error text, which differs between systems, so
    // the test asks just that there is some.
    const QByteArray prefix = "Could not send the discovery request to "_ba + target.toLatin1()
            + " port "_ba + QByteArray::number(port) + ": "_ba;
    QVERIFY2(result.Problems.first().startsWith(prefix), result.Problems.first().constData());
    QVERIFY(result.Problems.first().size() > prefix.size());

    // The finder is ready for the next search.
    m_finder->SetTarget(QHostAddress(QHostAddress::LocalHost), m_fake->Port());
    m_fake->Replies = { Bytes(0, Recorded("E2")) };
    QCOMPARE(FindOnce().Servers.size(), 1);
}

void TestServerFinder::deletedWhileFinding()
{
    // The 20 ms leave room to delete the finder between the arrival of the request and the sending
    // of the answer.
    m_fake->Replies = { Bytes(0, Recorded("E2"), 20) };
    m_finder->Find();
    QTRY_COMPARE(m_fake->Requests.size(), 1);
    m_finder.reset();
    // The answer still comes to a socket that is gone, and nothing is raised.
    TServerFinder other;
    other.SetTarget(QHostAddress(QHostAddress::LocalHost), m_fake->Port());
    other.SetWaitMs(200);
    bool done = false;
    connect(&other, &TServerFinder::Finished, &other, [&done](const TFindResult &) {
        done = true;
    });
    other.Find();
    QTRY_VERIFY(done);
    QVERIFY(m_results.isEmpty());
}

void TestServerFinder::nothingListens()
{
    // The port of a socket that is gone: the request is refused at once, as
    // on a host without the server (recording H).
    quint16 port = 0;
    {
        // Binding and closing a socket yields a port that was free a moment ago; it must be closed
        // before the search, hence the inner block.
        QUdpSocket gone;
        QVERIFY(gone.bind(QHostAddress::LocalHost, 0));
        port = gone.localPort();
    }
    m_finder->SetTarget(QHostAddress(QHostAddress::LocalHost), port);
    const TFindResult result = FindOnce();
    QVERIFY(result.Servers.isEmpty());
    // Only the last line is compared, since a refused request may or may not leave a problem line
    // before it.
    QCOMPARE(TServerFinder::LogLines(result).last(), TServerFinder::NoneLine());
}

void TestServerFinder::broadcastReachesEachServerOnce()
{
    // A server whose discovery socket is bound to every address gets the
    // broadcasts (one bound to a single address would not); it answers each
    // broadcast address the request went to, and is listed once. The request
    // goes out on the machine's network: only where that is wanted.
    if (qEnvironmentVariable("MORVANE_TEST_LAN_BROADCAST") != u"1"_s)
        QSKIP("sends on the local network; MORVANE_TEST_LAN_BROADCAST=1 runs it");
    QUdpSocket server;
    QVERIFY(server.bind(QHostAddress::AnyIPv4, 0));
    int requests = 0;
    connect(&server, &QIODevice::readyRead, this, [&] {
        while (server.hasPendingDatagrams()) {
            const QNetworkDatagram request = server.receiveDatagram();
            ++requests;
            server.writeDatagram(request.makeReply(ServerAnswer(request.data(), Lab)));
        }
    });
    m_finder->SetTarget(QHostAddress(QHostAddress::Broadcast), server.localPort());
    const QList<QHostAddress> targets = m_finder->Targets();
    const TFindResult result = FindOnce();
    // An interface may refuse the broadcast, so lines about failed sends are accepted. Any other
    // problem would mean that the answer was rejected, and fails the test.
    for (const QByteArray &problem : result.Problems)
        QVERIFY2(problem.startsWith("Could not send the discovery request to "_ba),
                problem.constData());
    if (requests == 0)
        QSKIP("this machine has no network interface to broadcast on");
    QCOMPARE(result.Servers.size(), 1);
    QCOMPARE(result.Servers.first().CliPort, quint16(9091));
    QCOMPARE(result.Servers.first().Name, "lab"_ba);
    QVERIFY(requests <= targets.size());
    qInfo("%d broadcast address(es) reached the server", requests);
}

// A main function with a QCoreApplication: sockets and timers need its event loop, but no display
// is needed. The moc file is included below because the class with Q_OBJECT is declared in this
// source file.
QTEST_GUILESS_MAIN(TestServerFinder)
#include "tst_server_finder.moc"
