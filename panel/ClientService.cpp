// The panel service's TCP server: accepting panels, greeting them, taking their
// command lines one at a time, and the opening and closing of the whole service.
#include <stdexcept>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaMethod>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "panel/Client.h"
#include "panel/Discovery.h"
#include "panel/PanelConnection.h"
#include "wire/Tokens.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int ListenBacklog = 15;

} // namespace

TClient::TClient(quint16 port, QObject *parent)
    : QObject(parent)
    , TcpServer(new QTcpServer(this))
    , UdpServer(new TDiscoveryResponder(port, &m_serverName, this))
    , m_main(std::make_unique<TDisplayGroup>())
    , m_port(port)
{
    TcpServer->setListenBacklogSize(ListenBacklog);
    connect(TcpServer, &QTcpServer::newConnection, this, &TClient::PanelAccept);
    UdpServer->OnError = [this](const QString &message) {
        ReportError(message);
    };
}

TClient::~TClient()
{
    m_destroying = true; // from here on no handler runs
    Broadcast("Disconnected"_ba);
    CloseServer(false);
    UdpServer->Close();
}

bool TClient::IsListening() const
{
    return TcpServer->isListening();
}

quint16 TClient::Port() const
{
    return m_port;
}

void TClient::StartService()
{
    if (!UdpServer->IsOpen()) {
        UdpServer->Open();
        ++m_starts;
    }
    if (!TcpServer->isListening()) {
        // Every address, IPv4 and IPv6; IPv4 peers show as plain dotted addresses.
        if (!TcpServer->listen(QHostAddress::Any, m_port))
            throw std::runtime_error(TcpServer->errorString().toStdString());
    }
    if (m_down) {
        // Back before the panels left: they were told "Disconnected". They
        // get the whole state again once it is the player's, not the one from
        // before (ReleaseHeld).
        m_down = false;
        for (TPanelConnection *conn : std::as_const(m_connections)) {
            if (conn->IsGreeted() && !conn->IsFinished())
                conn->SetHeld(true);
        }
    }
}

void TClient::ReleaseHeld(const TDisplayGroup *room)
{
    const QList<TPanelConnection *> connections = m_connections;
    for (TPanelConnection *conn : connections) {
        if (!conn->IsHeld() || (room && conn->Room() != room))
            continue;
        conn->SetHeld(false);
        if (!conn->IsFinished())
            SendWholeState(conn);
    }
}

int TClient::HeldCount() const
{
    return int(std::count_if(
            m_connections.cbegin(), m_connections.cend(), [](const TPanelConnection *conn) {
                return conn->IsHeld();
            }));
}

void TClient::StopService()
{
    Broadcast("Disconnected"_ba);
    m_down = true;
    // Whatever they are waiting for, they are told again when it comes.
    for (TPanelConnection *conn : std::as_const(m_connections))
        conn->SetHeld(false);
    UdpServer->Close();
    const quint64 starts = m_starts;
    QPointer<TClient> self(this);
    for (int turn = 0; turn < MaxStopTurns && m_clientCount > 0; ++turn) {
        WaitTurn(m_stopTurnSeconds, starts);
        if (!self || m_destroying)
            return;
        // Started again while we waited (the link came back): the service is
        // wanted open, so this stop is over.
        if (m_starts != starts)
            return;
    }
    CloseServer(true);
    m_down = false;
}

void TClient::WaitTurn(double seconds, quint64 starts)
{
    // A service started again (the link came back) ends the wait at once.
    QPointer<TClient> self(this);
    const auto restarted = [self, starts] {
        return !self || self->m_destroying || self->m_starts != starts;
    };
    if (m_delay) {
        const auto delay = m_delay;
        delay(seconds, restarted);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = static_cast<qint64>(qBound(0.0, seconds * 1000.0, 1e12));
    while (!restarted() && clock.elapsed() < limitMs) {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(qMin<qint64>(limitMs - clock.elapsed(), 100)), &loop,
                &QEventLoop::quit);
        loop.exec();
    }
}

void TClient::ReportError(const QString &message)
{
    if (!m_destroying && isSignalConnected(QMetaMethod::fromSignal(&TClient::OnError)))
        emit OnError(message);
    else
        qWarning("Panel service: %s", qUtf8Printable(message));
}

void TClient::CloseServer(bool handleEvents)
{
    while (QTcpSocket *socket = TcpServer->nextPendingConnection())
        Adopt(socket);
    TcpServer->close();
    QList<QPointer<TPanelConnection>> closing;
    for (TPanelConnection *conn : std::as_const(m_connections)) {
        conn->Close();
        closing.append(conn);
    }
    if (!handleEvents)
        return; // destruction: nothing more is handled; the connections go with us
    // Whatever each panel had sent is handled now, then its disconnect, so that
    // the count is complete when the close is over.
    QPointer<TClient> self(this);
    for (const QPointer<TPanelConnection> &conn : std::as_const(closing)) {
        while (self && conn && !conn->IsFinished())
            PanelStep(conn);
        if (!self)
            return;
    }
}

// --- panel connections ---

void TClient::PanelAccept()
{
    while (QTcpSocket *socket = TcpServer->nextPendingConnection()) {
        // Display lines go out at once: a list ends in a short segment that
        // Nagle's algorithm would hold back until the panel acknowledges.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        TPanelConnection *conn = Adopt(socket);
        connect(conn, &TPanelConnection::Activity, this, [this, conn] {
            QueueServe(conn);
        });
        QueueServe(conn);
    }
}

TPanelConnection *TClient::Adopt(QTcpSocket *socket)
{
    auto *conn = new TPanelConnection(socket, this);
    // The panel's display sends to it alone, unless it waits for the state
    // of its room after the link came back.
    conn->Display()->SetBroadcast([this, conn](const QByteArray &line) {
        if (!conn->IsHeld() && !conn->IsFinished())
            SendLine(conn, line);
    });
    conn->Display()->SetArtSink([this, conn](const QByteArray &picture) {
        if (!conn->IsHeld() && !conn->IsFinished())
            SendArt(conn, picture);
    });
    Join(conn, m_main.get());
    m_connections.append(conn); // broadcasts reach it from now on
    return conn;
}

void TClient::QueueServe(TPanelConnection *conn)
{
    if (conn->ServeQueued() || conn->IsFinished())
        return;
    conn->SetServeQueued(true);
    // Each event of a panel is handled in a call of its own from the event loop,
    // never inside a socket's signal: a handler may wait in a nested event loop,
    // and then the panel's next events are handled inside that wait, in order.
    QMetaObject::invokeMethod(
            this,
            [this, guard = QPointer<TPanelConnection>(conn)] {
                if (!guard)
                    return;
                guard->SetServeQueued(false);
                PanelStep(guard);
            },
            Qt::QueuedConnection);
}

void TClient::PanelStep(TPanelConnection *conn)
{
    if (m_destroying || conn->IsFinished())
        return;
    if (!conn->IsGreeted()) {
        conn->MarkGreeted();
        QueueServe(conn); // its lines come next
        PanelConnect(conn);
        return;
    }
    QByteArray line;
    switch (conn->TakeLine(&line)) {
    case TPanelConnection::TTake::Line:
        QueueServe(conn); // the next line, also while this one's handler waits
        PanelExecute(conn, line);
        return;
    case TPanelConnection::TTake::TooLong:
        EndConnection(conn);
        return;
    case TPanelConnection::TTake::NoLine:
        if (conn->IsClosed())
            PanelDisconnect(conn);
        return;
    }
}

void TClient::PanelConnect(TPanelConnection *conn)
{
    ++m_clientCount;
    TDisplayGroup *room = m_chooseRoom ? m_chooseRoom(conn->PeerAddress()) : nullptr;
    Join(conn, room ? room : m_main.get());
    SendLines(conn, conn->Display()->GreetingLines(m_displayFlags));
    m_lastConnectIP = conn->PeerAddress();
    QPointer<TPanelConnection> guard(conn);
    if (!m_destroying)
        emit OnPanelConnected(conn);
    if (guard && !m_destroying) {
        // Its room's picture; empty while there is none (or no cover art).
        SendArt(guard, guard->Display()->Art());
        // The link to the music server is down: what it was just shown is
        // the last state heard, not the player's.
        if (m_down)
            SendLine(guard, "Disconnected"_ba);
    }
}

void TClient::PanelExecute(TPanelConnection *conn, const QByteArray &line)
{
    QPointer<TClient> self(this);
    QPointer<TPanelConnection> guard(conn);
    QString failure;
    try {
        Dispatch(conn, line);
        return;
    } catch (const TParseError &) {
        // An invalid number ends this panel's connection, nothing more.
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self)
        return;
    if (!failure.isEmpty())
        ReportError(failure);
    if (guard && !guard->IsFinished())
        EndConnection(guard);
}

void TClient::EndConnection(TPanelConnection *conn)
{
    conn->Discard(); // lines read after the failing one are not handled
    conn->Close();
    PanelDisconnect(conn);
}

void TClient::PanelDisconnect(TPanelConnection *conn)
{
    conn->MarkFinished();
    m_connections.removeOne(conn);
    if (m_clientCount > 0)
        --m_clientCount;
    m_lastDisconnectIP = conn->PeerAddress();
    if (conn->Room())
        conn->Room()->RemoveMember(conn->Display());
    conn->SetRoom(nullptr);
    conn->deleteLater();
    if (!m_destroying)
        emit OnPanelDisconnected(conn);
}
