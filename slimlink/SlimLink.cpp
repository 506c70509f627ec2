// The link to the music server's command-line interface: connecting and
// reconnecting, the login, sending commands, taking received lines, noticing a
// server that has gone silent, and the wait that keeps the window's events
// running.

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTimer>

#include "app/MainForm.h"
#include "panel/Client.h"
#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

namespace {

// Stands in for the password in the log, whatever the password is.
const QByteArray PasswordMask = "******"_ba;

// The cheap query sent to a server that has been silent for a while.
const QByteArray ProbeQuery = "version ?"_ba;

// A login word: blanks written as "%20" as the server expects, and the bytes at
// which the server ends a line ("|", CR, LF, NUL) escaped too, so that a
// password holding one cannot cut the login line short. Everything else,
// "%" included, goes as it is.
QByteArray LoginWord(const QByteArray &text)
{
    QByteArray out = EscapeSpaces(text);
    out.replace('|', "%7C"_ba);
    out.replace('\r', "%0D"_ba);
    out.replace('\n', "%0A"_ba);
    out.replace('\0', "%00"_ba);
    return out;
}

QByteArray Seconds(int ms)
{
    return QByteArray::number(ms / 1000.0);
}

} // namespace

void TMainForm::ConnectClick()
{
    if (Connected) {
        AddLog("Disconnect from SlimServer"_ba);
        m_connecting = false;
        m_attemptTimer->stop();
        if (SlimClientSocket->state() == QAbstractSocket::ConnectedState) {
            // Our own close: the disconnected handling runs here, once.
            {
                const QSignalBlocker blocker(SlimClientSocket);
                SlimClientSocket->abort();
            }
            m_peerClosed = false;
            SlimClientSocketDisconnected();
            // Its wait for the panels may have seen the link come back: then
            // there is nothing left to take down.
            if (Connected)
                return;
        } else {
            const QSignalBlocker blocker(SlimClientSocket);
            SlimClientSocket->abort();
        }
        Connect->setText(u"Connect to Slimserver"_s);
        Connected = false;
        Panel->StopService();
        if (Connected)
            return;
        Squeezeboxes->setEnabled(false);
        Artists->Clear();
        Albums->Clear();
        Genres->Clear();
        Playlists->Clear();
        return;
    }

    const QByteArray host = !OptServerIP.isEmpty() ? OptServerIP : IPAddress->text().toLocal8Bit();
    qint32 port = DefaultSlimPort;
    if (!OptServerPort.isEmpty() && !TryReadInt(OptServerPort, &port))
        port = DefaultSlimPort;
    AddLog("Connect to SlimServer"_ba);
    m_serverName = (host.isEmpty() ? "(no address)"_ba : host) + " port "_ba
            + QByteArray::number(port);

    // The attempt runs in the background; the window stays responsive while the
    // system connects. Success arrives as the socket's connected signal.
    if (host.isEmpty() || port <= 0 || port > 65535
        || SlimClientSocket->state() != QAbstractSocket::UnconnectedState) {
        AddLog(host.isEmpty() ? "No server address: give /SlimIP or type it in the address box"_ba
                              : "Cannot connect to "_ba + m_serverName);
        ConnectFailed();
        return;
    }
    AddLog("Trying "_ba + m_serverName);
    m_rx.Clear();
    m_peerClosed = false;
    m_loginSent = false;
    m_countEchoed = false;
    m_connecting = true;
    // The system's own connect can take minutes against a machine that is off;
    // give up sooner and try again at the usual pace.
    m_attemptTimer->start(ConnectTimeoutMs);
    SlimClientSocket->connectToHost(QString::fromLocal8Bit(host), quint16(port),
                                    QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
}

void TMainForm::ConnectFailed()
{
    AddLog("Connect failed"_ba);
    ScheduleReconnect();
}

void TMainForm::AttemptTimedOut()
{
    if (!m_connecting)
        return;
    m_connecting = false;
    {
        const QSignalBlocker blocker(SlimClientSocket);
        SlimClientSocket->abort();
    }
    AddLog("Connection error: no answer from "_ba + m_serverName + " in "_ba
           + Seconds(ConnectTimeoutMs) + " s"_ba);
    ConnectFailed();
}

void TMainForm::ConnectTimerTimer()
{
    ConnectTimer->stop();
    AddLog("Attempt connect"_ba);
    const bool wasUp = Connected;
    try {
        ConnectClick();
    } catch (...) {
        ScheduleReconnect();
        AddLog("Connect failed"_ba);
    }
    // A tick that found the link counted as up but without a working
    // connection (the transport failed, or the connected handling did) has
    // just taken it down; keep trying, or the link would stay down for good.
    if (wasUp && !Connected && !ConnectTimer->isActive())
        ScheduleReconnect();
}

void TMainForm::ScheduleReconnect()
{
    // A reconnection already pending keeps its time; a pending start-up
    // attempt is replaced by one a full interval from now.
    if (ConnectTimer->isActive() && ConnectTimer->interval() == ReconnectMs)
        return;
    ConnectTimer->setInterval(ReconnectMs);
    ConnectTimer->start();
}

void TMainForm::SlimClientSocketConnected()
{
    m_connecting = false;
    m_attemptTimer->stop();
    SlimClientSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The system notices a peer that vanished without closing, in its time;
    // the idle probe below notices it sooner.
    SlimClientSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    AddLog("Connected to "_ba + m_serverName);
    try {
        Connect->setText(u"Disconnect from Slimserver"_s);
        Connected = true;
        Squeezeboxes->setEnabled(true);
        Panel->StartService();
        m_lastNewsong.clear();
        Login();
        SendCommand("player count ?"_ba);
        m_awaitingCount = true;
        m_answerTimer->start(AnswerWaitMs);
        m_probeSent = false;
        m_idleTimer->start(IdleProbeMs);
        ReadSocket->start();
    } catch (const std::exception &error) {
        // The connection is closed again without the disconnected handling;
        // what was done so far stays done.
        {
            const QSignalBlocker blocker(SlimClientSocket);
            SlimClientSocket->abort();
        }
        StopWatching();
        AddLog("Panel service: "_ba + QByteArray(error.what()));
        ConnectFailed();
    }
}

void TMainForm::SlimClientSocketDisconnected()
{
    ReadSocket->stop();
    StopWatching();
    StopSeeking();
    Connect->setText(u"Connect to Slimserver"_s);
    Connected = false;
    Squeezeboxes->setEnabled(false);
    // The next attempt is armed before the panels are told: the panel
    // service's wait for them to leave runs the event loop, and an attempt
    // that succeeds inside it brings the service back at once.
    ScheduleReconnect();
    Panel->StopService();
}

void TMainForm::StopWatching()
{
    m_idleTimer->stop();
    m_answerTimer->stop();
    m_stopCheckTimer->stop();
    m_awaitingCount = false;
}

void TMainForm::SlimClientSocketError()
{
    const QAbstractSocket::SocketError error = SlimClientSocket->error();
    if (m_connecting) {
        // The attempt failed: no name, refused, unreachable.
        m_connecting = false;
        m_attemptTimer->stop();
        AddLog("Connection error: "_ba + SlimClientSocket->errorString().toLocal8Bit() + " ("_ba
               + m_serverName + ')');
        ConnectFailed();
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError)
        return; // a close, handled after the lines received before it
    if (ReadSocket->isActive()) {
        // The transport failed: stop taking lines and try again later.
        AddLog("Lost the link to "_ba + m_serverName + ": "_ba
               + SlimClientSocket->errorString().toLocal8Bit());
        ReadSocket->stop();
        StopWatching();
        ScheduleReconnect();
    }
}

void TMainForm::IdleTimerTimer()
{
    if (!Connected || !ReadSocket->isActive())
        return;
    if (!m_probeSent) {
        // Silence can be a paused player; ask something cheap to tell.
        m_probeSent = true;
        SendCommand(ProbeQuery);
        m_idleTimer->start(IdleLossMs);
        return;
    }
    // Nothing at all for the probe's whole wait: a server machine switched off,
    // a cable pulled. Treat it like a close.
    AddLog("Lost the link to "_ba + m_serverName + ": no answer for "_ba
           + Seconds(IdleProbeMs + IdleLossMs) + " s"_ba);
    {
        const QSignalBlocker blocker(SlimClientSocket);
        SlimClientSocket->abort();
    }
    m_peerClosed = false;
    m_rx.Clear();
    SlimClientSocketDisconnected();
}

void TMainForm::AnswerTimerTimer()
{
    if (m_awaitingCount && Connected)
        AddLog("The server at "_ba + m_serverName
               + " accepted the connection but has not answered \"player count ?\" in "_ba
               + Seconds(AnswerWaitMs) + " s"_ba);
}

void TMainForm::ReadSocketTimer()
{
    TakeLines();
}

void TMainForm::QueueTakeLines()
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
                if (ReadSocket->isActive())
                    TakeLines();
            },
            Qt::QueuedConnection);
}

void TMainForm::ReadAvailable()
{
    if (SlimClientSocket->bytesAvailable() <= 0)
        return;
    m_rx.Append(SlimClientSocket->readAll());
    // The server is there: the silence watch starts again.
    m_probeSent = false;
    if (ReadSocket->isActive())
        m_idleTimer->start(IdleProbeMs);
}

void TMainForm::TakeLines()
{
    ReadAvailable();

    // One line at a time: take it out, then handle it. A handler that waits
    // runs this again inside its wait, which goes on with the following lines.
    QByteArray line;
    while (ReadSocket->isActive() && m_rx.TakeLine(line)) {
        ReportDroppedLine();
        NoteFirstAnswer(line);
        AddLog("Rx: "_ba + line);
        try {
            HandleResponse(line);
        } catch (...) {
            // A line that cannot be handled is dropped; the next one goes on.
        }
        ReadAvailable();
    }

    ReportDroppedLine();

    if (m_peerClosed && ReadSocket->isActive()
        && SlimClientSocket->state() != QAbstractSocket::ConnectedState
        && SlimClientSocket->bytesAvailable() == 0) {
        // The server closed the connection: its complete lines are handled,
        // an unfinished rest is dropped.
        m_peerClosed = false;
        m_rx.Clear();
        ExplainClose();
        SlimClientSocketDisconnected();
    }
}

void TMainForm::NoteFirstAnswer(const QByteArray &line)
{
    if (!m_awaitingCount || !line.startsWith("player count"))
        return;
    if (line.startsWith("player count ")) {
        m_awaitingCount = false;
        m_answerTimer->stop();
    } else {
        // The query came back without a value: the server wants a login first.
        m_countEchoed = true;
    }
}

void TMainForm::ExplainClose()
{
    if (!m_awaitingCount) {
        AddLog("Lost the link to "_ba + m_serverName + ": the server closed the connection"_ba);
        return;
    }
    if (m_loginSent)
        AddLog("The server at "_ba + m_serverName + " refused the login of user \""_ba
               + LoginUser()
               + "\" and closed the connection: check the user name and password "
                 "(/UserName and /Password, or the User Name and Password boxes)"_ba);
    else if (m_countEchoed)
        AddLog("The server at "_ba + m_serverName
               + " asks for a login and closed the connection: give /UserName and /Password, "
                 "or type them in the User Name and Password boxes"_ba);
    else
        AddLog("The server at "_ba + m_serverName
               + " closed the connection before it answered \"player count ?\""_ba);
}

void TMainForm::ReportDroppedLine()
{
    m_droppedBytes += m_rx.TakeDropped();
    if (m_droppedBytes > 0 && !m_rx.Dropping()) {
        AddLog("Dropped a line of "_ba + QByteArray::number(m_droppedBytes)
               + " bytes from the server: longer than any reply should be"_ba);
        m_droppedBytes = 0;
    }
}

void TMainForm::SendCommand(const QByteArray &line)
{
    AddLog("Tx: "_ba + line);
    if (SlimClientSocket->state() == QAbstractSocket::ConnectedState)
        SlimClientSocket->write(line + "\r\n"_ba);
}

QByteArray TMainForm::LoginUser() const
{
    return !OptUserName.isEmpty() ? OptUserName : UserName->text().toLocal8Bit();
}

void TMainForm::Login()
{
    // The options come first; without them, what was typed in the boxes.
    const QByteArray user = LoginUser();
    const QByteArray password =
            !OptPassword.isEmpty() ? OptPassword : Password->text().toLocal8Bit();
    if (user.isEmpty() || password.isEmpty())
        return;
    const QByteArray head = "login "_ba + LoginWord(user) + ' ';
    AddLog("Tx: "_ba + head + PasswordMask);
    if (SlimClientSocket->state() == QAbstractSocket::ConnectedState)
        SlimClientSocket->write(head + LoginWord(password) + "\r\n"_ba);
    m_loginSent = true;
}

void TMainForm::Delay(double seconds, const std::function<bool()> &until)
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
        if (ReadSocket->isActive())
            TakeLines();
        if (m_quitting)
            return;
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    } while (clock.elapsed() <= limitMs && !m_quitting);
}
