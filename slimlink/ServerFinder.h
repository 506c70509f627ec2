#pragma once

#include <functional>
#include <variant>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

#include "wire/Ports.h"

class QUdpSocket;

// A music server that answered the discovery request.
struct TFoundServer
{
    static constexpr quint16 DefaultWebPort = 9000; // the server's own default

    QHostAddress Address; // where to reach its command-line interface
    quint16 CliPort = Wire::ServerCliPort; // from CLIP; 9090 when the answer names none
    QByteArray Name; // NAME, empty when not given
    QByteArray Version; // VERS, empty when not given
    // From JSON: the web port, which serves the cover pictures; 9000 when the
    // answer names none or one that is not a port.
    quint16 WebPort = DefaultWebPort;
};

// The outcome of one search.
struct TFindResult
{
    QList<TFoundServer> Servers; // good answers in arrival order, each address once
    QList<QByteArray> Problems; // one log line per ignored answer or socket fault
};

// One answer datagram read: the server, or why the answer cannot be used.
using TDiscoveryAnswer = std::variant<TFoundServer, QByteArray>;

// Asks the local network for the music server: sends the server's discovery
// request (UDP, port 3483) and collects the answers for a short while.
class TServerFinder : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DiscoveryPort = Wire::ServerDiscoveryPort;
    static constexpr quint16 DefaultCliPort = Wire::ServerCliPort;
    static constexpr int DefaultWaitMs = 1500;
    // Lines for ignored answers in one search: an answer repeated adds no line,
    // and the ignored answers not shown beyond these are counted in one line.
    static constexpr int MaxProblemLines = 10;

    explicit TServerFinder(QObject *parent = nullptr);
    ~TServerFinder() override;

    // Where the request goes. The default, 255.255.255.255 and port 3483, also
    // sends it to the broadcast address of each network interface that is up
    // and running (loopback excepted); any other address gets it alone.
    void SetTarget(const QHostAddress &address, quint16 port);
    // How long answers are collected after the request went out.
    void SetWaitMs(int ms);
    int WaitMs() const { return m_waitTimer.interval(); }
    // The addresses the next request goes to, in sending order.
    QList<QHostAddress> Targets() const;
    quint16 TargetPort() const { return m_targetPort; }

    // Sends the request from a fresh socket and returns at once; Finished
    // comes when the wait is over. A call while a search runs is ignored: the
    // running search goes on and its result is the one that comes.
    void Find();
    bool IsFinding() const { return m_finding; }

    // The request: 'e' and the tags asked for, each with an empty value.
    static QByteArray Request();
    // Reads one answer that came from sender. Pure; fromThisMachine tells
    // whether sender is one of this machine's own addresses (a loopback
    // sender always is).
    static TDiscoveryAnswer ParseAnswer(
            const QByteArray &datagram, const QHostAddress &sender, bool fromThisMachine = false);

    // Log lines, one line each.
    // "Found the music server vm at 192.168.1.20 (command-line port 9090)"
    static QByteArray FoundLine(const TFoundServer &server);
    // "Music servers that answered: vm at 192.168.1.20 (command-line port 9090), ..."
    static QByteArray AnsweredLine(const QList<TFoundServer> &servers);
    // "No music server answered on the local network"
    static QByteArray NoneLine();
    // "Ignored a discovery answer from 192.168.1.20: <problem>"
    static QByteArray IgnoredLine(const QHostAddress &sender, const QByteArray &problem);
    // Everything a search has to say, in order: the problems, then the server
    // found (and the list of all when more than one answered), or that none did.
    static QList<QByteArray> LogLines(const TFindResult &result);

signals:
    // A search has ended. A slot may call Find again; to delete the finder
    // from it, use deleteLater.
    void Finished(const TFindResult &result);

private:
    void FinderRead();
    void FinderError();
    void FinderDone();
    void TakeDatagrams(int limit);
    void TakeAnswer(const QByteArray &datagram, const QHostAddress &sender);
    void AddProblem(const QByteArray &line);
    void CloseSocket();

    QTimer m_waitTimer; // the collection of answers
    QUdpSocket *m_socket = nullptr;
    QHostAddress m_target{ QHostAddress::Broadcast };
    quint16 m_targetPort = DiscoveryPort;
    TFindResult m_result; // of the running search
    QList<QHostAddress> m_localAddresses; // of this machine, read when a search starts
    int m_ignoredLines = 0; // lines for ignored answers in the running search
    int m_moreIgnored = 0; // ignored answers beyond MaxProblemLines
    bool m_finding = false;
};
