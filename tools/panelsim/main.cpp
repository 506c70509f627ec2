// panelsim: behaves like one touch-screen panel. It finds Morvane with the
// discovery request (or takes --host), connects over TCP, prints every line it
// receives (numbered list lines in the terminal's character set, or the bytes
// as they came) and sends every line typed on standard input.
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include "DisplayPrinter.h"
#include "LineFramer.h"
#include "wire/LineBuffer.h"
#include "wire/Ports.h"

using namespace Qt::StringLiterals;

namespace {

const QByteArray Request = "Clipsal Media Player Control Server Identification Request"_ba;
const QByteArray ReplyStart = "Clipsal Media Server:"_ba;

// Writes by size rather than as a C string, so a zero byte does not cut the line short.
void PrintLine(FILE *stream, const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void Note(const QString &text)
{
    PrintLine(stderr, "panelsim: "_ba + text.toLocal8Bit());
}

// One panel session, driven by signals once Start has run. Without a host, DiscoveryReply passes
// the address it finds to ConnectTo; with one, the connection is opened at once. After that
// TcpReadyRead prints what arrives and StdinReadable sends what is typed, independently of each
// other. The exit code is 0 for a closed connection or a discover-only answer and 1 for a failure.
class TPanelSim : public QObject
{
public:
    // Only sets up state and signals. Nothing touches the network before Start, so m_from can
    // still be set after construction.
    TPanelSim(QHostAddress host, quint16 port, bool discoverOnly, int timeoutMs,
            TDisplayPrinter::TMode mode)
        : m_host(std::move(host))
        , m_port(port)
        , m_discoverOnly(discoverOnly)
        , m_raw(mode == TDisplayPrinter::TMode::Raw)
        , m_printer(mode, TTerminalText::LocaleCodeset())
    {
        m_timeout.setSingleShot(true);
        m_timeout.setInterval(timeoutMs);
        connect(&m_timeout, &QTimer::timeout, this, [this] {
            Note(QStringLiteral("no answer to the discovery request"));
            QCoreApplication::exit(1);
        });
        // Datagrams can be lost; panels ask again until they get an answer.
        m_resend.setInterval(500);
        // Discover sends the first request itself. With a timeout of 3000 ms the repeats come at
        // about 500, 1000, 1500 ms and so on; with a timeout below 500 ms there is no repeat.
        connect(&m_resend, &QTimer::timeout, this, &TPanelSim::SendRequest);
        connect(&m_udp, &QIODevice::readyRead, this, &TPanelSim::DiscoveryReply);
        connect(&m_tcp, &QAbstractSocket::connected, this, &TPanelSim::Connected);
        connect(&m_tcp, &QIODevice::readyRead, this, &TPanelSim::TcpReadyRead);
        connect(&m_tcp, &QAbstractSocket::disconnected, this, [this] {
            // Ended by Morvane rather than by the end of our input: what was
            // printed last is no longer the panel's state.
            if (!m_leaving)
                LinkEnded();
            Note(QStringLiteral("connection closed"));
            QCoreApplication::exit(0);
        });
        connect(&m_tcp, &QAbstractSocket::errorOccurred, this, [this](auto error) {
            // The disconnected signal follows this error, and its handler reports the end and sets
            // exit code 0.
            if (error == QAbstractSocket::RemoteHostClosedError)
                return;
            Note(m_tcp.errorString());
            // A refused connection emits no disconnected signal, so this exit is what ends the
            // program. An error on a connection that still stands is only reported.
            if (m_tcp.state() != QAbstractSocket::ConnectedState)
                QCoreApplication::exit(1);
        });
    }

    void Start()
    {
        // A given host does not skip discovery when only discovery is wanted; SendRequest then
        // uses that host as its target.
        if (m_discoverOnly || m_host.isNull())
            Discover();
        else
            ConnectTo(m_host, m_port);
    }

private:
    void Discover()
    {
        // Port 0 lets the system choose a free port. The request leaves from it, and the answers
        // come back to it.
        if (!m_udp.bind(QHostAddress::AnyIPv4, 0)) {
            Note(m_udp.errorString());
            QCoreApplication::exit(1);
            // exit() only asks the event loop to stop, so without this return the timers would
            // start and a request would still go out.
            return;
        }
        m_timeout.start();
        m_resend.start();
        SendRequest();
    }

    void SendRequest()
    {
        const QHostAddress target =
                m_host.isNull() ? QHostAddress(QHostAddress::Broadcast) : m_host;
        // A result of -1 or a partly sent datagram both differ from the full size, and either one
        // ends the program, on a repeat too.
        if (m_udp.writeDatagram(Request, target, m_port) != Request.size()) {
            Note(m_udp.errorString());
            QCoreApplication::exit(1);
        }
    }

    // "Clipsal Media Server:" address ":" port ":" name ":"
    void DiscoveryReply()
    {
        // Reads on past datagrams that are not valid replies, because readyRead does not come
        // again while one is left unread.
        while (m_udp.hasPendingDatagrams()) {
            const QByteArray reply = m_udp.receiveDatagram().data();
            if (!reply.startsWith(ReplyStart))
                continue;
            // The rest "ADDR:20030:name:" splits into ADDR, 20030, name and an empty part. value()
            // gives an empty array for a missing part, so a short reply fails the checks below
            // instead of reading out of range.
            const QByteArrayList parts = reply.mid(ReplyStart.size()).split(':');
            bool portOk = false;
            const QHostAddress address(QString::fromLatin1(parts.value(0)));
            const uint port = parts.value(1).toUInt(&portOk);
            // The upper limit has to be checked while port is still a uint: cast to quint16, 65536
            // would become 0.
            if (address.isNull() || !portOk || port == 0 || port > 65535)
                continue;
            // Both timers stop before the connection is opened; otherwise the timeout would end a
            // running session with exit code 1.
            m_timeout.stop();
            m_resend.stop();
            // The reply goes through the printer like any other line. Its name is none of those
            // Format looks for, so the list number and the current state stay as they are.
            Print(reply);
            if (m_discoverOnly) {
                QCoreApplication::exit(0);
                return;
            }
            // Once the socket is closed, an answer from a second server cannot start another
            // connection. The return below also keeps the loop off the closed socket.
            m_udp.close();
            ConnectTo(address, quint16(port));
            return;
        }
    }

    void ConnectTo(const QHostAddress &address, quint16 port)
    {
        m_printer.Restart();
        Note(QStringLiteral("connecting to %1:%2").arg(address.toString()).arg(port));
        // The local address has to be bound before connectToHost. Port 0 again leaves the port to
        // the system.
        if (!m_from.isNull())
            m_tcp.bind(m_from, 0);
        // Returns before the connection stands; Connected or the errorOccurred handler carries on
        // from here.
        m_tcp.connectToHost(address, port);
    }

    // Standard input is watched only from here on, so commands piped in early wait in the pipe
    // until there is a connection to send them over.
    void Connected()
    {
        Note(QStringLiteral("connected; type commands (Play, Next, Volume 40, ListSelect 2, ...)"));
        if (::fcntl(STDIN_FILENO, F_GETFL) < 0)
            return; // no standard input: only listen
        // Readable by the notifier's word, so one read() does not block; the
        // descriptor is left as it is (it may be the shell's terminal).
        m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_stdin, &QSocketNotifier::activated, this, &TPanelSim::StdinReadable);
    }

    void TcpReadyRead()
    {
        // The framer also takes the picture bytes that follow an "Art" line.
        m_framer.Append(m_tcp.readAll());
        QByteArray line;
        // TCP keeps no line boundaries, so one read may complete several lines or none.
        while (m_framer.TakeLine(line))
            Print(line, m_framer.Picture());
        // Checked after the loop, so that the complete lines before the overlong one are still
        // printed.
        if (m_framer.Overflowed()) {
            Note(QStringLiteral("a line longer than %1 bytes: leaving")
                            .arg(TLineFramer::MaxLineLength));
            // abort() emits disconnected at once, and that handler sets exit code 0. The exit(1)
            // has to come after it, since the last code set is the one returned.
            m_tcp.abort();
            QCoreApplication::exit(1);
        }
    }

    void Print(const QByteArray &line, const QByteArray &picture = {})
    {
        // Has to be read before Format, which may change it.
        const bool wasCurrent = m_printer.IsCurrent();
        Write(m_printer.Format(line, picture));
        // Raw output stays as received; the change is told beside it.
        if (m_raw && wasCurrent != m_printer.IsCurrent())
            NoteCurrent();
    }

    void LinkEnded()
    {
        // After a "Disconnected" the state is already not current, so the end of the link is not
        // told a second time.
        const bool wasCurrent = m_printer.IsCurrent();
        Write(m_printer.LinkEnded());
        if (m_raw && wasCurrent)
            NoteCurrent();
    }

    void NoteCurrent()
    {
        // The constants end in a line feed and PrintLine adds its own, so trimmed() prevents an
        // empty line.
        Note(QString::fromLatin1(m_printer.IsCurrent() ? TDisplayPrinter::ConnectedLine
                                                       : TDisplayPrinter::NotConnectedLine)
                        .trimmed());
    }

    static void Write(const QByteArray &out)
    {
        // Flushed each time, because stdout into a pipe is buffered in blocks and a reader would
        // otherwise see lines late.
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        std::fflush(stdout);
    }

    void StdinReadable()
    {
        char chunk[4096];
        // A failed read leaves the notifier on, so the next activation tries again.
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0)
            return;
        QByteArray line;
        if (n == 0) {
            // End of input: send what is left as a line of its own, then leave.
            m_stdin->setEnabled(false);
            // Has to be set before disconnectFromHost, because the disconnected handler reads it
            // to tell our own leaving from an end of the link. The notifier is switched off above
            // since a descriptor at end of file stays readable and would fire without pause.
            m_leaving = true;
            if (m_typed.Size() > 0) {
                // Completes a last line typed without a line feed: "Play" at the end of the input
                // is still sent as "Play" with CR LF.
                m_typed.Append("\n"_ba);
                if (m_typed.TakeLine(line))
                    SendLine(line);
            }
            // Closes only after the bytes still waiting have been written, so the last command is
            // not lost.
            m_tcp.disconnectFromHost();
            return;
        }
        m_typed.Append(QByteArray(chunk, n));
        while (m_typed.TakeLine(line))
            SendLine(line);
    }

    void SendLine(const QByteArray &line) { m_tcp.write(line + "\r\n"_ba); }

public:
    QHostAddress m_from; // the address to connect from; null: the system's choice

private:
    QHostAddress m_host;
    quint16 m_port;
    bool m_discoverOnly;
    bool m_raw;
    bool m_leaving = false; // our input has ended: we close the connection
    QTimer m_timeout;
    QTimer m_resend;
    QUdpSocket m_udp;
    QTcpSocket m_tcp;
    QSocketNotifier *m_stdin = nullptr;
    TLineFramer m_framer;
    TDisplayPrinter m_printer;
    TLineBuffer m_typed;
};

} // namespace

int main(int argc, char *argv[])
{
    // Has to exist before TPanelSim is built: its constructor reads the locale's character set,
    // and QCoreApplication is what sets the locale.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("morvane-panelsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Acts as one panel: finds Morvane with the discovery request (a broadcast to "
            "255.255.255.255), connects over TCP, prints every line received and sends every "
            "line typed on standard input, with CR LF. On a terminal the lines are shown in its "
            "character set, list lines carry the number ListSelect takes, and \"-- Not connected "
            "--\" follows \"Disconnected\" and the end of the connection; into a pipe or file "
            "they go as received (Windows-1252 bytes), and \"Not connected\" is told on standard "
            "error."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption hostOption(QStringLiteral("host"),
            QStringLiteral("Connect to ADDR without discovery; with --discover-only, send the "
                           "request to ADDR instead of broadcasting it."),
            QStringLiteral("ADDR"));
    const QCommandLineOption portOption(QStringLiteral("port"),
            QStringLiteral("Port, TCP and UDP (default 20030)."), QStringLiteral("N"),
            QString::number(Wire::PanelPort));
    const QCommandLineOption discoverOnlyOption(QStringLiteral("discover-only"),
            QStringLiteral("Send the discovery request, print the reply and stop."));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
            QStringLiteral("How long to wait for a discovery reply, in ms (default 3000)."),
            QStringLiteral("MS"), QStringLiteral("3000"));
    const QCommandLineOption readableOption(QStringLiteral("readable"),
            QStringLiteral("Show lines as on a terminal even into a pipe or file."));
    const QCommandLineOption rawOption(
            QStringLiteral("raw"), QStringLiteral("Print lines as received even on a terminal."));
    const QCommandLineOption fromOption(QStringLiteral("from"),
            QStringLiteral("Connect from ADDR, an address of this machine (127.0.0.2, ...: Morvane "
                           "tells panels apart by their address)."),
            QStringLiteral("ADDR"));
    parser.addOptions({ hostOption, portOption, discoverOnlyOption, timeoutOption, readableOption,
            rawOption, fromOption });
    // Handles --help, --version and unknown options itself and ends the program for them.
    parser.process(app);
    if (parser.isSet(readableOption) && parser.isSet(rawOption)) {
        Note(QStringLiteral("--readable and --raw do not go together"));
        return 2;
    }
    // An option given by the user wins. With neither, a terminal gets readable lines and a pipe or
    // file gets raw ones.
    const bool readable = parser.isSet(readableOption)
            || (!parser.isSet(rawOption) && ::isatty(STDOUT_FILENO) == 1);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        Note(QStringLiteral("invalid port: ") + parser.value(portOption));
        return 2;
    }
    const int timeoutMs = parser.value(timeoutOption).toInt(&ok);
    if (!ok || timeoutMs <= 0) {
        Note(QStringLiteral("invalid timeout: ") + parser.value(timeoutOption));
        return 2;
    }
    QHostAddress host;
    // setAddress takes numeric addresses only; a host name is refused here and not looked up.
    // Without --host the address stays null, which is what makes Start use discovery.
    if (parser.isSet(hostOption) && !host.setAddress(parser.value(hostOption))) {
        Note(QStringLiteral("invalid address: ") + parser.value(hostOption));
        return 2;
    }

    QHostAddress from;
    if (parser.isSet(fromOption) && !from.setAddress(parser.value(fromOption))) {
        Note(QStringLiteral("invalid address to connect from: ") + parser.value(fromOption));
        return 2;
    }

    TPanelSim sim(host, quint16(port), parser.isSet(discoverOnlyOption), timeoutMs,
            readable ? TDisplayPrinter::TMode::Readable : TDisplayPrinter::TMode::Raw);
    sim.m_from = from;
    // Start has to run inside the event loop: an exit() called before exec(), for example when the
    // UDP bind fails, would have no effect.
    QTimer::singleShot(0, &sim, [&sim] {
        sim.Start();
    });
    return app.exec();
}
