#pragma once

#include <memory>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpSocket>

#include "wire/LineBuffer.h"

class TClient;

// A panel for tests: a TCP connection to 127.0.0.1:port that records every line
// it receives (CR LF removed) and the raw bytes, and sends lines with CR LF.
class FakePanel : public QObject
{
    Q_OBJECT
public:
    explicit FakePanel(QObject *parent = nullptr);

    // Connects and waits (event loop running) until connected; false on failure.
    bool ConnectTo(quint16 port, int timeoutMs = 5000);
    // Starts connecting and returns at once.
    void StartConnect(quint16 port);
    // The address the panel connects from (127.0.0.2, 127.0.0.3, ...: every
    // 127.x address is this machine), so that panels can be told apart by
    // their address as on a real network; null: the system's choice.
    void SetLocalAddress(const QHostAddress &address) { m_local = address; }
    bool IsConnected() const;
    // The service has closed the connection (or it broke).
    bool IsClosed() const { return m_closed; }

    // One line with CR LF after it.
    void SendLine(const QByteArray &line);
    // Raw bytes, exactly as given.
    void Send(const QByteArray &bytes);
    // Closes from the panel's side.
    void Close();

    // Stops taking bytes from the socket, so that the service's data piles up
    // (a panel that hangs): the receive buffers are made small.
    void StopReading();

    // Waits until at least count lines have arrived in all; false on time-out.
    bool WaitForLines(qsizetype count, int timeoutMs = 5000);
    // Waits until a line equal to line has arrived (from index from on).
    bool WaitForLine(const QByteArray &line, qsizetype from = 0, int timeoutMs = 5000);
    // Waits until the service has closed the connection.
    bool WaitForClose(int timeoutMs = 5000);

    // Lines from index from on.
    QList<QByteArray> LinesFrom(qsizetype from) const { return Lines.mid(from); }
    qsizetype Count() const { return Lines.size(); }
    void Clear();

    // Every complete line received, in order, CR LF removed.
    QList<QByteArray> Lines;
    // The raw bytes received, terminators included.
    QByteArray Bytes;

    QTcpSocket Socket;

    // A port free for TCP on 127.0.0.1 at this moment (taken from the system).
    static quint16 FreePort();

signals:
    void LineReceived(const QByteArray &line);
    void Closed();

private:
    void Read();

    TLineBuffer m_rx{ TLineBuffer::Unbounded };
    QHostAddress m_local;
    bool m_reading = true;
    bool m_closed = false;
};

// A panel service started (StartService) on a port that was free for TCP and UDP;
// null when none could be found.
std::unique_ptr<TClient> StartedPanelService();
