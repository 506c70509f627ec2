// panelsim's output: panel text in the terminal's character set, numbered
// list lines, and the program itself against a fake Morvane on 127.0.0.1.
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "DisplayPrinter.h"
#include "TerminalText.h"

using namespace Qt::StringLiterals;

namespace {

// Morvane's panel port, faked: greets each panel with the given bytes, and
// then closes the connection when told to.
class TFakeMorvane : public QObject
{
public:
    // Listens on a free port chosen by the system, so tests do not collide with a real server or
    // with each other. Port() tells the child process where to connect.
    explicit TFakeMorvane(QByteArray greeting, bool closeAfter = false)
        : m_greeting(std::move(greeting))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this, closeAfter] {
            // One newConnection signal may stand for several waiting connections, so all of them
            // are taken.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    // Adds up over reads, so a command that arrives in pieces can still be found
                    // whole.
                    Received += socket->readAll();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->write(m_greeting);
                if (closeAfter)
                    socket->disconnectFromHost(); // after the bytes written
            }
        });
    }

    quint16 Port() const { return m_server.serverPort(); }

    QByteArray Received;

private:
    QTcpServer m_server;
    QByteArray m_greeting;
};

// The start of a PNG file: its signature and its header chunk (IHDR), which
// gives the size. Line ends in it, as in most PNG files.
QByteArray PngStart(quint32 width, quint32 height)
{
    // The _ba literal keeps its zero bytes, since its size comes from the literal and not from a
    // terminator. Signature (8), chunk length (4) and name (4) put the width at offset 16 and the
    // height at 20, where DescribePicture reads them.
    QByteArray bytes = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"_ba;
    // Writes each value with its high byte first: 150 becomes 00 00 00 96.
    for (const quint32 value : { width, height }) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += char(value >> shift & 0xff);
    }
    // These 15 bytes follow the first 24, so a picture is 39 bytes long, the number in the
    // expected "Art| 39|" line. The line ends among them would split the output if picture bytes
    // were read as lines.
    return bytes + "\x08\x06\0\0\0\x12\x34\x56\x78\0\0\0\x0a\n\r"_ba;
}

// A JPEG start, the frame header after an APP0 segment: marker, length,
// precision, height, width.
QByteArray JpegStart(quint8 frame, quint16 width, quint16 height)
{
    // The APP0 segment starts at 2 and has length 16, so the frame marker is at 2 + 2 + 16 = 20,
    // the height at 25 and the width at 27. The parser has to step over a segment to find them.
    return "\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xff"_ba + char(frame)
            + "\0\x11\x08"_ba + char(height >> 8) + char(height & 0xff) + char(width >> 8)
            + char(width & 0xff) + "\x03\x01\x22\0"_ba;
}

// Has to stay above Greeting, which uses it: constants in one source file are initialized from top
// to bottom.
const QByteArray Png = PngStart(150, 150);

// A list, pictures whose bytes hold line ends, and text beyond ASCII.
const QByteArray Greeting = "ClearList\r\n"
                            "SetListItem| Caf\xe9 M\xfcller\r\n"
                            "SetListItem| \x80 5 \x96 Bolero\r\n"
                            "Art| 5| \r\n"
                            "a\r\nb\n"
                            "Art| "_ba
        + QByteArray::number(Png.size()) + "| \r\n"_ba + Png + "SetTitle| Pr\xe9lude\r\n"_ba;

// Playing; then Morvane loses its server, gets it back, and goes.
const QByteArray GoneGreeting =
        "SetStatus| 1| 1000| 245000| Caf\xe9| A| Al| 0| 0| Songs| 4095| 40| 0| \r\n"
        "Disconnected\r\n"
        "ButtonState| 3903| \r\n"
        "TrackInfo| 2| 5000| 245000| \r\n"_ba;

} // namespace

// The terminalText, asciiTerminal, printer and pictures tests call the classes directly. The
// program, morvaneGoes and version tests start the built program as a child process and check its
// output and exit codes. Each slot ending in _data supplies the rows for the slot of the same
// name.
class TestPanelSimOutput : public QObject
{
    Q_OBJECT
private slots:
    void terminalText_data();
    void terminalText();
    void asciiTerminal();
    void printer_data();
    void printer();
    void pictures_data();
    void pictures();
    void program_data();
    void program();
    void morvaneGoes_data();
    void morvaneGoes();
    void version();

private:
    // Runs panelsim against a fake Morvane until its input ends; its output.
    static QByteArray RunSession(const QStringList &options, const QByteArray &locale);
};

void TestPanelSimOutput::terminalText_data()
{
    QTest::addColumn<QByteArray>("codeset");
    QTest::addColumn<QByteArray>("panel");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("utf-8") << "UTF-8"_ba
                           << "Caf\xe9 M\xfcller"_ba
                           << "Caf\xc3\xa9 M\xc3\xbcller"_ba;
    // The name is compared in upper case and also without the hyphen. Byte 80 is the euro sign in
    // Windows-1252, which is E2 82 AC in UTF-8.
    QTest::newRow("utf-8, other spelling") << "utf8"_ba
                                           << "\x80"_ba
                                           << "\xe2\x82\xac"_ba;
    // Windows-1252 has quotes, dashes and signs at many places from 80 to 9F, where Latin-1 has
    // control characters. The bytes must be decoded before the control check, or these would be
    // replaced too.
    QTest::newRow("utf-8, 80-9F") << "UTF-8"_ba
                                  << "\x93x\x94 \x99"_ba
                                  << "\xe2\x80\x9cx\xe2\x80\x9d \xe2\x84\xa2"_ba;
    QTest::newRow("latin-1") << "ISO-8859-1"_ba
                             << "Caf\xe9 M\xfcller"_ba
                             << "Caf\xe9 M\xfcller"_ba;
    // A nearest form may be longer than the character it stands for: here one byte becomes three.
    QTest::newRow("latin-1 has no euro") << "ISO-8859-1"_ba
                                         << "5 \x80"_ba
                                         << "5 EUR"_ba;
    QTest::newRow("latin-9 has one") << "ISO-8859-15"_ba
                                     << "5 \x80"_ba
                                     << "5 \xa4"_ba;
    // Escape sequences from the network must not steer the terminal.
    QTest::newRow("escape, utf-8") << "UTF-8"_ba
                                   << "\x1b[2Jx\x07"_ba
                                   << "\xef\xbf\xbd[2Jx\xef\xbf\xbd"_ba;
    // 81 stands for no character in Windows-1252, and it must not reach the terminal as the
    // control character U+0081.
    QTest::newRow("undefined byte, utf-8") << "UTF-8"_ba
                                           << "a\x81z"_ba
                                           << "a\xef\xbf\xbdz"_ba;
    // U+FFFD has no form in Latin-1. Its three UTF-8 bytes are skipped together, so each replaced
    // control character gives one "?" and not three.
    QTest::newRow("escape, latin-1") << "ISO-8859-1"_ba
                                     << "\x1b[2J\x81"_ba
                                     << "?[2J?"_ba;
    QTest::newRow("nearest form, latin-1") << "ISO-8859-1"_ba
                                           << "\x9b\x93"_ba
                                           << ">\""_ba;
    // iconv_open fails for this name, so the ASCII route is taken: the accented letter and the
    // replaced escape each become "?".
    QTest::newRow("unknown set: ascii") << "NO-SUCH-SET"_ba
                                        << "Caf\xe9\x1b"_ba
                                        << "Caf??"_ba;
    QTest::newRow("empty") << "UTF-8"_ba << QByteArray() << QByteArray();
}

void TestPanelSimOutput::terminalText()
{
    QFETCH(QByteArray, codeset);
    QFETCH(QByteArray, panel);
    QFETCH(QByteArray, shown);
    QCOMPARE(TTerminalText(codeset).FromPanel(panel), shown);
}

void TestPanelSimOutput::asciiTerminal()
{
    // How an accent is dropped depends on the locale's tables ("e" or "?");
    // each character stays one plain ASCII character.
    const QByteArray shown =
            TTerminalText("ANSI_X3.4-1968"_ba).FromPanel("Caf\xe9 M\xfcller\x1b"_ba);
    // Twelve bytes go in, and twelve must come out: "Caf", the accented e, " M", the accented u,
    // "ller" and the escape. The checks below leave out positions 3 and 6, where the result
    // depends on the locale.
    QCOMPARE(shown.size(), 12);
    QVERIFY(shown.startsWith("Caf"_ba));
    QCOMPARE(shown.mid(4, 2), " M"_ba);
    QVERIFY(shown.endsWith("ller?"_ba));
    // Bytes from 0x80 up fail this check whether char is signed or not. The hex dump shows them if
    // it does.
    for (const char c : shown)
        QVERIFY2(c >= 0x20 && c < 0x7f, shown.toHex().constData());
}

void TestPanelSimOutput::printer_data()
{
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("printed");

    // HighlightLine stands between list items to show that other lines keep their text and get no
    // number. The item after ClearList must be 0 again, not 2.
    const QByteArrayList menu = { "SetListItem| Playlist"_ba, "SetListItem| Artist"_ba,
        "HighlightLine| 1"_ba, "ClearList"_ba, "SetListItem| Caf\xe9"_ba };
    QTest::newRow("readable: numbered from 0, again after ClearList")
            << true << menu
            << "[0] SetListItem| Playlist\n[1] SetListItem| Artist\nHighlightLine| 1\n"
               "ClearList\n[0] SetListItem| Caf\xc3\xa9\n"_ba;
    QTest::newRow("raw: as received")
            << false << menu
            << "SetListItem| Playlist\nSetListItem| Artist\nHighlightLine| 1\n"
               "ClearList\nSetListItem| Caf\xe9\n"_ba;
    // The first TrackInfo gets no "-- Connected --", because a printer starts out as current.
    // After "Disconnected", the list, ButtonState and TrackText lines leave the state as it is,
    // and SetStatus is the first to bring it back. The TrackInfo after it and the second
    // "Disconnected" at the end change nothing, so they add no notice.
    const QByteArrayList lost = { "TrackInfo| 1| 1000| 9000| "_ba, "Disconnected"_ba,
        "ClearList"_ba, "SetListItem| A"_ba, "ButtonState| 4095| "_ba, "TrackText| T| | | H| "_ba,
        "SetStatus| 1| 2000| 9000| T| | | 0| 0| H| 4095| 40| 0| "_ba,
        "TrackInfo| 1| 2000| 9000| "_ba, "Disconnected"_ba, "Disconnected"_ba };
    QTest::newRow("readable: not connected from Disconnected to the next status")
            << true << lost
            << "TrackInfo| 1| 1000| 9000| \nDisconnected\n-- Not connected --\nClearList\n"
               "[0] SetListItem| A\nButtonState| 4095| \nTrackText| T| | | H| \n"
               "-- Connected --\nSetStatus| 1| 2000| 9000| T| | | 0| 0| H| 4095| 40| 0| \n"
               "TrackInfo| 1| 2000| 9000| \nDisconnected\n-- Not connected --\nDisconnected\n"_ba;
    QTest::newRow("raw: Disconnected as received")
            << false << lost
            << "TrackInfo| 1| 1000| 9000| \nDisconnected\nClearList\nSetListItem| A\n"
               "ButtonState| 4095| \nTrackText| T| | | H| \n"
               "SetStatus| 1| 2000| 9000| T| | | 0| 0| H| 4095| 40| 0| \n"
               "TrackInfo| 1| 2000| 9000| \nDisconnected\nDisconnected\n"_ba;
    // The name is everything before the first bar and has to match in full. A longer name or a
    // later field does not count, while an item without a space after the bar does.
    QTest::newRow("readable: only list items are numbered")
            << true
            << QByteArrayList{ "SetListItemX| a"_ba, "SetTitle| SetListItem| b"_ba,
                   "SetListItem|c"_ba }
            << "SetListItemX| a\nSetTitle| SetListItem| b\n[0] SetListItem|c\n"_ba;
}

void TestPanelSimOutput::printer()
{
    QFETCH(bool, readable);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, printed);

    TDisplayPrinter printer(
            readable ? TDisplayPrinter::TMode::Readable : TDisplayPrinter::TMode::Raw, "UTF-8"_ba);
    QByteArray out;
    // One printer takes all the lines of a row, because the number and the current state carry
    // over from line to line.
    for (const QByteArray &line : std::as_const(lines))
        out += printer.Format(line);
    QCOMPARE(out, printed);

    // A new connection counts its list from the first item again.
    printer.Restart();
    // The menu row leaves the next number at 1, so without Restart this line would be printed as
    // "[1]".
    const QByteArray again = printer.Format("SetListItem| x"_ba);
    QCOMPARE(again, readable ? "[0] SetListItem| x\n"_ba : "SetListItem| x\n"_ba);
}

void TestPanelSimOutput::pictures_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QByteArray>("said");

    QTest::newRow("none") << QByteArray() << "(no picture)"_ba;
    QTest::newRow("PNG") << Png << "(PNG 150x150)"_ba;
    QTest::newRow("PNG, wide") << PngStart(300, 120) << "(PNG 300x120)"_ba;
    // Twenty bytes hold the signature and the width but not the height. DescribePicture asks for
    // 24, so the picture matches no format.
    QTest::newRow("PNG cut short") << Png.left(20) << "(not a known picture format)"_ba;
    QTest::newRow("JPEG") << JpegStart(0xc0, 150, 100) << "(JPEG 150x100)"_ba;
    QTest::newRow("JPEG, progressive") << JpegStart(0xc2, 640, 480) << "(JPEG 640x480)"_ba;
    // A Huffman table (C4) has a marker in the frame headers' range.
    QTest::newRow("JPEG without a frame header") << JpegStart(0xc4, 150, 100) + "\xff\xda\0\x02"_ba
                                                 << "(JPEG)"_ba;
    // Cut after 24 bytes, the marker and length at 20 to 23 are still there, but the size would
    // need bytes up to 28. The parser steps on past the end and reports the format without a size.
    QTest::newRow("JPEG cut short") << JpegStart(0xc0, 150, 100).left(24) << "(JPEG)"_ba;
    // A length of 0 does not even cover its own two bytes, so the walk stops before it reaches the
    // C0 marker.
    QTest::newRow("JPEG, length 0") << "\xff\xd8\xff\xe0\0\0\xff\xc0"_ba
                                    << "(JPEG)"_ba;
    // Both numbers have the low byte first: 01 00 is 1, and 02 01 is 2 + 256 = 258.
    QTest::newRow("GIF") << "GIF89a\x01\0\x02\x01\x80\0\0"_ba
                         << "(GIF 1x258)"_ba;
    QTest::newRow("text") << "<html>"_ba
                          << "(not a known picture format)"_ba;
}

// An Art line says what its picture is, when readable; raw, it is as it came.
void TestPanelSimOutput::pictures()
{
    QFETCH(QByteArray, picture);
    QFETCH(QByteArray, said);
    QCOMPARE(TDisplayPrinter::DescribePicture(picture), said);

    const QByteArray line = "Art| "_ba + QByteArray::number(picture.size()) + "| "_ba;
    TDisplayPrinter readable(TDisplayPrinter::TMode::Readable, "UTF-8"_ba);
    // The description comes after the line's own text and before the line feed. In raw mode the
    // same picture adds nothing.
    QCOMPARE(readable.Format(line, picture), line + said + '\n');
    TDisplayPrinter raw(TDisplayPrinter::TMode::Raw, "UTF-8"_ba);
    QCOMPARE(raw.Format(line, picture), line + '\n');
}

// The fake server lives in this process, so the waits here have to keep the event loop running. A
// blocking wait such as waitForFinished would leave the connection unserved.
QByteArray TestPanelSimOutput::RunSession(const QStringList &options, const QByteArray &locale)
{
    TFakeMorvane morvane(Greeting);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"LANG"_s);
    environment.remove(u"LANGUAGE"_s);
    // LC_ALL overrides the other locale variables, so the child's character set does not depend on
    // the machine that runs the test.
    environment.insert(u"LC_ALL"_s, QString::fromLatin1(locale));
    process.setProcessEnvironment(environment);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(PANELSIM_PROGRAM),
            options
                    + QStringList{ u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
                            QString::number(morvane.Port()) });
    // The greeting's last line is printed: everything before it was too.
    QByteArray output;
    // Output may arrive in pieces. SetTitle starts the greeting's last line, so once it is there
    // and the output ends in a line feed, that line is complete. "Pr" is used because its bytes
    // are the same in raw and readable output.
    const bool greeted = QTest::qWaitFor([&] {
        output += process.readAllStandardOutput();
        return output.contains("Pr"_ba) && output.endsWith('\n')
                && output.lastIndexOf("SetTitle"_ba) >= 0;
    });
    // Sent only after the greeting has been printed, since the end of input makes panelsim close
    // the connection and lines still under way could be missed.
    process.write("Play\n");
    process.closeWriteChannel(); // end of input: panelsim leaves
    // A failure is returned as text that matches no expected row, so QCOMPARE in program() shows
    // it together with what the child printed.
    if (!finished.wait(10000) || !greeted)
        return "<no session: "_ba + output + process.readAllStandardError() + '>';
    output += process.readAllStandardOutput();
    // The command was written with a bare LF, so finding CR LF here shows that panelsim put the
    // line end on itself.
    if (!morvane.Received.contains("Play\r\n"_ba))
        return "<the command did not arrive>"_ba;
    return output;
}

void TestPanelSimOutput::program_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("printed");

    // The five bytes after "Art| 5|" hold two line ends and still give no lines of their own,
    // which shows that they were taken as a picture. The option is needed for this form, because
    // the child writes into a pipe.
    const QByteArray readableUtf8 = "ClearList\n"
                                    "[0] SetListItem| Caf\xc3\xa9 M\xc3\xbcller\n"
                                    "[1] SetListItem| \xe2\x82\xac 5 \xe2\x80\x93 Bolero\n"
                                    "Art| 5| (not a known picture format)\n"
                                    "Art| 39| (PNG 150x150)\n"
                                    "SetTitle| Pr\xc3\xa9lude\n"_ba;
    const QByteArray raw = "ClearList\n"
                           "SetListItem| Caf\xe9 M\xfcller\n"
                           "SetListItem| \x80 5 \x96 Bolero\n"
                           "Art| 5| \n"
                           "Art| 39| \n"
                           "SetTitle| Pr\xe9lude\n"_ba;
    QTest::newRow("readable, UTF-8 locale")
            << QStringList{ u"--readable"_s } << "C.UTF-8"_ba << readableUtf8;
    QTest::newRow("raw") << QStringList{ u"--raw"_s } << "C.UTF-8"_ba << raw;
    // Not a terminal: the bytes as they came, for scripts.
    QTest::newRow("into a pipe") << QStringList() << "C.UTF-8"_ba << raw;
}

void TestPanelSimOutput::program()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, printed);
    QCOMPARE(RunSession(options, locale), printed);
}

void TestPanelSimOutput::morvaneGoes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<QByteArrayList>("told"); // on standard error, in order

    // Readable output has the notices in place between the lines. ButtonState does not make the
    // state current again, TrackInfo does, and the last notice comes from the closed connection.
    // Standard error then has only the closing note.
    QTest::newRow("readable")
            << u"--readable"_s
            << "SetStatus| 1| 1000| 245000| Caf\xc3\xa9| A| Al| 0| 0| Songs| 4095| 40| 0| \n"
               "Disconnected\n-- Not connected --\nButtonState| 3903| \n"
               "-- Connected --\nTrackInfo| 2| 5000| 245000| \n-- Not connected --\n"_ba
            << QByteArrayList{ "panelsim: connection closed"_ba };
    // Into a pipe the bytes stay as they came; the changes are told beside them.
    QTest::newRow("raw")
            << u"--raw"_s
            << "SetStatus| 1| 1000| 245000| Caf\xe9| A| Al| 0| 0| Songs| 4095| 40| 0| \n"
               "Disconnected\nButtonState| 3903| \nTrackInfo| 2| 5000| 245000| \n"_ba
            << QByteArrayList{ "panelsim: -- Not connected --"_ba, "panelsim: -- Connected --"_ba,
                   "panelsim: -- Not connected --"_ba, "panelsim: connection closed"_ba };
}

// Morvane says "Disconnected", and later closes the connection: a person
// reading the output sees at once that what was printed is not current.
void TestPanelSimOutput::morvaneGoes()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, printed);
    QFETCH(QByteArrayList, told);

    // Here the server closes as soon as the greeting is written.
    TFakeMorvane morvane(GoneGreeting, true);
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(PANELSIM_PROGRAM),
            { mode, u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(morvane.Port()) });
    // The child's input stays open, so the session can end only from the server's side, and the
    // last notice has to come from that.
    QVERIFY(finished.wait(10000));
    // A close by the server is a normal end: panelsim passes over the socket's
    // RemoteHostClosedError and exits with 0.
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), printed);
    QByteArrayList notes;
    for (const QByteArray &line : process.readAllStandardError().split('\n')) {
        // Keeps the notices and "connection closed" and drops the notes that begin with
        // "connecting to" and "connected;", since the first of them holds a port that changes from
        // run to run.
        if (line.startsWith("panelsim: --"_ba) || line.startsWith("panelsim: connection"_ba))
            notes << line;
    }
    QCOMPARE(notes, told);
}

void TestPanelSimOutput::version()
{
    QProcess process;
    process.start(QStringLiteral(PANELSIM_PROGRAM), { u"--version"_s });
    // A blocking wait will do here, because no fake server has to be served meanwhile.
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), "morvane-panelsim " MORVANE_VERSION "\n"_ba);

    // The same QProcess can start again once the first run has finished. The two options
    // contradict each other, and main returns 2 before it builds the session, so no connection is
    // tried.
    process.start(QStringLiteral(PANELSIM_PROGRAM), { u"--readable"_s, u"--raw"_s });
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
}

// Supplies a QCoreApplication without a GUI, whose event loop serves the fake server's sockets and
// the child processes. The moc file is included below because the class with Q_OBJECT is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPanelSimOutput)
#include "tst_panelsim_output.moc"
