#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include "SimFavorites.h"
#include "SimHttp.h"
#include "SimLibrary.h"
#include "SimLog.h"
#include "SimOptions.h"
#include "SimTiming.h"

class TSimConnection;
struct TSimOutcome;
class TSimDiscovery;
class TSimPlayer;

// The simulated music server: its command-line interface on TCP, any number of
// simultaneous connections, a generated library, players that play, come and
// go, and the UDP server discovery. Replies and notifications take the real
// server's forms, quirks included (request echoes with escaped parameters,
// trailing blanks, "count:" last, the first track in a "playlists tracks 0 0"
// reply, "playlist open" twice, unknown requests echoed).
//
// With realistic timing each request is answered a while after it came in,
// in the order the requests of all connections came in; the notifications a
// request causes go out with its reply, those of the player's own clock when
// they happen.
class TSimServer : public QObject
{
    Q_OBJECT
public:
    explicit TSimServer(const TSimOptions &options, QObject *parent = nullptr);
    ~TSimServer() override;

    // Starts listening at the options' address and port (port 0: a free one),
    // and the discovery when the options ask for it. Only the TCP side can fail:
    // a discovery port that cannot be bound leaves DiscoveryError set.
    bool Listen();
    QString ErrorString() const { return m_server.errorString(); }
    QHostAddress Address() const { return m_server.serverAddress(); }
    quint16 Port() const { return m_server.serverPort(); }
    // The discovery's UDP port; 0 when it is off or could not be bound.
    quint16 DiscoveryPort() const;
    QString DiscoveryError() const { return m_discoveryError; }
    // The web port of the cover pictures; 0 when it is off or could not be bound.
    quint16 HttpPort() const;
    QString HttpError() const { return m_httpError; }

    const TSimLibrary &Library() const { return m_library; }
    const TSimFavorites &Favorites() const { return m_favorites; }
    // The players the server lists, in the order they connected (the
    // disconnected ones too; not the forgotten ones).
    int PlayerCount() const { return int(m_players.size()); }
    TSimPlayer *Player(int index) const { return m_players.value(index); }
    int ConnectionCount() const { return int(m_connections.size()); }
    quint32 Seed() const { return m_timing.Options().Seed; }

    // Carries out a control command ("off 2", "on 2", "forget 2", "add NAME",
    // "players", "power 2 0", "sleep 1 30", "sync 1 2", "unsync 2",
    // "favorite add URL TITLE", "favorite delete 2"; see the program's --help)
    // and returns its answer.
    QByteArray Control(const QByteArray &command);

private slots:
    void ServerNewConnection();
    void ConnectionLineReceived(
            TSimConnection *connection, const QByteArray &line, const QByteArray &terminator);
    void ConnectionClosed(TSimConnection *connection);
    void PlayerNotification(const QByteArray &line);
    void PlayerDeferredNotification(const QByteArray &line);
    void WorkTimeout();

private:
    struct TWork
    {
        QPointer<TSimConnection> Connection;
        QByteArray Line;
        QByteArray Terminator;
        bool Notification = false; // to every listener, not a request
        qint64 Due = 0; // on m_clock: when the answer is ready
    };

    TSimPlayer *AddPlayer(const QByteArray &name);
    void Handle(TSimConnection *connection, const QByteArray &line);
    void StartWork();
    bool LoginRequired() const { return m_authorize; }
    void Gatekeep(TSimConnection *connection, const QList<QByteArray> &words);
    QByteArray LoginEcho(const QList<QByteArray> &words) const;
    bool AnswerListen(
            TSimConnection *connection, const QByteArray &prefix, const QList<QByteArray> &words);
    bool AnswerPref(TSimConnection *connection, const QList<QByteArray> &words);
    bool Perform(TSimPlayer *player, const QList<QByteArray> &words, TSimOutcome *outcome);
    bool RunSync(TSimPlayer *player, const QList<QByteArray> &words, TSimOutcome *outcome);
    bool RunFavorites(
            TSimConnection *connection, TSimPlayer *player, const QList<QByteArray> &words);
    bool AnswerPlayerQuery(const QList<QByteArray> &words, QByteArray *reply) const;
    QByteArray PlayersReply(const QList<QByteArray> &words) const;
    TSimHttp::TReply CoverReply(const QByteArray &target) const;
    bool RunOnPlayer(
            TSimConnection *connection, TSimPlayer *player, const QList<QByteArray> &words);
    TSimPlayer *FindPlayer(const QByteArray &id) const;
    QByteArray ControlPlayer(const QByteArray &verb, const QList<QByteArray> &arguments);
    QByteArray ControlFavorite(const QByteArray &argument);
    TSimPlayer *PlayerByNumber(const QByteArray &number, bool *forgotten) const;
    void SendToListeners(const QByteArray &line, const TSimConnection *except) const;
    void SendEvents(const QList<QByteArray> &events, bool defer, qsizetype queued);

    TSimOptions m_options;
    TSimLog m_log;
    TSimTiming m_timing;
    TSimLibrary m_library;
    TSimFavorites m_favorites;
    QTcpServer m_server;
    TSimDiscovery *m_discovery = nullptr;
    TSimHttp *m_http = nullptr;
    QString m_httpError;
    QString m_discoveryError;
    QList<TSimPlayer *> m_players;
    QList<TSimPlayer *> m_forgotten;
    int m_nextPlayer = 0; // players ever made
    QList<TSimConnection *> m_connections;
    int m_nextConnection = 1;
    QList<TWork> m_work;
    QTimer m_workTimer; // until the request at the head of m_work is due
    QElapsedTimer m_clock;
    bool m_working = false;
    bool m_authorize = false;
    QByteArray m_user;
    QByteArray m_passwordHash;
};
