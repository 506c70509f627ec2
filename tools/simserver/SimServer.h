#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include "SimLibrary.h"
#include "SimLog.h"
#include "SimOptions.h"

class TSimConnection;
class TSimPlayer;

// The simulated music server: its command-line interface on TCP, any number of
// simultaneous connections, a generated library and players that play.
// Replies and notifications take the real server's forms, quirks included
// (request echoes with escaped parameters, trailing blanks, "count:" last, the
// first track in a "playlists tracks 0 0" reply, "playlist open" twice).
class TSimServer : public QObject
{
    Q_OBJECT
public:
    explicit TSimServer(const TSimOptions &options, QObject *parent = nullptr);

    // Starts listening at the options' address and port (port 0: a free one).
    bool Listen();
    QString ErrorString() const { return m_server.errorString(); }
    QHostAddress Address() const { return m_server.serverAddress(); }
    quint16 Port() const { return m_server.serverPort(); }

    const TSimLibrary &Library() const { return m_library; }
    int PlayerCount() const { return int(m_players.size()); }
    TSimPlayer *Player(int index) const { return m_players.value(index); }
    int ConnectionCount() const { return int(m_connections.size()); }

private slots:
    void ServerNewConnection();
    void ConnectionLineReceived(TSimConnection *connection, const QByteArray &line);
    void ConnectionClosed(TSimConnection *connection);
    void PlayerNotification(const QByteArray &line);

private:
    bool LoginRequired() const;
    void Gatekeep(TSimConnection *connection, const QList<QByteArray> &words);
    QByteArray LoginEcho(const QList<QByteArray> &words) const;
    bool AnswerListen(
            TSimConnection *connection, const QByteArray &prefix, const QList<QByteArray> &words);
    bool AnswerPlayerQuery(const QList<QByteArray> &words, QByteArray *reply) const;
    TSimPlayer *FindPlayer(const QByteArray &id) const;
    void SendToListeners(const QByteArray &line, const TSimConnection *except) const;

    TSimOptions m_options;
    TSimLog m_log;
    TSimLibrary m_library;
    QTcpServer m_server;
    QList<TSimPlayer *> m_players;
    QList<TSimConnection *> m_connections;
    int m_nextConnection = 1;
};
