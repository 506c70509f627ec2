/*
 * Plays the panel's end of a TCP connection and keeps what arrives for the test to inspect. Read
 * moves bytes from the socket into Bytes and m_rx, and complete lines from there into Lines,
 * announcing each by LineReceived. The Wait methods run the event loop, without which nothing
 * would arrive, and check the recorded state again after each signal. m_closed remembers the end
 * of a connection until StartConnect resets it.
 */
#include "support/FakePanel.h"

#include <stdexcept>

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include "panel/Client.h"
#include "support/FreePort.h"

using namespace Qt::StringLiterals;

FakePanel::FakePanel(QObject *parent)
    : QObject(parent)
    , Socket(this)
{
    connect(&Socket, &QIODevice::readyRead, this, &FakePanel::Read);
    // What arrived together with the close is read first, so that its lines are recorded before
    // Closed is emitted.
    connect(&Socket, &QAbstractSocket::disconnected, this, [this] {
        if (m_reading)
            Read();
        m_closed = true;
        emit Closed();
    });
    // Refused or broken before it was ever connected.
    connect(&Socket, &QAbstractSocket::errorOccurred, this, [this] {
        // A refused attempt never was connected and so brings no disconnected signal; the m_closed
        // test keeps Closed from being emitted twice.
        if (Socket.state() == QAbstractSocket::UnconnectedState && !m_closed) {
            m_closed = true;
            emit Closed();
        }
    });
}

void FakePanel::StartConnect(quint16 port)
{
    m_closed = false;
    if (!m_local.isNull())
        Socket.bind(m_local, 0);
    Socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
}

bool FakePanel::ConnectTo(quint16 port, int timeoutMs)
{
    StartConnect(port);
    // A spy sees only signals emitted after it was made, so a connection that is already up must
    // be caught here.
    if (Socket.state() == QAbstractSocket::ConnectedState)
        return true;
    QSignalSpy spy(&Socket, &QAbstractSocket::connected);
    return spy.wait(timeoutMs);
}

bool FakePanel::IsConnected() const
{
    return Socket.state() == QAbstractSocket::ConnectedState;
}

void FakePanel::SendLine(const QByteArray &line)
{
    Send(line + "\r\n"_ba);
}

void FakePanel::Send(const QByteArray &bytes)
{
    Socket.write(bytes);
    Socket.flush();
}

void FakePanel::Close()
{
    Socket.disconnectFromHost();
}

void FakePanel::StopReading()
{
    m_reading = false;
    Socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    // With Qt's own buffer limited too, unread data stays in the kernel and the sender is soon
    // held up.
    Socket.setReadBufferSize(4096);
}

void FakePanel::Read()
{
    if (!m_reading || !Socket.isOpen())
        return;
    const QByteArray bytes = Socket.readAll();
    Bytes += bytes;
    m_rx.Append(bytes);
    QByteArray line;
    while (m_rx.TakeLine(line)) {
        // Recorded before the signal, so that a woken wait finds the line.
        Lines.append(line);
        emit LineReceived(line);
    }
}

bool FakePanel::WaitForLines(qsizetype count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (Lines.size() < count) {
        if (deadline.hasExpired())
            return false;
        QSignalSpy spy(this, &FakePanel::LineReceived);
        // At least 1 ms, as the time may run out between the check and this call.
        spy.wait(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

bool FakePanel::WaitForLine(const QByteArray &line, qsizetype from, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!Lines.mid(from).contains(line)) {
        if (deadline.hasExpired())
            return false;
        QSignalSpy spy(this, &FakePanel::LineReceived);
        spy.wait(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

bool FakePanel::WaitForClose(int timeoutMs)
{
    if (m_closed)
        return true;
    QSignalSpy spy(this, &FakePanel::Closed);
    return spy.wait(timeoutMs) || m_closed;
}

void FakePanel::Clear()
{
    // Indexes taken from Count() before this no longer fit; a partly received line stays in m_rx.
    Lines.clear();
    Bytes.clear();
}

quint16 FakePanel::FreePort()
{
    return PickFreePort();
}

std::unique_ptr<TClient> StartedPanelService()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The port is only free at the moment of asking, so a failed start is tried again with
        // another, 20 attempts in all.
        const quint16 port = FakePanel::FreePort();
        if (port == 0)
            continue;
        auto client = std::make_unique<TClient>(port);
        try {
            client->StartService();
            return client;
        } catch (const std::runtime_error &) {
            // UDP port taken, or TCP taken meanwhile: another one
        }
    }
    return nullptr;
}
