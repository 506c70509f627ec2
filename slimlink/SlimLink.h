#pragma once

#include <functional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include "wire/LineBuffer.h"

class QTcpSocket;

// Where the link to the music server stands.
enum class TLinkState {
    Down, // no connection; an attempt may be armed
    Connecting, // an attempt is under way
    Answering, // connected; lines are taken, but the server has not answered yet
    Up, // the server answered: lines taken as they come
    UpNotPolling, // counted as up, but the transport failed: no lines are taken
    UpWithoutConnection, // the connected handling failed part-way and closed again
};

// The link's waits; tests shorten them.
struct TLinkSettings
{
    int StartDelayMs = 2500; // the first attempt after start-up with an address
    int ReconnectMs = 30000; // the pace of automatic connection attempts
    // After the loss of a link that was up, the next attempts come sooner:
    // the first after FirstRetryMs, then every QuickRetryMs while the loss is
    // less than QuickRetryForMs old (a server restarting for an update or a
    // rescan), then after 4, 8 and 15 s, then at the ReconnectMs pace.
    int FirstRetryMs = 1000;
    int QuickRetryMs = 2000;
    int QuickRetryForMs = 300000;
    QList<int> BackoffMs{ 4000, 8000, 15000 };
    int ConnectTimeoutMs = 10000; // an attempt that has not connected by then has failed
    int AnswerWaitMs =
            10000; // a connection whose "player count ?" is unanswered this long has failed
    int IdleProbeMs = 5000; // a server silent this long is asked "version ?" ...
    int IdleLossMs = 8000; // ... and counted as lost when this much more passes in silence
    int PollMs = 50; // the poll of received lines
    // While attempts keep failing in the same way, the log shows one line of
    // them this often instead of every attempt's lines.
    int RetryReportMs = 60000;
};

// The TCP connection to the music server's command-line interface: attempts and
// their pace, the line framing, sending, the login line, the watch over a
// server that goes silent, and the wait that keeps the event loop running.
// One line is taken at a time, in order, each exactly once, also by a handler
// that waits inside Delay.
class TSlimLink : public QObject
{
    Q_OBJECT
public:
    explicit TSlimLink(const TLinkSettings &settings = {}, QObject *parent = nullptr);
    ~TSlimLink() override;

    const TLinkSettings &Settings() const { return m_settings; }

    TLinkState State() const { return m_state; }
    // Counted as up: what decides whether the connect button disconnects.
    // A connection is up once the server has answered on it.
    bool IsUp() const;
    // Received lines are being taken.
    bool IsPolling() const { return ReadSocket.isActive(); }
    bool ReconnectArmed() const { return ConnectTimer.isActive(); }
    int ReconnectIntervalMs() const { return ConnectTimer.interval(); }
    int ReconnectRemainingMs() const { return ConnectTimer.remainingTime(); }
    // The link was lost and not yet made again: the attempts come at the
    // quick pace, and most of them are not logged one by one.
    bool Retrying() const { return m_retrying; }
    // ... and the loss is recent: the server is probably restarting.
    bool RetryingQuickly() const
    {
        return m_retrying && m_lostAt.elapsed() < m_settings.QuickRetryForMs;
    }
    // The attempt about to be made is one of a run of failures that the log
    // already reported: its own lines are left out.
    bool QuietAttempt() const;
    // Logs a line of an attempt, unless the attempt is a quiet one.
    void LogAttempt(const QByteArray &message);
    // Received bytes not yet handed on as lines.
    qsizetype PendingBytes() const { return m_rx.Size(); }
    // "host port N" of the current or last attempt.
    const QByteArray &ServerName() const { return m_serverName; }
    const QTcpSocket &Socket() const { return *m_socket; }
    // The application is quitting: waits end at once.
    bool Quitting() const { return m_quitting; }

    // The first attempt, a few seconds after start-up.
    void ArmFirstAttempt();
    // Arms the next attempt at the pace of the moment: a full interval ahead,
    // or sooner after the loss of the link. One already pending keeps its
    // time, but a pending start-up attempt is replaced.
    void ScheduleReconnect();
    // Disarms the pending attempt (each arming gives one tick).
    void StopReconnect();

    // Starts an attempt in the background: "Trying host port N". An attempt that
    // cannot start (no host, a bad port) logs why and "Connect failed", and arms
    // the next one.
    void Open(const QByteArray &host, qint32 port);
    // Our own close. True when a connection was open: the caller then runs
    // the disconnected handling.
    bool Close();
    // The connected handling failed part-way: closed again without the
    // disconnected handling; "Connect failed"; the next attempt armed.
    void FailConnected(const QByteArray &reason);
    // The disconnected handling: no more lines, no watch; down.
    void MarkDown();
    // The connected handling is done: lines are taken and the server watched.
    void StartPolling();

    // Logs "Tx: " and the line, then writes it with CR LF when connected.
    void Send(const QByteArray &line);
    // The login: logged with a mask in place of the password.
    void SendLogin(const QByteArray &user, const QByteArray &password);
    // "player count ?" was sent: its answer is the first sign the server took
    // us. Until then the link is not up; no answer in time fails the attempt.
    void ExpectFirstAnswer();

    // Takes the received lines and hands each on; run by the poll, by the
    // socket's signal (from the event loop) and by Delay.
    void TakeLines();
    // Waits while the event loop runs, taking lines too; until, when given,
    // ends the wait as soon as it is true.
    void Delay(double seconds, const std::function<bool()> &until = {});

signals:
    void Logged(const QByteArray &message); // a line for the activity log
    void LineReceived(const QByteArray &line); // a received line, without its terminator
    void Connected(); // an attempt has connected: log in and ask
    void Answered(); // the server answered: the link is up
    void Disconnected(); // a link that was up: the server closed, or went silent
    void AttemptDue(); // the connection timer fell due
    void AttemptFailed(); // an attempt failed; the next one is armed

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Log(const QByteArray &message);
    void ConnectFailed(const QByteArray &reason = {});
    void FailAttempt(const QByteArray &reason);
    void Lost();
    int NextRetryMs();
    void QueueTakeLines();
    void ReadAvailable();
    void ReportDroppedLine();
    void NoteFirstAnswer(const QByteArray &line);
    bool IsProbeAnswer(const QByteArray &line);
    QByteArray CloseExplanation() const;
    void EndAttempt();
    void StopWatching();
    void Abort();
    void SocketConnected();
    void SocketError();
    void AttemptTimedOut();
    void IdleTimerTimer();
    void AnswerTimerTimer();

    TLinkSettings m_settings;
    QTcpSocket *m_socket;
    QTimer ConnectTimer; // the next automatic attempt
    QTimer ReadSocket; // the poll of received lines
    QTimer m_attemptTimer; // the attempt's time limit
    QTimer m_answerTimer; // the wait for the first answer
    QTimer m_idleTimer; // silence on the link
    TLineBuffer m_rx;
    TLinkState m_state = TLinkState::Down;
    QByteArray m_serverName;
    QByteArray m_loginUser; // of the login sent on this connection
    qint64 m_droppedBytes = 0; // of an over-long line being dropped
    bool m_peerClosed = false; // the server closed the connection; handled after its lines
    bool m_loginSent = false;
    bool m_countEchoed = false; // "player count" came back without a value
    bool m_awaitingCount = false; // connected, "player count ?" not yet answered
    bool m_takeQueued = false; // a call of TakeLines waits on the event loop
    bool m_probeSent = false; // the silent server was asked "version ?"
    bool m_probeAnswerDue = false; // and its answer has not come yet
    bool m_quitting = false;
    bool m_startupArmed = false; // the pending attempt is the start-up one
    // The attempts since the link was lost.
    bool m_retrying = false;
    QElapsedTimer m_lostAt; // when the link was lost
    int m_retries = 0; // attempts made since
    int m_backoffStep = 0; // of the waits after the quick retries
    bool m_quietAttempt = false; // the attempt under way logs only what is new
    int m_failuresSinceReport = 0; // failed attempts not reported one by one
    QByteArray m_lastFailure; // why the last reported attempt failed
    QElapsedTimer m_lastReport; // when the log last said so
};
