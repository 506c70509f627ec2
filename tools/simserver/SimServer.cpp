#include "SimServer.h"

#include <QTcpSocket>

#include "LibraryBuilder.h"
#include "LibraryQueries.h"
#include "PlayerCommands.h"
#include "SimConnection.h"
#include "SimEscape.h"
#include "SimPlayer.h"

using namespace Qt::StringLiterals;

namespace {

QByteArray PlayerMac(int index)
{
    return QByteArray::number(index + 1, 16).rightJustified(2, '0').prepend("02:00:00:00:00:");
}

QByteArray PlayerName(int index)
{
    return index == 0 ? "TestPlayer"_ba : "TestPlayer "_ba + QByteArray::number(index + 1);
}

} // namespace

TSimServer::TSimServer(const TSimOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_log(options.Quiet)
    , m_library(BuildLibrary(options.Library))
{
    connect(&m_server, &QTcpServer::newConnection, this, &TSimServer::ServerNewConnection);
    for (int i = 0; i < options.Players; ++i) {
        auto *player = new TSimPlayer(m_library, PlayerMac(i), PlayerName(i), options.Timing, this);
        connect(player, &TSimPlayer::Notification, this, &TSimServer::PlayerNotification);
        m_players.append(player);
    }
    if (options.Autoplay && !m_players.isEmpty()) {
        // The first player plays the 100-track playlist, as if a user had started it.
        for (const TSimPlaylist &playlist : m_library.Playlists) {
            if (playlist.Songs.size() == 100) {
                TSimPlayer::TEvents events;
                m_players.first()->Load(playlist.Songs, {}, events);
                break;
            }
        }
    }
}

bool TSimServer::Listen()
{
    return m_server.listen(m_options.ListenAddress, m_options.Port);
}

void TSimServer::ServerNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *connection = new TSimConnection(socket, m_nextConnection++, &m_log, this);
        m_log.Note(connection->Number(),
                "connected from "_ba + socket->peerAddress().toString().toLatin1() + ':'
                        + QByteArray::number(socket->peerPort()));
        connect(connection, &TSimConnection::LineReceived, this,
                &TSimServer::ConnectionLineReceived);
        connect(connection, &TSimConnection::Closed, this, &TSimServer::ConnectionClosed);
        m_connections.append(connection);
    }
}

void TSimServer::ConnectionClosed(TSimConnection *connection)
{
    m_connections.removeOne(connection);
    connection->deleteLater();
}

bool TSimServer::LoginRequired() const
{
    return !m_options.User.isEmpty() || !m_options.Password.isEmpty();
}

QByteArray TSimServer::LoginEcho(const QList<QByteArray> &words) const
{
    // The password never comes back.
    QByteArray echo = "login"_ba;
    if (words.size() > 1)
        echo += ' ' + UriEscape(words[1]);
    return echo + " ******";
}

// Before a login, a connection that must log in gets its login checked, and any
// other request comes back unanswered, its "?" left out, and the server hangs up.
void TSimServer::Gatekeep(TSimConnection *connection, const QList<QByteArray> &words)
{
    if (words[0] == "login") {
        connection->Send(LoginEcho(words));
        if (words.value(1) == m_options.User && words.value(2) == m_options.Password
                && words.size() == 3)
            connection->Authorized = true;
        else
            connection->Close();
        return;
    }
    QList<QByteArray> echo = words;
    echo.removeAll("?"_ba);
    connection->Send(JoinEscaped(echo));
    connection->Close();
}

void TSimServer::ConnectionLineReceived(TSimConnection *connection, const QByteArray &line)
{
    QList<QByteArray> words = SplitWords(line);
    for (QByteArray &word : words)
        word = UriUnescape(word);
    if (words.isEmpty())
        return;
    if (LoginRequired() && !connection->Authorized) {
        Gatekeep(connection, words);
        return;
    }
    if (words[0] == "login") {
        // Once in, a connection stays in, whatever it logs in with later.
        connection->Send(LoginEcho(words));
        return;
    }
    if (words[0] == "exit") {
        connection->Send("exit"_ba);
        connection->Close();
        return;
    }
    if (AnswerListen(connection, QByteArray(), words))
        return;

    if (TSimPlayer *player = FindPlayer(words[0])) {
        const QList<QByteArray> rest = words.mid(1);
        if (AnswerListen(connection, player->EscapedId() + ' ', rest))
            return;
        TSimOutcome outcome;
        if (!RunPlayerCommand(*player, m_library, rest, &outcome)) {
            m_log.Note(connection->Number(), "unknown command, no reply"_ba);
            return;
        }
        if (!outcome.Reply.isEmpty()) {
            connection->Send(outcome.Reply);
            if (outcome.Broadcast)
                SendToListeners(outcome.Reply, connection);
        }
        for (const QByteArray &event : outcome.Events)
            SendToListeners(event, nullptr);
        return;
    }

    QByteArray reply;
    if (AnswerPlayerQuery(words, &reply) || AnswerLibraryQuery(m_library, words, &reply)) {
        connection->Send(reply);
        return;
    }
    m_log.Note(connection->Number(), "unknown command, no reply"_ba);
}

// "listen 1", "listen 0", "listen ?", or "listen" alone to toggle; with or
// without a player id in front (prefix), it switches the notifications of every
// player on or off for this connection.
bool TSimServer::AnswerListen(
        TSimConnection *connection, const QByteArray &prefix, const QList<QByteArray> &words)
{
    if (words.value(0) != "listen")
        return false;
    const QByteArray value = words.value(1);
    if (value == "?") {
        connection->Send(prefix + "listen " + (connection->Listening ? "1" : "0"));
        return true;
    }
    connection->Listening = value == "1" ? true : value == "0" ? false : !connection->Listening;
    connection->Send(prefix + JoinEscaped(words));
    return true;
}

// "player count ?", "player id <i> ?", "player name <i> ?", "version ?".
bool TSimServer::AnswerPlayerQuery(const QList<QByteArray> &words, QByteArray *reply) const
{
    if (words.size() == 2 && words[0] == "version" && words[1] == "?") {
        *reply = "version 7.9.0"_ba;
        return true;
    }
    if (words.value(0) != "player" || words.last() != "?")
        return false;
    if (words.size() == 3 && words[1] == "count") {
        *reply = "player count "_ba + QByteArray::number(m_players.size());
        return true;
    }
    if (words.size() == 4 && (words[1] == "id" || words[1] == "name")) {
        qint64 index = -1;
        // An index without a player gets the request back without a value.
        *reply = JoinEscaped(words.mid(0, 3));
        if (ReadWholeNumber(words[2], &index) && index >= 0 && index < m_players.size()) {
            const TSimPlayer *player = m_players[index];
            *reply += ' ' + (words[1] == "id" ? player->EscapedId() : UriEscape(player->Name()));
        }
        return true;
    }
    return false;
}

TSimPlayer *TSimServer::FindPlayer(const QByteArray &id) const
{
    for (TSimPlayer *player : m_players) {
        if (player->Id() == id)
            return player;
    }
    return nullptr;
}

void TSimServer::SendToListeners(const QByteArray &line, const TSimConnection *except) const
{
    const QList<TSimConnection *> connections = m_connections;
    for (TSimConnection *connection : connections) {
        if (connection != except && connection->Listening && !connection->IsClosing())
            connection->Send(line);
    }
}

void TSimServer::PlayerNotification(const QByteArray &line)
{
    SendToListeners(line, nullptr);
}
