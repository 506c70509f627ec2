#include "slimlink/SlimLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTcpSocket>

#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

namespace {

// Stands in for the password in the log, whatever the password is.
const QByteArray PasswordMask = "******"_ba;

// The cheap query sent to a server that has been silent for a while.
const QByteArray ProbeQuery = "version ?"_ba;

QByteArray Seconds(qint64 ms)
{
    return QByteArray::number(double(ms) / 1000.0);
}

} // namespace

TSlimLink::TSlimLink(const TLinkSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_socket(new QTcpSocket(this))
{
    ConnectTimer.setInterval(m_settings.StartDelayMs);
    ReadSocket.setInterval(m_settings.PollMs);
    for (QTimer *timer : { &m_attemptTimer, &m_answerTimer, &m_idleTimer })
        timer->setSingleShot(true);
    connect(&ConnectTimer, &QTimer::timeout, this, &TSlimLink::AttemptDue);
    connect(&ReadSocket, &QTimer::timeout, this, &TSlimLink::TakeLines);
    connect(&m_attemptTimer, &QTimer::timeout, this, &TSlimLink::AttemptTimedOut);
    connect(&m_answerTimer, &QTimer::timeout, this, &TSlimLink::AnswerTimerTimer);
    connect(&m_idleTimer, &QTimer::timeout, this, &TSlimLink::IdleTimerTimer);
    connect(m_socket, &QTcpSocket::connected, this, &TSlimLink::SocketConnected);
    // Lines are handled as soon as they arrive; the poll stays as the guarantee
    // (a nested wait cannot get this signal again).
    connect(m_socket, &QTcpSocket::readyRead, this, &TSlimLink::QueueTakeLines);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        m_peerClosed = true;
        QueueTakeLines();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TSlimLink::SocketError);
    // Quitting ends every nested event loop at once; waits must notice.
    QCoreApplication::instance()->installEventFilter(this);
}

TSlimLink::~TSlimLink()
{
    // Dropped without the disconnected handling: nothing is scheduled or sent.
    QCoreApplication::instance()->removeEventFilter(this);
    m_socket->disconnect(this);
    m_socket->abort();
}

bool TSlimLink::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
        m_quitting = true;
    return QObject::eventFilter(watched, event);
}

void TSlimLink::Log(const QByteArray &message)
{
    emit Logged(message);
}

bool TSlimLink::QuietAttempt() const
{
    // The first two attempts after a loss are logged as they go; the log
    // tells of the later ones in the quick run when something changes.
    return m_retrying && m_retries > 2 && m_lostAt.elapsed() < m_settings.QuickRetryForMs;
}

void TSlimLink::LogAttempt(const QByteArray &message)
{
    if (!QuietAttempt())
        Log(message);
}

bool TSlimLink::IsUp() const
{
    return m_state == TLinkState::Up || m_state == TLinkState::UpNotPolling
            || m_state == TLinkState::UpWithoutConnection;
}

// --- attempts ---

void TSlimLink::ArmFirstAttempt()
{
    m_startupArmed = true;
    ConnectTimer.setInterval(m_settings.StartDelayMs);
    ConnectTimer.start();
}

void TSlimLink::ScheduleReconnect()
{
    // A reconnection already pending keeps its time; a pending start-up
    // attempt is replaced.
    if (ConnectTimer.isActive() && !m_startupArmed)
        return;
    m_startupArmed = false;
    ConnectTimer.setInterval(NextRetryMs());
    ConnectTimer.start();
}

int TSlimLink::NextRetryMs()
{
    if (!m_retrying)
        return m_settings.ReconnectMs;
    // A server that restarts is back within a minute or two: try again soon
    // and often (a refused attempt costs the server nothing), then less and
    // less often. Never sooner than the quick pace once the first retry failed.
    const int attempt = m_retries++;
    int ms = m_settings.ReconnectMs;
    if (attempt == 0)
        ms = m_settings.FirstRetryMs;
    else if (m_lostAt.elapsed() < m_settings.QuickRetryForMs)
        ms = m_settings.QuickRetryMs;
    else if (m_backoffStep < m_settings.BackoffMs.size())
        ms = m_settings.BackoffMs.at(m_backoffStep++);
    return qBound(1, ms, m_settings.ReconnectMs);
}

void TSlimLink::StopReconnect()
{
    ConnectTimer.stop();
    m_startupArmed = false;
}

void TSlimLink::Lost()
{
    m_retrying = true;
    m_lostAt.start();
    m_retries = 0;
    m_backoffStep = 0;
    m_failuresSinceReport = 0;
    m_lastFailure.clear();
    m_lastReport.invalidate();
    // The next attempt comes at the quick pace, whatever was pending.
    StopReconnect();
}

void TSlimLink::ConnectFailed(const QByteArray &reason)
{
    FailAttempt(reason);
}

void TSlimLink::FailAttempt(const QByteArray &reason)
{
    if (!m_quietAttempt || reason != m_lastFailure) {
        if (!reason.isEmpty())
            Log(reason);
        Log("Connect failed"_ba);
        m_lastFailure = reason;
        m_failuresSinceReport = 0;
        m_lastReport.start();
    } else if (++m_failuresSinceReport, m_lastReport.elapsed() >= m_settings.RetryReportMs) {
        // The same failure again and again: one line now and then, not a flood.
        Log("Still no link to "_ba + m_serverName + ": "_ba
                + QByteArray::number(m_failuresSinceReport)
                + " more attempts failed the same way in the last "_ba
                + Seconds(m_lastReport.elapsed()) + " s; trying every "_ba
                + Seconds(qMin(m_settings.QuickRetryMs, m_settings.ReconnectMs)) + " s"_ba);
        m_failuresSinceReport = 0;
        m_lastReport.start();
    }
    ScheduleReconnect();
    emit AttemptFailed();
}

void TSlimLink::Open(const QByteArray &host, qint32 port)
{
    m_serverName =
            (host.isEmpty() ? "(no address)"_ba : host) + " port "_ba + QByteArray::number(port);
    // The attempt runs in the background; the event loop goes on while the
    // system connects. Success arrives as the socket's connected signal.
    if (host.isEmpty() || port <= 0 || port > 65535 || m_state == TLinkState::Connecting
            || m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_quietAttempt = false;
        ConnectFailed(host.isEmpty()
                        ? "No server address: give /SlimIP or type it in the address box"_ba
                        : "Cannot connect to "_ba + m_serverName);
        return;
    }
    m_quietAttempt = QuietAttempt();
    LogAttempt("Trying "_ba + m_serverName);
    m_rx.Clear();
    m_peerClosed = false;
    m_loginSent = false;
    m_countEchoed = false;
    m_state = TLinkState::Connecting;
    // The system's own connect can take minutes against a machine that is off;
    // give up sooner and try again at the usual pace.
    m_attemptTimer.start(m_settings.ConnectTimeoutMs);
    m_socket->connectToHost(QString::fromLocal8Bit(host), quint16(port), QIODevice::ReadWrite,
            QAbstractSocket::IPv4Protocol);
}

void TSlimLink::Abort()
{
    const QSignalBlocker blocker(m_socket);
    m_socket->abort();
}

bool TSlimLink::Close()
{
    if (m_state == TLinkState::Answering) {
        // Connected, not yet answered: nothing was started for it.
        EndAttempt();
        return false;
    }
    m_attemptTimer.stop();
    const bool open = m_socket->state() == QAbstractSocket::ConnectedState;
    Abort();
    m_peerClosed = false;
    if (m_state == TLinkState::Connecting)
        m_state = TLinkState::Down;
    return open;
}

void TSlimLink::AttemptTimedOut()
{
    if (m_state != TLinkState::Connecting)
        return;
    m_state = TLinkState::Down;
    Abort();
    ConnectFailed("Connection error: no answer from "_ba + m_serverName + " in "_ba
            + Seconds(m_settings.ConnectTimeoutMs) + " s"_ba);
}

void TSlimLink::SocketConnected()
{
    m_attemptTimer.stop();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The system notices a peer that vanished without closing, in its time;
    // the silence watch notices it sooner.
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Up only once the server answers: a server that accepts and then says
    // nothing (frozen, overloaded) is no server for the panels.
    m_state = TLinkState::Answering;
    LogAttempt("Connected to "_ba + m_serverName);
    emit Connected();
}

void TSlimLink::FailConnected(const QByteArray &reason)
{
    Abort();
    StopWatching();
    ReadSocket.stop();
    m_state = TLinkState::UpWithoutConnection;
    m_quietAttempt = false;
    ConnectFailed(reason);
}

void TSlimLink::MarkDown()
{
    ReadSocket.stop();
    StopWatching();
    m_state = TLinkState::Down;
}

void TSlimLink::StartPolling()
{
    m_probeSent = false;
    if (m_state == TLinkState::Up)
        m_idleTimer.start(m_settings.IdleProbeMs);
    ReadSocket.start();
}

void TSlimLink::StopWatching()
{
    m_idleTimer.stop();
    m_answerTimer.stop();
    m_awaitingCount = false;
}

void TSlimLink::SocketError()
{
    const QAbstractSocket::SocketError error = m_socket->error();
    if (m_state == TLinkState::Connecting) {
        // The attempt failed: no name, refused, unreachable.
        m_state = TLinkState::Down;
        m_attemptTimer.stop();
        ConnectFailed("Connection error: "_ba + m_socket->errorString().toLocal8Bit() + " ("_ba
                + m_serverName + ')');
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError)
        return; // a close, handled after the lines received before it
    if (m_state == TLinkState::Answering) {
        // Connected, but gone before the server answered: a failed attempt.
        const QByteArray reason = "Connection error: "_ba + m_socket->errorString().toLocal8Bit()
                + " ("_ba + m_serverName + ')';
        EndAttempt();
        ConnectFailed(reason);
        return;
    }
    if (ReadSocket.isActive()) {
        // The transport failed: stop taking lines and try again later.
        Log("Lost the link to "_ba + m_serverName + ": "_ba
                + m_socket->errorString().toLocal8Bit());
        ReadSocket.stop();
        StopWatching();
        m_state = TLinkState::UpNotPolling;
        Lost();
        ScheduleReconnect();
    }
}

// --- the silence watch ---

void TSlimLink::IdleTimerTimer()
{
    if (m_state != TLinkState::Up || !ReadSocket.isActive())
        return;
    if (!m_probeSent) {
        // Silence can be a paused player; ask something cheap to tell. The
        // question and its answer stay out of the log: asked every few
        // seconds while nothing happens, they would bury what does.
        m_probeSent = true;
        m_probeAnswerDue = true;
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->write(ProbeQuery + "\r\n"_ba);
        m_idleTimer.start(m_settings.IdleLossMs);
        return;
    }
    // Nothing at all for the probe's whole wait: a server frozen or switched
    // off, a cable pulled. Treat it like a close.
    Log("Lost the link to "_ba + m_serverName + ": no answer for "_ba
            + Seconds(m_settings.IdleProbeMs + m_settings.IdleLossMs) + " s"_ba);
    Abort();
    m_peerClosed = false;
    m_rx.Clear();
    Lost();
    emit Disconnected();
}

bool TSlimLink::IsProbeAnswer(const QByteArray &line)
{
    if (!m_probeAnswerDue || !line.startsWith(ProbeQuery.first(ProbeQuery.size() - 1)))
        return false;
    m_probeAnswerDue = false;
    return true;
}

void TSlimLink::ExpectFirstAnswer()
{
    m_awaitingCount = true;
    m_answerTimer.start(m_settings.AnswerWaitMs);
}

void TSlimLink::EndAttempt()
{
    // The connection of an attempt that failed before the server answered.
    ReadSocket.stop();
    StopWatching();
    Abort();
    m_peerClosed = false;
    m_rx.Clear();
    m_state = TLinkState::Down;
}

void TSlimLink::AnswerTimerTimer()
{
    if (!m_awaitingCount || m_state != TLinkState::Answering)
        return;
    // Accepted, then silence: a server frozen or overloaded, or something
    // else on its port. Not up; the next attempt as usual.
    const QByteArray reason = "The server at "_ba + m_serverName
            + " accepted the connection but has not answered \"player count ?\" in "_ba
            + Seconds(m_settings.AnswerWaitMs) + " s"_ba;
    EndAttempt();
    ConnectFailed(reason);
}

void TSlimLink::NoteFirstAnswer(const QByteArray &line)
{
    if (!m_awaitingCount || !line.startsWith("player count"))
        return;
    if (!line.startsWith("player count ")) {
        // The query came back without a value: the server wants a login first.
        m_countEchoed = true;
        return;
    }
    m_awaitingCount = false;
    m_answerTimer.stop();
    if (m_state != TLinkState::Answering)
        return;
    m_state = TLinkState::Up;
    if (m_retrying) {
        Log("The link to "_ba + m_serverName + " is back, "_ba + Seconds(m_lostAt.elapsed())
                + " s after it was lost"_ba);
        m_retrying = false;
    }
    m_probeSent = false;
    m_idleTimer.start(m_settings.IdleProbeMs);
    emit Answered();
}

QByteArray TSlimLink::CloseExplanation() const
{
    if (m_state != TLinkState::Answering)
        return "Lost the link to "_ba + m_serverName + ": the server closed the connection"_ba;
    if (m_loginSent)
        return "The server at "_ba + m_serverName + " refused the login of user \""_ba + m_loginUser
                + "\" and closed the connection: check the user name and password "
                  "(/UserName and /Password, --password-file or MORVANE_PASSWORD, or the User "
                  "Name and Password boxes)"_ba;
    if (m_countEchoed)
        return "The server at "_ba + m_serverName
                + " asks for a login and closed the connection: give /UserName and /Password "
                  "(or --password-file, or MORVANE_PASSWORD), or type them in the User Name "
                  "and Password boxes"_ba;
    return "The server at "_ba + m_serverName
            + " closed the connection before it answered \"player count ?\""_ba;
}

// --- lines ---

void TSlimLink::QueueTakeLines()
{
    if (m_takeQueued)
        return;
    m_takeQueued = true;
    // Out of the socket's signal first: handling a line may wait in Delay, and
    // a link lost and made again inside that wait must not run inside the
    // socket's own signal.
    QMetaObject::invokeMethod(
            this,
            [this] {
                m_takeQueued = false;
                if (ReadSocket.isActive())
                    TakeLines();
            },
            Qt::QueuedConnection);
}

void TSlimLink::ReadAvailable()
{
    if (m_socket->bytesAvailable() <= 0)
        return;
    m_rx.Append(m_socket->readAll());
    // The server is there: the silence watch starts again.
    m_probeSent = false;
    if (ReadSocket.isActive())
        m_idleTimer.start(m_settings.IdleProbeMs);
}

void TSlimLink::TakeLines()
{
    ReadAvailable();

    // One line at a time: take it out, then handle it. A handler that waits
    // runs this again inside its wait, which goes on with the following lines.
    QByteArray line;
    while (ReadSocket.isActive() && m_rx.TakeLine(line)) {
        ReportDroppedLine();
        if (IsProbeAnswer(line)) {
            ReadAvailable();
            continue;
        }
        Log("Rx: "_ba + line);
        // The first answer makes the link up: what that starts comes before
        // the answer is handled.
        NoteFirstAnswer(line);
        if (!ReadSocket.isActive())
            break;
        try {
            emit LineReceived(line);
        } catch (...) {
            // A line that cannot be handled is dropped; the next one goes on.
        }
        ReadAvailable();
    }

    ReportDroppedLine();

    if (m_peerClosed && ReadSocket.isActive()
            && m_socket->state() != QAbstractSocket::ConnectedState
            && m_socket->bytesAvailable() == 0) {
        // The server closed the connection: its complete lines are handled,
        // an unfinished rest is dropped.
        m_peerClosed = false;
        m_rx.Clear();
        const QByteArray why = CloseExplanation();
        if (m_state == TLinkState::Answering) {
            // Before it answered: a failed attempt (a refused login, say).
            EndAttempt();
            ConnectFailed(why);
            return;
        }
        Log(why);
        Lost();
        emit Disconnected();
    }
}

void TSlimLink::ReportDroppedLine()
{
    m_droppedBytes += m_rx.TakeDropped();
    if (m_droppedBytes > 0 && !m_rx.Dropping()) {
        Log("Dropped a line of "_ba + QByteArray::number(m_droppedBytes)
                + " bytes from the server: longer than any reply should be"_ba);
        m_droppedBytes = 0;
    }
}

void TSlimLink::Send(const QByteArray &line)
{
    Log("Tx: "_ba + line);
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(line + "\r\n"_ba);
}

void TSlimLink::SendLogin(const QByteArray &user, const QByteArray &password)
{
    const QByteArray head = "login "_ba + EscapeLoginWord(user) + ' ';
    Log("Tx: "_ba + head + PasswordMask);
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(head + EscapeLoginWord(password) + "\r\n"_ba);
    m_loginSent = true;
    m_loginUser = user;
}

void TSlimLink::Delay(double seconds, const std::function<bool()> &until)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = qint64(seconds * 1000.0);
    do {
        if (until && until())
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Neither the poll nor the socket's ready signal fires again while the
        // handler that waits here runs inside one of them: take lines here.
        if (ReadSocket.isActive())
            TakeLines();
        if (m_quitting)
            return;
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    } while (clock.elapsed() <= limitMs && !m_quitting);
}
