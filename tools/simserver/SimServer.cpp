/*
 * Answers the line-based command protocol of a music server for a set of simulated players, and
 * tells listening connections what changes. With exact timing a request is handled as it arrives;
 * otherwise it waits in m_work until it is due, and notifications that must not overtake earlier
 * ones wait in the same queue. Handle settles login and connection settings first, then player
 * commands, then queries about players and the library. A player command yields a TSimOutcome,
 * whose reply goes out before its events. Control lets the simulator's operator change players and
 * favourites through much the same code. Cover pictures over HTTP and discovery are optional and
 * start in Listen, after the command port is open.
 */
#include "SimServer.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include "FavoriteCommands.h"
#include "LibraryBuilder.h"
#include "LibraryQueries.h"
#include "PlayerCommands.h"
#include "SimConnection.h"
#include "SimCovers.h"
#include "SimDiscovery.h"
#include "SimEscape.h"
#include "SimPlayer.h"

using namespace Qt::StringLiterals;

namespace {

// The number is written in hexadecimal, at least two digits wide: player 1 gets
// "02:00:00:00:00:01" and player 26 gets "02:00:00:00:00:1a". The two digits hold numbers up to
// 255. The same number gives the same id in every run, and PlayerByNumber relies on that to find a
// player again.
QByteArray PlayerMac(int number)
{
    return QByteArray::number(number, 16).rightJustified(2, '0').prepend("02:00:00:00:00:");
}

// The server keeps a password as the base64 of its SHA-1, without padding.
QByteArray PasswordHash(const QByteArray &password)
{
    // A SHA-1 has 20 bytes, so its base64 is 27 characters once the single "=" is dropped.
    // Gatekeep compares this form as text, so the padding must be left out here just as it is in a
    // stored value.
    return QCryptographicHash::hash(password, QCryptographicHash::Sha1)
            .toBase64(QByteArray::OmitTrailingEquals);
}

// Request bytes outside ASCII are taken as Latin-1 and handled as UTF-8.
QByteArray FromLatin1(const QByteArray &line)
{
    // The cast is needed because char may be signed: a byte such as 0xE9 would then be negative
    // and never reach 0x80. A line of pure ASCII is returned as it came, without a conversion.
    for (const char c : line) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return QString::fromLatin1(line).toUtf8();
    }
    return line;
}

// The settings the server creates for a player it has never seen, before it
// announces it with "client new".
QList<QByteArray> NewPlayerPrefs()
{
    // Kept in variables because the list below tells menuItem and presets more than once: the
    // repeated lines must show the same address, while the fresh FakeArrayRef call in between
    // gives another one.
    const QByteArray menu = "prefset server menuItem "_ba + TSimPlayer::FakeArrayRef();
    const QByteArray presets = "prefset server presets "_ba + TSimPlayer::FakeArrayRef();
    // For the alarms line mid(8) cuts off the eight characters "ARRAY(0x", so that "HASH(0x" can
    // stand in their place; the digits and the closing bracket stay.
    return { menu, "prefset server playtrackalbum 1"_ba,
        "prefset server alarms HASH(0x"_ba + TSimPlayer::FakeArrayRef().mid(8), menu, presets,
        "prefset server menuItem "_ba + TSimPlayer::FakeArrayRef(), presets,
        "prefset server scrollRate 0.033"_ba, "prefset server scrollRateDouble 0.033"_ba,
        "prefset server scrollPixels 2"_ba, "prefset server scrollPixelsDouble 3"_ba };
}

} // namespace

TSimServer::TSimServer(const TSimOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_log(options.Quiet)
    , m_timing(options.Timing)
    , m_library(BuildLibrary(options.Library))
    , m_favorites(StartingFavorites(m_library, options.Favorites))
    , m_authorize(!options.User.isEmpty() || !options.Password.isEmpty())
    , m_user(options.User)
    , m_passwordHash(PasswordHash(options.Password))
{
    // The server does not accept anyone until Listen is called, so the players can be set up here
    // without a listener missing a line.
    connect(&m_server, &QTcpServer::newConnection, this, &TSimServer::ServerNewConnection);
    // One timer serves the whole queue: it fires once for the first entry, and StartWork sets it
    // again for the next. A precise timer is used because a coarse one may be off by some percent
    // of the delay.
    m_workTimer.setSingleShot(true);
    m_workTimer.setTimerType(Qt::PreciseTimer);
    // All due times in m_work are readings of this clock, so it must run before the first entry
    // can be queued.
    m_clock.start();
    connect(&m_workTimer, &QTimer::timeout, this, &TSimServer::WorkTimeout);
    // Players beyond the end of PlayerNames get a default name, so the list may be shorter than
    // the number of players.
    for (int i = 0; i < options.Players; ++i)
        AddPlayer(options.PlayerNames.value(i, TSimOptions::DefaultPlayerName(i)));
    if (options.Autoplay && !m_players.isEmpty()) {
        // The first player plays the 100-track playlist, as if a user had started it.
        for (const TSimPlaylist &playlist : m_library.Playlists) {
            if (playlist.Songs.size() == 100) {
                // The events are collected because Load needs somewhere to put them, and then
                // dropped: no connection exists yet that could listen.
                TSimPlayer::TEvents events;
                m_players.first()->Load(playlist.Songs, {}, events);
                break;
            }
        }
    }
}

TSimServer::~TSimServer() = default;

TSimPlayer *TSimServer::AddPlayer(const QByteArray &name)
{
    // The counter only goes up, so a number is not given out twice, even after its player is
    // forgotten. The server is the player's parent and owns it; taking a player out of m_players
    // therefore does not destroy it.
    auto *player = new TSimPlayer(m_library, PlayerMac(++m_nextPlayer), name, &m_timing, this);
    connect(player, &TSimPlayer::Notification, this, &TSimServer::PlayerNotification);
    connect(player, &TSimPlayer::DeferredNotification, this,
            &TSimServer::PlayerDeferredNotification);
    m_players.append(player);
    return player;
}

bool TSimServer::Listen()
{
    // Only a failure of the command port makes Listen fail. When HTTP or discovery cannot start,
    // its error text is kept, its object is deleted and its pointer goes back to null, which the
    // port getters read as "not running". A negative port number switches either one off.
    if (!m_server.listen(m_options.ListenAddress, m_options.Port))
        return false;
    if (m_options.HttpPort >= 0) {
        m_http = new TSimHttp(
                [this](const QByteArray &target) {
                    return CoverReply(target);
                },
                this);
        if (!m_http->Listen(m_options.ListenAddress, quint16(m_options.HttpPort))) {
            m_httpError = m_http->ErrorString();
            delete m_http;
            m_http = nullptr;
        }
    }
    // Comes after HTTP because the discovery answer names the HTTP port, which is known only once
    // that server listens. Without HTTP the field is left as it is.
    if (m_options.DiscoveryPort >= 0) {
        TSimDiscovery::TInfo info;
        if (m_http)
            info.JsonPort = QByteArray::number(m_http->Port());
        info.Name = m_options.ServerName.isEmpty() ? QSysInfo::machineHostName().toUtf8()
                                                   : m_options.ServerName;
        const QHostAddress address = m_server.serverAddress();
        // A wildcard address means "all interfaces" and is nothing a client could connect to, so
        // only a specific address is put into the answer.
        if (address != QHostAddress::Any && address != QHostAddress::AnyIPv4
                && address != QHostAddress::AnyIPv6)
            info.Address = address.toString().toLatin1();
        // A version 5 UUID is computed from its name, so a server with the same name shows the
        // same UUID in every run, and a different name gives a different one.
        info.Uuid = QUuid::createUuidV5(QUuid(), "morvane-simserver "_ba + info.Name)
                            .toByteArray(QUuid::WithoutBraces);
        // Asked of the socket rather than taken from the options: if port 0 was requested, the
        // system has picked the real one by now.
        info.CliPort = m_server.serverPort();
        m_discovery = new TSimDiscovery(info, this);
        if (!m_discovery->Start(m_options.ListenAddress, quint16(m_options.DiscoveryPort))) {
            m_discoveryError = m_discovery->ErrorString();
            delete m_discovery;
            m_discovery = nullptr;
        }
    }
    return true;
}

quint16 TSimServer::HttpPort() const
{
    return m_http ? m_http->Port() : 0;
}

// "/music/<cover id or song id>/cover_<W>x<H>.png" and
// "/music/current/cover_<W>x<H>.png?player=<id>" ("cover.png": 500×500).
TSimHttp::TReply TSimServer::CoverReply(const QByteArray &target) const
{
    // For "/music/12/cover_100x200.png" the groups are "12", "100" and "200"; the fourth is the
    // query after "?". At most five digits are accepted for a side, so the conversion to int
    // cannot overflow. A target of any other form gets the reply object as it was constructed.
    static const QRegularExpression form(
            u"^/music/([^/?]+)/cover(?:_([0-9]{1,5})x([0-9]{1,5}))?\\.png(?:\\?(.*))?$"_s);
    const auto match = form.match(QString::fromLatin1(target));
    TSimHttp::TReply reply;
    if (!match.hasMatch())
        return reply;
    const int width = match.hasCaptured(2) ? match.captured(2).toInt() : 500;
    const int height = match.hasCaptured(3) ? match.captured(3).toInt() : 500;
    int album = -1;
    bool known = false;
    if (match.captured(1) == u"current"_s) {
        const QUrlQuery query(match.captured(4));
        const QByteArray id = query.queryItemValue(u"player"_s, QUrl::FullyDecoded).toUtf8();
        // An unknown player ends the request like an unknown path, whereas a known one that plays
        // nothing still gets a picture.
        TSimPlayer *player = FindPlayer(id);
        if (!player)
            return reply;
        known = true;
        // In a sync group the master holds the playback, so its song is taken whichever member was
        // asked for. For a stream or an empty playlist album stays -1, but known is already true
        // and the reply is still a 200.
        const TSimSong *song = player->Master()->CurrentSong();
        if (song && !song->Remote)
            album = song->Album;
    } else {
        album = SimCovers::AlbumOfCover(m_library, match.captured(1).toUtf8());
        known = album >= 0;
    }
    if (!known)
        return reply;
    reply.Status = 200;
    reply.Body = SimCovers::HasCover(m_library, album)
            ? SimCovers::AlbumPng(m_library, album, width, height)
            : SimCovers::DefaultPng();
    // Applied last, to whichever picture was chosen, the default one included.
    if (m_options.OversizedCovers)
        reply.Body = SimCovers::Oversized(reply.Body);
    reply.DelayMs = m_options.CoverDelayMs;
    return reply;
}

quint16 TSimServer::DiscoveryPort() const
{
    return m_discovery ? m_discovery->Port() : 0;
}

void TSimServer::ServerNewConnection()
{
    // Takes every connection that is waiting, so none is left behind if several have arrived by
    // the time this runs.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *connection = new TSimConnection(socket, m_nextConnection++, &m_log, this);
        m_log.Note(connection->Number(),
                "connected from "_ba + socket->peerAddress().toString().toLatin1() + ':'
                        + QByteArray::number(socket->peerPort()));
        // A connection made while no login is asked for stays in when one is.
        connection->Authorized = !LoginRequired();
        connect(connection, &TSimConnection::LineReceived, this,
                &TSimServer::ConnectionLineReceived);
        connect(connection, &TSimConnection::Closed, this, &TSimServer::ConnectionClosed);
        m_connections.append(connection);
    }
}

void TSimServer::ConnectionClosed(TSimConnection *connection)
{
    // Taken off the list first, so that no further notification is sent to it. The deletion is
    // left to the event loop because this slot runs inside a signal of that same connection.
    m_connections.removeOne(connection);
    connection->deleteLater();
}

void TSimServer::ConnectionLineReceived(
        TSimConnection *connection, const QByteArray &line, const QByteArray &terminator)
{
    if (m_timing.Exact()) {
        Handle(connection, line);
        return;
    }
    // These words serve only to choose the delay. The line itself is queued as received, and
    // Handle splits it again when its turn comes.
    QList<QByteArray> words = SplitWords(line);
    for (QByteArray &word : words)
        word = UriUnescape(word);
    // The due time is fixed on arrival: a request that comes at 1000 ms with a delay of 30 ms is
    // due at 1030, however long the entries before it take.
    m_work.append({ connection, line, terminator, false,
            m_clock.elapsed() + m_timing.ReplyDelayMs(words) });
    StartWork();
}

void TSimServer::PlayerDeferredNotification(const QByteArray &line)
{
    // Due at once, but placed at the end: it leaves only after the requests queued before it have
    // been answered.
    m_work.append({ nullptr, line, QByteArray(), true, m_clock.elapsed() });
    StartWork();
}

// The requests are answered in the order they came, each once it is due.
void TSimServer::StartWork()
{
    // While WorkTimeout runs, handling a request may queue more work and end up here; m_working
    // keeps that from starting the timer in the middle of its loop, and WorkTimeout calls
    // StartWork itself when it is done.
    if (m_working || m_workTimer.isActive() || m_work.isEmpty())
        return;
    // Only the first entry counts, even if a later one is due sooner: with A due at 1050 and B
    // behind it due at 1010, both go out at 1050, A first. An entry already overdue would give a
    // negative interval, hence the lower limit of 0.
    m_workTimer.start(int(std::max<qint64>(0, m_work.first().Due - m_clock.elapsed())));
}

void TSimServer::WorkTimeout()
{
    m_working = true;
    // Everything due now goes out in one turn.
    while (!m_work.isEmpty() && m_work.first().Due <= m_clock.elapsed()) {
        // Taken out as a copy before it is handled, because Handle may insert into m_work. It also
        // keeps the running request out of the count of queued entries that SendEvents works with.
        const TWork work = m_work.takeFirst();
        if (work.Notification) {
            SendToListeners(work.Line, nullptr);
        } else if (work.Connection && !work.Connection->IsClosing()) {
            // Set for each request just before its answer, since requests waiting from one
            // connection may have ended in different ways.
            work.Connection->SetTerminator(work.Terminator);
            Handle(work.Connection, work.Line);
        }
    }
    m_working = false;
    StartWork();
}

QByteArray TSimServer::LoginEcho(const QList<QByteArray> &words) const
{
    // The password never comes back.
    QByteArray echo = "login"_ba;
    // "login joe secret" comes back as "login joe ******". The stars are added even when no
    // password was given.
    if (words.size() > 1)
        echo += ' ' + UriEscape(words[1]);
    return echo + " ******";
}

// Before a login, a connection that must log in gets its login checked, and any
// other request comes back unanswered, its "?" left out, and the server hangs up.
void TSimServer::Gatekeep(TSimConnection *connection, const QList<QByteArray> &words)
{
    if (words[0] == "login") {
        // The echo is sent before the check and is the same for either result; a refusal shows
        // only in the connection being closed.
        connection->Send(LoginEcho(words));
        // value() gives an empty word for a missing one, so the count of exactly three words is
        // checked as well: a bare "login" must not pass as an empty name with an empty password.
        if (words.value(1) == m_user && PasswordHash(words.value(2)) == m_passwordHash
                && words.size() == 3)
            connection->Authorized = true;
        else
            connection->Close();
        return;
    }
    // "player count ?" comes back as "player count". The line is sent before Close, so the client
    // still gets it.
    QList<QByteArray> echo = words;
    echo.removeAll("?"_ba);
    connection->Send(JoinEscaped(echo));
    connection->Close();
}

void TSimServer::Handle(TSimConnection *connection, const QByteArray &line)
{
    // Splitting comes before unescaping, so an escaped blank stays inside its word. After this an
    // escaped player id has its plain form, which is what FindPlayer compares with.
    QList<QByteArray> words = SplitWords(FromLatin1(line));
    for (QByteArray &word : words)
        word = UriUnescape(word);
    if (words.isEmpty()) {
        // An empty line, or one of blanks, gets an empty line.
        connection->Send(QByteArray());
        return;
    }
    // Stands before all other requests, "exit" and "pref" among them, so that none of them is
    // carried out for a connection that has not logged in.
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
    if (AnswerListen(connection, QByteArray(), words) || AnswerPref(connection, words))
        return;

    // The id is taken off before the command runs. If the command is unknown, the words with the
    // id still in front are echoed.
    if (TSimPlayer *player = FindPlayer(words[0])) {
        if (!RunOnPlayer(connection, player, words.mid(1))) {
            m_log.Note(connection->Number(), "unknown command, echoed"_ba);
            connection->Send(JoinEscaped(words));
        }
        return;
    }

    if (words[0] == "favorites" && RunFavorites(connection, nullptr, words))
        return;
    QByteArray reply;
    // The two are tried in turn, and the one that recognises the request fills in the reply; the
    // second is not asked if the first has answered.
    if (AnswerPlayerQuery(words, &reply) || AnswerLibraryQuery(m_library, words, &reply)) {
        connection->Send(reply);
        return;
    }
    // A player command without a player id goes to a player the server picks.
    for (TSimPlayer *player : std::as_const(m_players)) {
        // Only the first connected player is tried. If it does not know the command, no other
        // player will, so the loop ends and the request is echoed below.
        if (player->Connected()) {
            if (RunOnPlayer(connection, player, words))
                return;
            break;
        }
    }
    // Unknown requests, and ids of players the server does not know, come back
    // as they were sent.
    m_log.Note(connection->Number(), "unknown command, echoed"_ba);
    connection->Send(JoinEscaped(words));
}

bool TSimServer::RunOnPlayer(
        TSimConnection *connection, TSimPlayer *player, const QList<QByteArray> &words)
{
    if (words.value(0) == "listen") {
        if (!AnswerListen(connection, player->EscapedId() + ' ', words))
            return false;
        // Changing the setting is also told to the other listeners, as a line of that player;
        // asking for it with "?" is not.
        if (words.value(1) != "?")
            SendToListeners(player->Line(JoinEscaped(words)), connection);
        return true;
    }
    if (words.value(0) == "favorites")
        return RunFavorites(connection, player, words);
    TSimOutcome outcome;
    // Counted before the command runs: notifications the player sends out meanwhile may be
    // appended to m_work, and SendEvents must tell them from the entries that were there before.
    const qsizetype queued = m_work.size();
    if (!Perform(player, words, &outcome))
        return false;
    if (!outcome.Reply.isEmpty()) {
        // The sender gets its reply directly and is left out of the broadcast, so it does not see
        // the line twice. The events that follow go to every listener, the sender too if it
        // listens.
        connection->Send(outcome.Reply);
        if (outcome.Broadcast)
            SendToListeners(outcome.Reply, connection);
    }
    SendEvents(outcome.Events, outcome.DeferEvents, queued);
    return true;
}

namespace {

// The lines of a command sent to a member of a sync group that carry that
// member's id although its group's master carried it out.
bool IsSendersLine(const QByteArray &rest)
{
    // The blank at the end of most entries makes the whole word count: "playlist play " does not
    // match "playlist playtracks ...". "playlist load_done" has none because nothing needs to
    // follow it.
    static const QList<QByteArray> verbs = { "menustatus "_ba, "playlist loadtracks "_ba,
        "playlist addtracks "_ba, "playlist playtracks "_ba, "playlist jump "_ba,
        "playlist play "_ba, "playlist load_done"_ba };
    return std::any_of(verbs.begin(), verbs.end(), [&rest](const QByteArray &verb) {
        return rest.startsWith(verb);
    });
}

} // namespace

// A command to a player: the reply and what it causes. The playback of a sync
// group is its master's: such commands sent to another member are carried out
// by the master, and what they tell is told with the master's id but for the
// reply and the command's own lines.
bool TSimServer::Perform(TSimPlayer *player, const QList<QByteArray> &words, TSimOutcome *outcome)
{
    const QByteArray command = words.value(0);
    if (words.size() == 2 && command == "client" && words[1] == "forget") {
        // Done only while the player is disconnected; echoed to every listener.
        outcome->Reply = player->Line("client forget"_ba);
        outcome->Broadcast = true;
        // A connected player gets the echo and nothing else. Otherwise it must leave its group
        // before it goes, or the other members would still be tied to it. It is kept in
        // m_forgotten so that "on N" can bring it back.
        if (!player->Connected()) {
            outcome->Events.append(player->Line("alarm _cmd"_ba));
            player->LeaveGroup();
            m_players.removeOne(player);
            m_forgotten.append(player);
        }
        return true;
    }
    if (command == "sync")
        return RunSync(player, words, outcome);
    if (command == "sleep" && words.size() == 2) {
        if (words[1] == "?") {
            outcome->Reply = player->Line("sleep "_ba + FormatSeconds(player->SleepRemaining()));
            return true;
        }
        // The request is echoed and broadcast even if the value is not a number; the sleep already
        // set then stays as it is.
        outcome->Reply = player->Line(JoinEscaped(words));
        outcome->Broadcast = true;
        double seconds = 0;
        if (ReadDecimal(words[1], &seconds))
            player->SetSleep(seconds);
        return true;
    }
    // These concern the one player, such as its own volume or power. Every other command goes to
    // the master, which is the player itself when it is in no group.
    static const QList<QByteArray> own = { "mixer"_ba, "power"_ba, "name"_ba, "connected"_ba,
        "rate"_ba, "status"_ba };
    TSimPlayer *target = own.contains(command) ? player : player->Master();
    if (!RunPlayerCommand(*target, m_library, words, outcome))
        return false;
    if (target != player) {
        // If player 2 is a slave of player 1, the command runs on player 1 and its lines start
        // with that id. The reply is given player 2's id, and so is an event like "playlist jump
        // 3", while "playlist newsong" keeps the id of player 1.
        const QByteArray from = target->EscapedId();
        const QByteArray to = player->EscapedId();
        if (outcome->Reply.startsWith(from))
            outcome->Reply = to + outcome->Reply.mid(from.size());
        for (QByteArray &event : outcome->Events) {
            if (event.startsWith(from + ' ') && IsSendersLine(event.mid(from.size() + 1)))
                event = QByteArray(event).replace(from, to);
        }
    }
    return true;
}

// "sync ?", "sync <player id or index>" (that player joins this one's group),
// "sync -" (this player leaves its group).
bool TSimServer::RunSync(TSimPlayer *player, const QList<QByteArray> &words, TSimOutcome *outcome)
{
    const QByteArray value = words.value(1);
    TSimPlayer *master = player->Master();
    if (value == "?") {
        QList<QByteArray> others;
        // The master is listed first, then its slaves, without the player that was asked. In a
        // group of 1, 2 and 3 with master 1, asking player 2 gives the ids of 1 and 3, joined by a
        // comma; a player on its own gives "-".
        for (TSimPlayer *member : QList<TSimPlayer *>{ master } + master->Slaves()) {
            if (member != player)
                others.append(member->Id());
        }
        outcome->Reply = player->Line(
                "sync "_ba + (others.isEmpty() ? "-"_ba : UriEscape(others.join(','))));
        return true;
    }
    // Set before anything is checked, so a request that changes nothing is echoed as well.
    outcome->Reply = player->Line(JoinEscaped(words));
    outcome->Broadcast = words.size() > 1;
    TSimPlayer::TEvents &events = outcome->Events;
    if (value == "-") {
        // A player on its own has no group to leave. Returning here also guarantees that
        // LeaveGroup below finds a remaining master, since it returns null for a lone player.
        if (master == player && player->Slaves().isEmpty())
            return true;
        TSimPlayer *remaining = player->LeaveGroup();
        events.append(player->Line("playlist stop"_ba));
        events.append(player->Line("playlist sync"_ba));
        events.append(remaining->Line("playlist sync"_ba));
        player->SaveGroupCurrentSong(events);
        remaining->SaveGroupCurrentSong(events);
        return true;
    }
    TSimPlayer *other = FindPlayer(value);
    qint64 index = -1;
    // An id takes precedence; otherwise the value is read as a place in m_players, counted from 0,
    // so "sync 1" means the second player.
    if (!other && ReadWholeNumber(value, &index) && index >= 0 && index < m_players.size())
        other = m_players[index];
    // Nothing happens for an unknown player, for the player itself, or for one already in this
    // group.
    if (!other || other == player || other->Master() == master)
        return true;
    player->TakeIntoGroup(other);
    // A number of the group's own, the same in every run (FNV-1a of the master's id).
    quint32 hash = 2166136261u;
    // The product is meant to wrap at 32 bits, which unsigned arithmetic guarantees. The cast to
    // quint8 keeps the result the same whether char is signed or not.
    for (const char c : master->Id())
        hash = (hash ^ quint8(c)) * 16777619u;
    // The remainder is at most 899999999, so the number lies between 100000000 and 999999999:
    // always nine digits, and within 32 bits.
    const quint32 group = 100000000u + hash % 900000000u;
    events.append(other->Line("prefset server syncgroupid "_ba + QByteArray::number(group)));
    events.append(player->Line("playlist sync"_ba));
    player->SaveGroupCurrentSong(events);
    return true;
}

// "favorites ...", with or without a player id; every change is told to the
// listeners as "favorites changed", without a player id.
bool TSimServer::RunFavorites(
        TSimConnection *connection, TSimPlayer *player, const QList<QByteArray> &words)
{
    TSimOutcome outcome;
    bool changed = false;
    const qsizetype queued = m_work.size();
    // When it returns false nothing has been sent, and the caller goes on as with any command it
    // does not know.
    if (!RunFavoritesCommand(m_favorites, m_library, player, words, &outcome, &changed))
        return false;
    connection->Send(outcome.Reply);
    if (outcome.Broadcast)
        SendToListeners(outcome.Reply, connection);
    // Sent after the reply and to all listeners, so a sender that listens gets this line as well
    // as its reply.
    if (changed)
        SendToListeners("favorites changed"_ba, nullptr);
    SendEvents(outcome.Events, false, queued);
    return true;
}

// Events go to the listeners at once, unless they are to wait for the answers
// to the requests that came in with the command (the requests due now among
// the first queued ones), or events queued that way are still waiting.
// Notifications queued while the command ran (from queued on) come after them.
void TSimServer::SendEvents(const QList<QByteArray> &events, bool defer, qsizetype queued)
{
    bool waiting = false;
    // Looks only at entries from before the command. Those it queued itself must not count, or its
    // events would wait for notifications that belong behind them.
    for (qsizetype i = 0; i < queued && !waiting; ++i)
        waiting = m_work[i].Notification;
    if (!defer && !waiting) {
        for (const QByteArray &event : events)
            SendToListeners(event, nullptr);
        return;
    }
    const qint64 now = m_clock.elapsed();
    qsizetype at = 0;
    // With entries due at 100, 110 and 500 and the time at 120, this stops at 2: the events go
    // behind the two that are due and ahead of the one that is not. The limit keeps them in front
    // of what was queued while the command ran.
    while (at < queued && m_work[at].Due <= now)
        ++at;
    // The place moves on with each insertion, so the events keep their order.
    for (const QByteArray &event : events)
        m_work.insert(at++, { nullptr, event, QByteArray(), true, now });
    StartWork();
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
    // Any other word, or none, toggles. The flag belongs to the connection and not to a player, so
    // a player id in front changes only how the answer looks.
    connection->Listening = value == "1" ? true : value == "0" ? false : !connection->Listening;
    connection->Send(prefix + JoinEscaped(words));
    return true;
}

// "pref authorize", "pref username" and "pref password" (the base64 of the
// password's SHA-1): queries with "?", settings echoed.
bool TSimServer::AnswerPref(TSimConnection *connection, const QList<QByteArray> &words)
{
    if (words.value(0) != "pref" || words.size() > 3)
        return false;
    const QByteArray name = words.value(1);
    const QByteArray value = words.value(2);
    // The name and the password hash are both plain texts and share one path through the pointer;
    // "authorize" is a flag and leaves it null. Any other setting returns false, so that Handle
    // can go on trying.
    QByteArray *text = name == "username" ? &m_user
            : name == "password"          ? &m_passwordHash
                                          : nullptr;
    if (name != "authorize" && !text)
        return false;
    if (value == "?") {
        const QByteArray current = text ? *text : QByteArray(m_authorize ? "1" : "0");
        connection->Send("pref "_ba + name + ' ' + UriEscape(current));
        return true;
    }
    // A password is stored as it arrives, without hashing: the client must send the hash itself,
    // in the form PasswordHash gives, for later logins to match. For "authorize" anything but "1"
    // means off.
    if (text)
        *text = value;
    else
        m_authorize = value == "1";
    connection->Send("pref "_ba + name + ' ' + UriEscape(value));
    return true;
}

// "player count ?", "player id <i> ?", "player name <i or id> ?", "version ?".
bool TSimServer::AnswerPlayerQuery(const QList<QByteArray> &words, QByteArray *reply) const
{
    if (words.size() == 2 && words[0] == "version" && words[1] == "?") {
        *reply = "version 7.9.0"_ba;
        return true;
    }
    if (words.size() == 3 && words[0] == "can" && words[2] == "?") {
        // The random mix is not installed; the rest of what is asked for is.
        static const QList<QByteArray> missing = { "randomplay"_ba, "randomplaygenrelist"_ba,
            "randomplaychoosegenre"_ba };
        *reply = "can "_ba + UriEscape(words[1]) + (missing.contains(words[1]) ? " 0" : " 1");
        return true;
    }
    if (words.size() == 2 && words[0] == "syncgroups" && words[1] == "?") {
        *reply = "syncgroups"_ba;
        for (const TSimPlayer *player : std::as_const(m_players)) {
            // Only a master with slaves is written out, so each group appears once and players on
            // their own do not appear.
            if (player->IsSlave() || player->Slaves().isEmpty())
                continue;
            // Both lists start with the master and are filled in step, so the names stand in the
            // same order as the ids.
            QList<QByteArray> ids = { player->Id() };
            QList<QByteArray> names = { player->Name() };
            for (const TSimPlayer *slave : player->Slaves()) {
                ids.append(slave->Id());
                names.append(slave->Name());
            }
            *reply += ' ' + UriEscape("sync_members:"_ba + ids.join(',')) + ' '
                    + UriEscape("sync_member_names:"_ba + names.join(','));
        }
        return true;
    }
    if (words.value(0) == "players") {
        *reply = PlayersReply(words);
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
        // An index without a player gets the request back without a value;
        // one that is not a number reads as 0.
        *reply = JoinEscaped(words.mid(0, 3));
        // An id is looked up first. "player name abc ?" finds none, reads as index 0 and gives the
        // first player's name; index 7 with two players gives "player name 7" without a value.
        const TSimPlayer *player = FindPlayer(words[2]);
        if (!player && !ReadWholeNumber(words[2], &index))
            index = 0;
        if (!player && index >= 0 && index < m_players.size())
            player = m_players[index];
        if (player)
            *reply += ' ' + (words[1] == "id" ? player->EscapedId() : UriEscape(player->Name()));
        return true;
    }
    return false;
}

// "players <start> <quantity>": the count first, then each player's fields.
QByteArray TSimServer::PlayersReply(const QList<QByteArray> &words) const
{
    // The first two words without a colon are the start and the quantity; words of the form
    // tag:value may stand between them and are passed over.
    QList<QByteArray> positional;
    for (qsizetype i = 1; i < words.size() && positional.size() < 2; ++i) {
        if (!words[i].contains(':'))
            positional.append(words[i]);
    }
    const auto field = [](const QByteArray &tag, const QByteArray &value) {
        return ' ' + UriEscape(tag + ':' + value);
    };
    // Each missing number leaves a blank in its place: "players 0" is followed by one extra blank
    // before the count, and "players" alone by two.
    QByteArray reply = JoinEscaped(words) + QByteArray(2 - positional.size(), ' ')
            + field("count"_ba, QByteArray::number(m_players.size()));
    qint64 start = 0;
    qint64 quantity = m_players.size();
    // Without a start only the count is given, and no player is listed.
    if (positional.isEmpty())
        return reply;
    if (!ReadWholeNumber(positional[0], &start) || start < 0)
        start = 0;
    if (positional.size() > 1 && (!ReadWholeNumber(positional[1], &quantity) || quantity < 0))
        quantity = m_players.size();
    // With three players, "players 1 5" runs from 1 up to the smaller of 3 and 6, so it lists the
    // indexes 1 and 2. A start beyond the last player lists none.
    for (qint64 i = start; i < std::min<qint64>(m_players.size(), start + quantity); ++i) {
        const TSimPlayer *player = m_players[i];
        reply += field("playerindex"_ba, QByteArray::number(i)) + field("playerid"_ba, player->Id())
                + field("uuid"_ba, QByteArray()) + field("ip"_ba, player->IpPort())
                + field("name"_ba, player->Name()) + field("model"_ba, "squeezelite"_ba)
                + field("isplayer"_ba, "1"_ba) + field("displaytype"_ba, "none"_ba)
                + field("canpoweroff"_ba, "1"_ba)
                + field("connected"_ba, player->Connected() ? "1"_ba : "0"_ba);
    }
    return reply;
}

// Compares the unescaped id exactly. Forgotten players are not in m_players, so for requests they
// do not exist.
TSimPlayer *TSimServer::FindPlayer(const QByteArray &id) const
{
    for (TSimPlayer *player : m_players) {
        if (player->Id() == id)
            return player;
    }
    return nullptr;
}

// The number is decimal although the id is hexadecimal: "10" means the player whose id ends in
// "0a". The flag is written only once the number is valid, so callers set it to false beforehand.
// Players in use are searched before the forgotten ones.
TSimPlayer *TSimServer::PlayerByNumber(const QByteArray &number, bool *forgotten) const
{
    bool ok = false;
    const int value = number.toInt(&ok);
    if (!ok || value < 1)
        return nullptr;
    const QByteArray id = PlayerMac(value);
    *forgotten = false;
    if (TSimPlayer *player = FindPlayer(id))
        return player;
    for (TSimPlayer *player : m_forgotten) {
        if (player->Id() == id) {
            *forgotten = true;
            return player;
        }
    }
    return nullptr;
}

QByteArray TSimServer::Control(const QByteArray &command)
{
    // Only the first blank separates: everything after the verb stays in one piece, so "add Living
    // Room" names the player "Living Room".
    const QByteArray verb = command.trimmed().split(' ').value(0);
    const QByteArray argument = command.trimmed().mid(verb.size()).trimmed();
    if (verb == "players") {
        QByteArray list;
        for (const TSimPlayer *player : std::as_const(m_players)) {
            // Turns the last two hexadecimal digits of the id back into the number the other
            // control commands take: "1a" is shown as 26.
            list += QByteArray::number(player->Id().right(2).toInt(nullptr, 16)) + ' '
                    + player->Id() + ' ' + player->Name()
                    + (player->Connected() ? " connected" : " disconnected") + '\n';
        }
        return list + QByteArray::number(m_players.size()) + " player(s)";
    }
    if (verb == "add") {
        if (argument.isEmpty())
            return "add: a name is needed"_ba;
        TSimPlayer *player = AddPlayer(argument);
        // The settings come before "client new", the order in which the server introduces a player
        // it has never seen.
        for (const QByteArray &pref : NewPlayerPrefs())
            SendToListeners(player->Line(pref), nullptr);
        SendToListeners(player->Line("client new"_ba), nullptr);
        SendToListeners(player->Line("alarm _cmd"_ba), nullptr);
        SendToListeners(
                player->Line("prefset server playername "_ba + UriEscape(argument)), nullptr);
        return "added player "_ba + QByteArray::number(m_nextPlayer) + ' ' + player->Id();
    }
    if (verb == "favorite")
        return ControlFavorite(argument);
    if (verb == "power" || verb == "sleep" || verb == "sync" || verb == "unsync")
        return ControlPlayer(verb, argument.split(' '));
    if (verb != "on" && verb != "off" && verb != "forget")
        return "unknown control command: "_ba + command.trimmed()
                + " (off N, on N, forget N, add NAME, players, power N 0|1, sleep N SECONDS, "
                  "sync N M, unsync N, favorite add URL TITLE, favorite delete PATH)";
    bool forgotten = false;
    TSimPlayer *player = PlayerByNumber(argument, &forgotten);
    if (!player)
        return "no player "_ba + argument;
    if (verb == "on") {
        // A forgotten player returns as a new one and goes to the end of the list, so its index
        // may differ from before. One that was only disconnected is told as "client reconnect".
        // For a player already connected nothing is sent.
        if (forgotten) {
            m_forgotten.removeOne(player);
            m_players.append(player);
            player->SetConnected(true);
            SendToListeners(player->Line("client new"_ba), nullptr);
            SendToListeners(player->Line("alarm _cmd"_ba), nullptr);
        } else if (!player->Connected()) {
            player->SetConnected(true);
            SendToListeners(player->Line("client reconnect"_ba), nullptr);
        }
        return "player "_ba + argument + " on";
    }
    if (forgotten)
        return "player "_ba + argument + " is forgotten";
    // Shared by "off" and "forget": a connected player is disconnected first, so listeners get
    // "client disconnect" before "client forget".
    if (player->Connected()) {
        player->SetConnected(false);
        SendToListeners(player->Line("client disconnect"_ba), nullptr);
    }
    if (verb == "forget") {
        // Must come before the player leaves the list, so that no group keeps a member the server
        // no longer knows.
        player->LeaveGroup();
        m_players.removeOne(player);
        m_forgotten.append(player);
        SendToListeners(player->Line("client forget"_ba), nullptr);
        SendToListeners(player->Line("alarm _cmd"_ba), nullptr);
        return "player "_ba + argument + " forgotten";
    }
    return "player "_ba + argument + " off";
}

// What another controller's command to a player would do: "power N 0|1",
// "sleep N SECONDS", "sync N M" (player M joins N's group), "unsync N".
QByteArray TSimServer::ControlPlayer(const QByteArray &verb, const QList<QByteArray> &arguments)
{
    bool forgotten = false;
    TSimPlayer *player = PlayerByNumber(arguments.value(0), &forgotten);
    if (!player || forgotten)
        return "no player "_ba + arguments.value(0);
    QList<QByteArray> words;
    if (verb == "unsync") {
        words = { "sync"_ba, "-"_ba };
    } else if (verb == "sync") {
        TSimPlayer *other = PlayerByNumber(arguments.value(1), &forgotten);
        if (!other || forgotten)
            return "no player "_ba + arguments.value(1);
        // The id is passed rather than the number, because RunSync would take a plain number as an
        // index counted from 0: "2" would mean the third player instead of player 2.
        words = { "sync"_ba, other->Id() };
    } else {
        if (arguments.size() != 2)
            return verb + ": a player and a value are needed";
        words = { verb, arguments[1] };
    }
    TSimOutcome outcome;
    const qsizetype queued = m_work.size();
    if (!Perform(player, words, &outcome))
        return "not done"_ba;
    // No connection asked for this, so no one is left out and every listener gets the reply, as
    // when another controller had sent the command.
    SendToListeners(outcome.Reply, nullptr);
    SendEvents(outcome.Events, outcome.DeferEvents, queued);
    return "player "_ba + arguments.value(0) + ": " + JoinEscaped(words);
}

// "favorite add URL TITLE" (at the end of the top level), "favorite delete
// PATH" ("2", "2.0"): as another controller would change the favourites.
QByteArray TSimServer::ControlFavorite(const QByteArray &argument)
{
    // Only the URL must be free of blanks; the title is joined again from all the remaining parts,
    // so "add URL My Radio" gives "title:My Radio".
    const QList<QByteArray> parts = argument.split(' ');
    QList<QByteArray> words = { "favorites"_ba, parts.value(0) };
    if (parts.value(0) == "add" && parts.size() >= 3)
        words += { "url:"_ba + parts[1], "title:"_ba + parts.mid(2).join(' ') };
    else if (parts.value(0) == "delete" && parts.size() == 2)
        words += "item_id:"_ba + parts[1];
    else
        return "favorite add URL TITLE, or favorite delete PATH"_ba;
    TSimOutcome outcome;
    bool changed = false;
    RunFavoritesCommand(m_favorites, m_library, nullptr, words, &outcome, &changed);
    // Listeners see the command's line even when it changed nothing; "favorites changed" follows
    // only after a real change.
    SendToListeners(outcome.Reply, nullptr);
    if (!changed)
        return "favourites unchanged"_ba;
    SendToListeners("favorites changed"_ba, nullptr);
    return "favourites changed"_ba;
}

void TSimServer::SendToListeners(const QByteArray &line, const TSimConnection *except) const
{
    // Works on a copy, so the loop keeps a stable list if m_connections changes while a line is
    // being sent. Connections already closing are skipped.
    const QList<TSimConnection *> connections = m_connections;
    for (TSimConnection *connection : connections) {
        if (connection != except && connection->Listening && !connection->IsClosing())
            connection->Send(line);
    }
}

// A player's own notifications keep their place behind events still waiting.
void TSimServer::PlayerNotification(const QByteArray &line)
{
    // One waiting notification is enough to make this line wait as well; sent directly it would
    // overtake an event that happened earlier. At the end of the queue it also comes after the
    // requests already waiting there.
    const bool waiting = std::any_of(m_work.cbegin(), m_work.cend(), [](const TWork &work) {
        return work.Notification;
    });
    if (!waiting) {
        SendToListeners(line, nullptr);
        return;
    }
    m_work.append({ nullptr, line, QByteArray(), true, m_clock.elapsed() });
    StartWork();
}
