#include "slimlink/ServerFinder.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

namespace {

// Datagrams taken in one turn of the event loop while answers are awaited; the
// rest stay pending and come next turn, so a flood cannot hold up the window.
constexpr int MaxReadsPerTurn = 32;
// Datagrams still taken when the wait is over.
constexpr int MaxReadsAtEnd = 1024;

// Bytes fit for a one-line log: control bytes become '?'.
QByteArray Printable(const QByteArray &bytes, qsizetype limit = -1)
{
    QByteArray out = limit >= 0 ? bytes.left(limit) : bytes;
    for (char &c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    if (limit >= 0 && bytes.size() > limit)
        out += "..."_ba;
    return out;
}

QByteArray AddressText(const QHostAddress &address)
{
    return address.toString().toLatin1();
}

// A dotted IPv4 address written the way the server writes it (four numbers of
// up to three digits, no leading zeros); null for anything else.
QHostAddress StrictIPv4(const QByteArray &text)
{
    const QList<QByteArray> parts = text.split('.');
    if (parts.size() != 4)
        return {};
    quint32 value = 0;
    for (const QByteArray &part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith('0')))
            return {};
        uint number = 0;
        for (const char c : part) {
            if (c < '0' || c > '9')
                return {};
            number = number * 10 + uint(c - '0');
        }
        if (number > 255)
            return {};
        value = (value << 8) | number;
    }
    return QHostAddress(value);
}

bool IsDigits(const QByteArray &value)
{
    return !value.isEmpty() && std::all_of(value.cbegin(), value.cend(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

// A port in plain decimal digits (leading zeros allowed); 0 when out of range.
quint16 PortNumber(const QByteArray &digits)
{
    uint port = 0;
    for (const char c : digits) {
        port = port * 10 + uint(c - '0');
        if (port > 65535)
            return 0;
    }
    return static_cast<quint16>(port);
}

QHostAddress PlainIPv4(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

QByteArray Describe(const TFoundServer &server)
{
    QByteArray text;
    if (!server.Name.isEmpty())
        text += Printable(server.Name) + ' ';
    return text + "at "_ba + AddressText(server.Address) + " (command-line port "_ba
            + QByteArray::number(server.CliPort) + ')';
}

} // namespace

TServerFinder::TServerFinder(QObject *parent)
    : QObject(parent)
    , m_waitTimer(this)
{
    m_waitTimer.setObjectName(QStringLiteral("FinderWaitTimer"));
    m_waitTimer.setSingleShot(true);
    m_waitTimer.setInterval(DefaultWaitMs);
    connect(&m_waitTimer, &QTimer::timeout, this, &TServerFinder::FinderDone);
}

TServerFinder::~TServerFinder()
{
    // A search cut short raises no event.
    CloseSocket();
}

void TServerFinder::SetTarget(const QHostAddress &address, quint16 port)
{
    m_target = PlainIPv4(address);
    m_targetPort = port;
}

void TServerFinder::SetWaitMs(int ms)
{
    m_waitTimer.setInterval(qMax(0, ms));
}

QList<QHostAddress> TServerFinder::Targets() const
{
    QList<QHostAddress> targets{ m_target };
    if (m_target != QHostAddress(QHostAddress::Broadcast))
        return targets;
    // 255.255.255.255 leaves by the interface of the default route only; each
    // interface's own broadcast address reaches the servers on its network.
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp)
                || !flags.testFlag(QNetworkInterface::IsRunning)
                || !flags.testFlag(QNetworkInterface::CanBroadcast)
                || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress broadcast = entry.broadcast();
            if (broadcast.protocol() == QAbstractSocket::IPv4Protocol
                    && !targets.contains(broadcast))
                targets.append(broadcast);
        }
    }
    return targets;
}

QByteArray TServerFinder::Request()
{
    // Tags the server answers, each with an empty value: its name, its version,
    // the address its command-line interface is bound to (only answered when
    // the server was started with one), the command-line port and the web
    // port (for the cover pictures).
    return "eNAME\0VERS\0CLIA\0CLIP\0JSON\0"_ba;
}

TDiscoveryAnswer TServerFinder::ParseAnswer(
        const QByteArray &datagram, const QHostAddress &sender, bool fromThisMachine)
{
    if (datagram.isEmpty())
        return "empty answer"_ba;
    if (datagram.at(0) != 'E')
        return "not an answer to the discovery request"_ba;

    TFoundServer server;
    server.Address = PlainIPv4(sender);
    QHostAddress cliAddress;
    // 'E', then fields of a 4-byte tag, a length byte and that many bytes of
    // value; unknown tags are skipped.
    qsizetype pos = 1;
    while (pos < datagram.size()) {
        if (datagram.size() - pos < 5)
            return "cut off in the middle of a field"_ba;
        const QByteArray tag = datagram.mid(pos, 4);
        const auto length = static_cast<unsigned char>(datagram.at(pos + 4));
        pos += 5;
        if (datagram.size() - pos < length)
            return "cut off in the "_ba + Printable(tag) + " field"_ba;
        const QByteArray value = datagram.mid(pos, length);
        pos += length;

        if (tag == "NAME"_ba) {
            server.Name = value;
        } else if (tag == "VERS"_ba) {
            server.Version = value;
        } else if (tag == "CLIA"_ba) {
            cliAddress = StrictIPv4(value);
        } else if (tag == "CLIP"_ba) {
            if (!IsDigits(value))
                return "command-line port \""_ba + Printable(value, 16) + "\" is not a number"_ba;
            const quint16 port = PortNumber(value);
            if (port == 0)
                return "command-line port "_ba + Printable(value, 16) + " is out of range"_ba;
            server.CliPort = port;
        } else if (tag == "JSON"_ba) {
            // Only the pictures come from there: a web port that does not read
            // leaves the server's default, and the answer stands.
            const quint16 port = IsDigits(value) ? PortNumber(value) : 0;
            server.WebPort = port != 0 ? port : TFoundServer::DefaultWebPort;
        }
    }

    // Where to connect. The answer comes from the server's discovery socket,
    // which is bound to its --playeraddr address (or to all of its addresses);
    // its command-line interface listens on CLIA when it was started with
    // --cliaddr, on all of its addresses otherwise (CLIA is then left out).
    // IPAD is the address of its web server (--httpaddr) and says nothing
    // about the command-line port, so it is not used. A CLIA that is one
    // address is what the interface accepts on, even when the answer came
    // from another of the server's addresses: it wins over the sender.
    // 0.0.0.0 (all addresses), broadcast and multicast addresses name no
    // single machine: the sender stays. A loopback CLIA is reachable only on
    // the server's own machine: it is taken when the answer came from this
    // machine; from another one, 127.0.0.1 would be a server of our own, not
    // the one that answered, so the sender stays.
    if (!cliAddress.isNull() && cliAddress != QHostAddress(QHostAddress::AnyIPv4)
            && cliAddress != QHostAddress(QHostAddress::Broadcast) && !cliAddress.isMulticast()) {
        if (!cliAddress.isLoopback() || fromThisMachine || server.Address.isLoopback())
            server.Address = cliAddress;
    }
    return server;
}

QByteArray TServerFinder::FoundLine(const TFoundServer &server)
{
    return "Found the music server "_ba + Describe(server);
}

QByteArray TServerFinder::AnsweredLine(const QList<TFoundServer> &servers)
{
    QByteArray line = "Music servers that answered: "_ba;
    for (qsizetype i = 0; i < servers.size(); ++i) {
        if (i > 0)
            line += ", "_ba;
        line += Describe(servers.at(i));
    }
    return line;
}

QByteArray TServerFinder::NoneLine()
{
    return "No music server answered on the local network"_ba;
}

QByteArray TServerFinder::IgnoredLine(const QHostAddress &sender, const QByteArray &problem)
{
    return "Ignored a discovery answer from "_ba + AddressText(PlainIPv4(sender)) + ": "_ba
            + problem;
}

QList<QByteArray> TServerFinder::LogLines(const TFindResult &result)
{
    QList<QByteArray> lines = result.Problems;
    if (result.Servers.isEmpty()) {
        lines.append(NoneLine());
        return lines;
    }
    lines.append(FoundLine(result.Servers.first()));
    if (result.Servers.size() > 1)
        lines.append(AnsweredLine(result.Servers));
    return lines;
}

void TServerFinder::Find()
{
    if (m_finding)
        return; // the running search answers for this call too
    m_finding = true;
    m_result = {};
    m_ignoredLines = 0;
    m_moreIgnored = 0;
    m_localAddresses = QNetworkInterface::allAddresses();

    // A fresh socket each time: answers to an earlier search cannot mix in.
    // Qt allows broadcasts on every UDP socket it opens.
    m_socket = new QUdpSocket(this);
    if (!m_socket->bind(QHostAddress::AnyIPv4, 0)) {
        AddProblem("Could not open a socket to look for the music server: "_ba
                + m_socket->errorString().toUtf8());
        CloseSocket();
        // The result comes from the event loop, as it always does.
        QTimer::singleShot(0, this, &TServerFinder::FinderDone);
        return;
    }
    const QByteArray request = Request();
    const QList<QHostAddress> targets = Targets();
    for (const QHostAddress &target : targets) {
        if (m_socket->writeDatagram(request, target, m_targetPort) != request.size())
            AddProblem("Could not send the discovery request to "_ba + AddressText(target)
                    + " port "_ba + QByteArray::number(m_targetPort) + ": "_ba
                    + m_socket->errorString().toUtf8());
    }
    // Send failures are reported above; later faults come by this signal.
    connect(m_socket, &QUdpSocket::errorOccurred, this, &TServerFinder::FinderError);
    connect(m_socket, &QIODevice::readyRead, this, &TServerFinder::FinderRead);
    m_waitTimer.start();
}

void TServerFinder::TakeDatagrams(int limit)
{
    for (int taken = 0; taken < limit && m_socket && m_socket->hasPendingDatagrams(); ++taken) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        if (!datagram.isValid())
            break;
        TakeAnswer(datagram.data(), datagram.senderAddress());
    }
}

void TServerFinder::TakeAnswer(const QByteArray &datagram, const QHostAddress &sender)
{
    const QHostAddress from = PlainIPv4(sender);
    const bool fromThisMachine = from.isLoopback() || m_localAddresses.contains(from);
    const TDiscoveryAnswer answer = ParseAnswer(datagram, from, fromThisMachine);
    if (const auto *problem = std::get_if<QByteArray>(&answer)) {
        // The same answer again (one per broadcast address it reached) adds nothing.
        const QByteArray line = IgnoredLine(from, *problem);
        if (m_result.Problems.contains(line))
            return;
        if (m_ignoredLines < MaxProblemLines) {
            ++m_ignoredLines;
            m_result.Problems.append(line);
        } else {
            ++m_moreIgnored;
        }
        return;
    }
    const TFoundServer &server = std::get<TFoundServer>(answer);
    // A server reached by several broadcast addresses answers each of them.
    for (const TFoundServer &known : std::as_const(m_result.Servers)) {
        if (known.Address == server.Address)
            return;
    }
    m_result.Servers.append(server);
}

void TServerFinder::AddProblem(const QByteArray &line)
{
    if (!m_result.Problems.contains(line))
        m_result.Problems.append(line);
}

void TServerFinder::FinderRead()
{
    TakeDatagrams(MaxReadsPerTurn);
}

void TServerFinder::FinderError()
{
    if (!m_socket)
        return;
    AddProblem("Error while waiting for discovery answers: "_ba + m_socket->errorString().toUtf8());
}

void TServerFinder::FinderDone()
{
    if (!m_finding)
        return;
    try {
        // Answers that arrived by now count, also those not yet read.
        TakeDatagrams(MaxReadsAtEnd);
        CloseSocket();
        m_waitTimer.stop();
        if (m_moreIgnored > 0)
            m_result.Problems.append("Ignored "_ba + QByteArray::number(m_moreIgnored)
                    + (m_moreIgnored == 1 ? " more discovery answer"_ba
                                          : " more discovery answers"_ba));
        const TFindResult result = std::exchange(m_result, {});
        m_finding = false;
        emit Finished(result);
    } catch (const std::exception &error) {
        m_finding = false;
        qWarning("Music server discovery: %s", error.what());
    } catch (...) {
        m_finding = false;
        qWarning("Music server discovery: unknown error");
    }
}

void TServerFinder::CloseSocket()
{
    if (!m_socket)
        return;
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->close();
    m_socket->deleteLater();
    m_socket = nullptr;
}
