// The link to the music server's command-line interface: connecting and
// reconnecting, the login, sending commands, taking received lines, and the
// wait that keeps the window's events running.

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

constexpr int ReconnectMs = 30000;

// Stands in for the password in the log, whatever the password is.
const QByteArray PasswordMask = "******"_ba;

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

} // namespace

void TMainForm::ConnectClick()
{
    if (Connected) {
        AddLog("Disconnect from SlimServer"_ba);
        m_connecting = false;
        if (SlimClientSocket->state() == QAbstractSocket::ConnectedState) {
            // Our own close: the disconnected handling runs here, once.
            {
                const QSignalBlocker blocker(SlimClientSocket);
                SlimClientSocket->abort();
            }
            m_peerClosed = false;
            SlimClientSocketDisconnected();
        } else {
            const QSignalBlocker blocker(SlimClientSocket);
            SlimClientSocket->abort();
        }
        Connect->setText(u"Connect to Slimserver"_s);
        Connected = false;
        Panel->StopService();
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

    // The attempt runs in the background; the window stays responsive while the
    // system connects. Success arrives as the socket's connected signal.
    if (host.isEmpty() || port <= 0 || port > 65535
        || SlimClientSocket->state() != QAbstractSocket::UnconnectedState) {
        ConnectFailed();
        return;
    }
    m_rx.Clear();
    m_peerClosed = false;
    m_loginSent = false;
    m_connecting = true;
    SlimClientSocket->connectToHost(QString::fromLocal8Bit(host), quint16(port),
                                    QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
}

void TMainForm::ConnectFailed()
{
    AddLog("Connect failed"_ba);
    ScheduleReconnect();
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
    // A reconnection already pending at 30 s keeps its time; a pending start-up
    // attempt is replaced by one 30 s from now.
    if (ConnectTimer->isActive() && ConnectTimer->interval() == ReconnectMs)
        return;
    ConnectTimer->setInterval(ReconnectMs);
    ConnectTimer->start();
}

void TMainForm::SlimClientSocketConnected()
{
    m_connecting = false;
    SlimClientSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    try {
        Connect->setText(u"Disconnect from Slimserver"_s);
        Connected = true;
        Squeezeboxes->setEnabled(true);
        Panel->StartService();
        Login();
        SendCommand("player count ?"_ba);
        ReadSocket->start();
    } catch (const std::exception &error) {
        // The connection is closed again without the disconnected handling;
        // what was done so far stays done.
        {
            const QSignalBlocker blocker(SlimClientSocket);
            SlimClientSocket->abort();
        }
        AddLog("Panel service: "_ba + QByteArray(error.what()));
        ConnectFailed();
    }
}

void TMainForm::SlimClientSocketDisconnected()
{
    ReadSocket->stop();
    StopSeeking();
    Connect->setText(u"Connect to Slimserver"_s);
    Connected = false;
    Squeezeboxes->setEnabled(false);
    Panel->StopService();
    ScheduleReconnect();
}

void TMainForm::SlimClientSocketError()
{
    const QAbstractSocket::SocketError error = SlimClientSocket->error();
    if (m_connecting) {
        // The attempt failed: no name, refused, unreachable.
        m_connecting = false;
        AddLog("Connection error: "_ba + SlimClientSocket->errorString().toLocal8Bit());
        ConnectFailed();
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError)
        return; // a close, handled after the lines received before it
    if (ReadSocket->isActive()) {
        // The transport failed: stop taking lines and try again later.
        AddLog("Connection error: "_ba + SlimClientSocket->errorString().toLocal8Bit());
        ReadSocket->stop();
        ScheduleReconnect();
    }
}

void TMainForm::ReadSocketTimer()
{
    TakeLines();
}

void TMainForm::TakeLines()
{
    if (SlimClientSocket->bytesAvailable() > 0)
        m_rx.Append(SlimClientSocket->readAll());

    // One line at a time: take it out, then handle it. A handler that waits
    // runs this again inside its wait, which goes on with the following lines.
    QByteArray line;
    while (ReadSocket->isActive() && m_rx.TakeLine(line)) {
        ReportDroppedLine();
        m_loginSent = false;
        AddLog("Rx: "_ba + line);
        try {
            HandleResponse(line);
        } catch (...) {
            // A line that cannot be handled is dropped; the next one goes on.
        }
        if (SlimClientSocket->bytesAvailable() > 0)
            m_rx.Append(SlimClientSocket->readAll());
    }

    ReportDroppedLine();

    if (m_peerClosed && ReadSocket->isActive()
        && SlimClientSocket->state() != QAbstractSocket::ConnectedState
        && SlimClientSocket->bytesAvailable() == 0) {
        // The server closed the connection: its complete lines are handled,
        // an unfinished rest is dropped.
        m_peerClosed = false;
        m_rx.Clear();
        if (m_loginSent) {
            m_loginSent = false;
            AddLog("The server closed the connection right after the login: "
                   "the user name or password was probably refused"_ba);
        }
        SlimClientSocketDisconnected();
    }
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

void TMainForm::Login()
{
    if (OptUserName.isEmpty() || OptPassword.isEmpty())
        return;
    const QByteArray head = "login "_ba + LoginWord(OptUserName) + ' ';
    AddLog("Tx: "_ba + head + PasswordMask);
    if (SlimClientSocket->state() == QAbstractSocket::ConnectedState)
        SlimClientSocket->write(head + LoginWord(OptPassword) + "\r\n"_ba);
    m_loginSent = true;
}

void TMainForm::Delay(double seconds)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = qint64(seconds * 1000.0);
    do {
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
