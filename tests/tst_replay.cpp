// Replays the recorded exchanges with a real music server
// (tests/fixtures/server-transcripts) against the simulated server and
// compares the shapes of the lines each connection receives. A shape keeps a
// line's words but writes player ids as P (P2 for ...:02), whole numbers as #,
// tagged values as tag:…, song values (titles, artists, albums) as … and
// repeated groups of tagged values once, so that library ids, times and page
// sizes may differ while the forms may not.
//
// Each recording's client lines go out at their recorded pace, and each only
// once every connection has received as many lines as it had when the
// recording client sent it (as fast as the answers come). Steps whose line
// order depends on timing are marked in the recordings by "## timing: <why>"
// and "## timing end" comments: between the two, each connection's lines may
// come in any order, but they must be the same lines. A stretch marked
// "## differs: <why>" ... "## differs end" is not compared. The recordings
// replay side by side, each against a server of its own with the realistic
// timing and a fixed seed; the UDP discovery exchanges of 18 one by one.
//
// MORVANE_REPLAY=13,14 replays only the recordings whose names start so;
// MORVANE_REPLAY_TRACE=1 prints the servers' traces.

#include <algorithm>
#include <memory>

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include "support/Paths.h"
#include "tools/simserver/SimLibrary.h"
#include "tools/simserver/SimOptions.h"
#include "tools/simserver/SimServer.h"

using namespace Qt::StringLiterals;

namespace {

// How long a step waits for the lines it is due before it goes on without them.
constexpr int GateTimeoutMs = 3000;
// A recording whose replay takes longer than its own length plus this has hung.
constexpr int ReplayMarginMs = 60000;
const QByteArray ClosedShape = "(server closed the connection)"_ba;

QString FixtureDir()
{
    return SourceDir() + u"/tests/fixtures/server-transcripts/"_s;
}

// ---- shapes ----

bool IsTag(const QByteArray &token)
{
    return token.endsWith(":…");
}

// "02%3A00%3A00%3A00%3A00%3A01 playlist newsong Zebra%20Crossing 1" ->
// "P playlist newsong Zebra%20Crossing #".
QByteArray Shape(const QByteArray &line)
{
    static const QRegularExpression id(u"\\b[0-9a-f]{2}(?:%3A[0-9a-f]{2}){4}%3A([0-9a-f]{2})\\b"_s);
    static const QRegularExpression reference(u"\\b(ARRAY|HASH)\\(0x[0-9a-f]+\\)"_s);
    static const QRegularExpression number(u"^-?[0-9]+(?:\\.[0-9]+)?$"_s);
    static const QRegularExpression tag(u"^([A-Za-z_]+(?:%20[A-Za-z_]+)?)%3A"_s);
    static const QRegularExpression setting(u"^(.*%3D)[0-9]+$"_s);
    // Song values come from the library, which the simulated server only imitates.
    static const QRegularExpression songValue(
            u"^(P[0-9]* (?:title|artist|album|genre|current_title|path) ).+$"_s);
    static const QRegularExpression newsong(u"^(P[0-9]* playlist newsong )\\S+( \\S+)$"_s);
    QString text = QString::fromUtf8(line);
    QString withIds;
    qsizetype last = 0;
    for (auto match = id.globalMatch(text); match.hasNext();) {
        const auto m = match.next();
        withIds += text.mid(last, m.capturedStart() - last);
        withIds += m.captured(1) == u"01"_s
                ? u"P"_s
                : u"P"_s + QString::number(m.captured(1).toInt(nullptr, 16));
        last = m.capturedEnd();
    }
    text = withIds + text.mid(last);
    text.replace(reference, u"\\1(…)"_s);
    text.replace(songValue, u"\\1…"_s);
    text.replace(newsong, u"\\1…\\2"_s);
    QList<QByteArray> tokens;
    for (const QString &token : text.split(u' ')) {
        if (number.match(token).hasMatch())
            tokens.append("#"_ba);
        else if (const auto m = setting.match(token); m.hasMatch())
            tokens.append(m.captured(1).toUtf8() + '#');
        else if (const auto m = tag.match(token); m.hasMatch())
            tokens.append(m.captured(1).toUtf8() + ":…");
        else
            tokens.append(token.toUtf8());
    }
    // Repeated groups of tagged values (the items of a page) are written once.
    QList<QByteArray> shape;
    qsizetype i = 0;
    while (i < tokens.size()) {
        bool collapsed = false;
        for (qsizetype group = 1; IsTag(tokens[i]) && i + 2 * group <= tokens.size(); ++group) {
            const QList<QByteArray> first = tokens.mid(i, group);
            if (!std::all_of(first.begin(), first.end(), IsTag))
                break;
            if (tokens.mid(i + group, group) != first)
                continue;
            qsizetype repeats = 2;
            while (i + (repeats + 1) * group <= tokens.size()
                    && tokens.mid(i + repeats * group, group) == first)
                ++repeats;
            shape += first;
            i += repeats * group;
            collapsed = true;
            break;
        }
        if (!collapsed)
            shape.append(tokens[i++]);
    }
    return shape.join(' ');
}

// A received line without its LF; a line that did not end with CR LF says so.
QByteArray LineShape(QByteArray line)
{
    if (line.endsWith('\r')) {
        line.chop(1);
        return Shape(line);
    }
    return Shape(line) + " <LF only>";
}

// ---- recordings ----

struct TEvent
{
    enum class TKind {
        Send,
        Expect,
        Closed,
        TimingStart,
        TimingEnd,
        DiffersStart,
        DiffersEnd,
        Control
    };
    TKind Kind = TKind::Send;
    double Time = 0;
    QByteArray Connection;
    QByteArray Bytes; // Send: the line with its terminator; Expect: the line; Control: the command
    QByteArray WaitFor; // Send: a connection whose reply must come first (a race in the recording)
};

// What a recording needs of the simulated server, and the control commands
// that stand for what happened to the second player's program in 17.
struct TSetup
{
    QString Name;
    bool Autoplay = false;
    int Players = 1;
    QList<QByteArray> StartControls; // carried out before the first connection
    QList<QPair<QByteArray, QByteArray>> Controls; // comment text, control command
};

QByteArray DecodeTerminators(QByteArray text)
{
    return text.replace("<CR>", "\r").replace("<LF>", "\n").replace("<NUL>", QByteArray(1, '\0'));
}

// Client lines sent at the same recorded moment on several connections raced
// each other; they go out in the order the server took them (shown by which
// connection got its first line back first), each once the one before is answered.
void OrderRaces(QList<TEvent> *events)
{
    for (qsizetype start = 0; start < events->size();) {
        qsizetype end = start;
        QList<QByteArray> connections;
        while (end < events->size() && (*events)[end].Kind == TEvent::TKind::Send
                && (*events)[end].Time == (*events)[start].Time) {
            if (!connections.contains((*events)[end].Connection))
                connections.append((*events)[end].Connection);
            ++end;
        }
        if (connections.size() < 2) {
            start = std::max(end, start + 1);
            continue;
        }
        const auto firstReply = [&](const QByteArray &connection) {
            for (qsizetype k = end; k < events->size(); ++k) {
                if ((*events)[k].Kind == TEvent::TKind::Expect
                        && (*events)[k].Connection == connection)
                    return k;
            }
            return events->size();
        };
        std::stable_sort(connections.begin(), connections.end(),
                [&](const QByteArray &a, const QByteArray &b) {
                    return firstReply(a) < firstReply(b);
                });
        QList<TEvent> ordered;
        for (qsizetype c = 0; c < connections.size(); ++c) {
            bool first = true;
            for (qsizetype k = start; k < end; ++k) {
                if ((*events)[k].Connection != connections[c])
                    continue;
                TEvent event = (*events)[k];
                if (first && c > 0)
                    event.WaitFor = connections[c - 1];
                first = false;
                ordered.append(event);
            }
        }
        for (qsizetype k = start; k < end; ++k)
            (*events)[k] = ordered[k - start];
        start = end;
    }
}

// Reads NN-name.txt: client lines, server lines, closes, the timing marks and
// the comments that stand for control commands.
QList<TEvent> ReadRecording(const TSetup &setup, QString *error)
{
    QFile file(FixtureDir() + setup.Name + u".txt"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.fileName() + u": "_s + file.errorString();
        return {};
    }
    static const QRegularExpression lineForm(
            u"^\\s*(?:([0-9]+\\.[0-9]+)\\s+)?(?:(\\S+)\\s+)?(C>|S<|--)(?: (.*))?$"_s);
    static const QRegularExpression commentForm(u"^\\s*(?:([0-9]+\\.[0-9]+)\\s+)?##(.*)$"_s);
    QList<TEvent> events;
    double time = 0;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw);
        if (line.startsWith(u'#') || line.trimmed().isEmpty() || line.trimmed().startsWith(u'='))
            continue;
        TEvent event;
        if (const auto comment = commentForm.match(line); comment.hasMatch()) {
            if (comment.hasCaptured(1))
                time = comment.captured(1).toDouble();
            event.Time = time;
            const QByteArray text = comment.captured(2).trimmed().toLatin1();
            if (text == "timing end" || text == "differs end") {
                event.Kind =
                        text == "timing end" ? TEvent::TKind::TimingEnd : TEvent::TKind::DiffersEnd;
                events.append(event);
            } else if (text.startsWith("timing:") || text.startsWith("differs:")) {
                event.Kind = text.startsWith("timing:") ? TEvent::TKind::TimingStart
                                                        : TEvent::TKind::DiffersStart;
                event.Bytes = text.mid(text.indexOf(':') + 1).trimmed();
                events.append(event);
            }
            for (const auto &[words, command] : setup.Controls) {
                if (QString::fromUtf8(text.constData()).contains(QString::fromUtf8(words))) {
                    event.Kind = TEvent::TKind::Control;
                    event.Bytes = command;
                    events.append(event);
                }
            }
            continue;
        }
        const auto match = lineForm.match(line);
        if (!match.hasMatch()) {
            *error = setup.Name + u": cannot read: "_s + line;
            return {};
        }
        if (match.hasCaptured(1))
            time = match.captured(1).toDouble();
        event.Time = time;
        event.Connection = match.hasCaptured(2) ? match.captured(2).toLatin1() : "A"_ba;
        const QString direction = match.captured(3);
        if (direction == u"--"_s) {
            event.Kind = TEvent::TKind::Closed;
        } else {
            event.Kind = direction == u"C>"_s ? TEvent::TKind::Send : TEvent::TKind::Expect;
            event.Bytes = DecodeTerminators(match.captured(4).toLatin1());
            if (event.Kind == TEvent::TKind::Expect && event.Bytes.endsWith('\n'))
                event.Bytes.chop(1);
        }
        events.append(event);
    }
    OrderRaces(&events);
    return events;
}

// ---- comparison ----

// A marked stretch of one connection's lines, by their positions.
struct TStretch
{
    bool Timing = true; // else the lines are not compared at all
    qsizetype Start = 0;
    qsizetype End = 0; // of the recorded lines
    qsizetype ReceivedEnd = -1; // of the received ones, for a stretch not compared
    bool ToEnd = false; // open at the end of the recording: every line received after its start
    QByteArray Why;
};

// A connection's shapes with each timing stretch as one token of its shapes in
// sorted order, and each stretch not compared as a token naming it.
QList<QByteArray> Canonical(
        const QList<QByteArray> &lines, const QList<TStretch> &stretches, bool received)
{
    QList<QByteArray> tokens;
    qsizetype i = 0;
    qsizetype shift = 0; // received lines beyond the recorded ones in stretches not compared
    for (const TStretch &stretch : stretches) {
        const qsizetype start = stretch.Start + shift;
        qsizetype end = stretch.End + shift;
        if (received && !stretch.Timing) {
            end = stretch.ReceivedEnd;
            shift = stretch.ReceivedEnd - stretch.End;
        }
        if (received && stretch.ToEnd)
            end = lines.size();
        while (i < start && i < lines.size())
            tokens.append(lines[i++]);
        if (!stretch.Timing) {
            tokens.append("{ not compared: " + stretch.Why + " }");
        } else {
            QList<QByteArray> part = lines.mid(i, std::max<qsizetype>(0, end - i));
            std::sort(part.begin(), part.end());
            tokens.append("{ in any order: " + part.join(" || ") + " }");
        }
        i = std::max(i, end);
    }
    while (i < lines.size())
        tokens.append(lines[i++]);
    return tokens;
}

// A line-by-line diff of two shape lists ("-" expected only, "+" received only),
// with a little context around each difference.
QString Diff(const QList<QByteArray> &expected, const QList<QByteArray> &actual)
{
    const qsizetype n = expected.size();
    const qsizetype m = actual.size();
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j) {
            common[i][j] = expected[i] == actual[j] ? common[i + 1][j + 1] + 1
                                                    : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    QList<QPair<char, QByteArray>> rows;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && expected[i] == actual[j]) {
            rows.append({ ' ', expected[i++] });
            ++j;
        } else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
            rows.append({ '+', actual[j++] });
        } else {
            rows.append({ '-', expected[i++] });
        }
    }
    QString text;
    constexpr qsizetype context = 3;
    qsizetype shownUntil = -1;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (rows[r].first == ' ')
            continue;
        const qsizetype from = std::max(shownUntil + 1, r - context);
        if (from > shownUntil + 1)
            text += u"    ...\n"_s;
        const qsizetype to = std::min(rows.size() - 1, r + context);
        for (qsizetype k = from; k <= to; ++k)
            text += u"  "_s + QLatin1Char(rows[k].first) + u' ' + QString::fromUtf8(rows[k].second)
                    + u'\n';
        shownUntil = to;
        r = to;
    }
    return text;
}

// ---- the replay ----

class TReplay : public QObject
{
public:
    TReplay(const TSetup &setup, quint32 seed)
        : m_setup(setup)
    {
        m_events = ReadRecording(setup, &m_error);
        TSimOptions options;
        options.Port = 0;
        // MORVANE_REPLAY_TRACE=1: the servers' traces on standard output.
        options.Quiet = !qEnvironmentVariableIsSet("MORVANE_REPLAY_TRACE");
        options.Timing = TPlayerTiming::Realistic(seed);
        options.Library.RecordedDurations = true;
        options.Autoplay = setup.Autoplay;
        options.Players = setup.Players;
        // The recordings start without favourites.
        options.Favorites.clear();
        m_server = std::make_unique<TSimServer>(options);
        for (const QByteArray &command : setup.StartControls)
            m_server->Control(command);
        if (m_error.isEmpty() && !m_server->Listen())
            m_error = u"cannot listen: "_s + m_server->ErrorString();
        BuildExpected();
        m_step.setSingleShot(true);
        connect(&m_step, &QTimer::timeout, this, &TReplay::Step);
    }

    ~TReplay() override
    {
        for (auto &[name, client] : m_clients)
            client->Socket.disconnect(this);
    }

    void Start()
    {
        m_clock.start();
        m_lastSendWall = 0;
        if (!m_error.isEmpty()) {
            m_done = true;
            return;
        }
        Step();
    }

    bool Done() const { return m_done; }
    QString Name() const { return m_setup.Name; }
    qint64 ElapsedMs() const { return m_elapsedMs; }
    double RecordedSeconds() const { return m_events.isEmpty() ? 0 : m_events.last().Time; }

    // Empty when every connection got the recorded shapes; else the differences.
    QString Result() const
    {
        if (!m_error.isEmpty())
            return m_error;
        QString report;
        for (const QByteArray &name : m_connectionOrder) {
            QList<TStretch> stretches = m_stretches.value(name);
            for (TStretch &stretch : stretches) {
                if (!stretch.Timing)
                    stretch.ReceivedEnd =
                            m_receivedEnds.value(stretch.Why).value(name, stretch.End);
            }
            const auto found = m_clients.find(name);
            const QList<QByteArray> received =
                    found == m_clients.end() ? QList<QByteArray>() : found->second->Lines;
            const QList<QByteArray> expected = Canonical(m_expected.value(name), stretches, false);
            const QList<QByteArray> actual = Canonical(received, stretches, true);
            if (expected != actual) {
                report += u"connection "_s + QString::fromLatin1(name)
                        + u" (- recorded, + simulated):\n"_s + Diff(expected, actual);
            }
        }
        for (const QString &note : m_notes)
            report += note + u'\n';
        return report.isEmpty() || report.trimmed().isEmpty() ? QString() : report;
    }

private:
    struct TClient
    {
        QTcpSocket Socket;
        QByteArray Buffer;
        QList<QByteArray> Lines; // shapes
        bool Sentinel = false; // waiting for the answer to the closing query
    };

    // The recorded shapes of each connection and its marked stretches.
    void BuildExpected()
    {
        QHash<QByteArray, qsizetype> counts;
        TStretch open;
        bool inStretch = false;
        for (const TEvent &event : std::as_const(m_events)) {
            switch (event.Kind) {
            case TEvent::TKind::TimingStart:
            case TEvent::TKind::DiffersStart:
                open = TStretch();
                open.Timing = event.Kind == TEvent::TKind::TimingStart;
                open.Why = event.Bytes;
                inStretch = true;
                m_starts.append(counts);
                break;
            case TEvent::TKind::TimingEnd:
            case TEvent::TKind::DiffersEnd:
                for (const QByteArray &name : std::as_const(m_connectionOrder)) {
                    TStretch stretch = open;
                    stretch.Start = m_starts.last().value(name);
                    stretch.End = counts.value(name);
                    m_stretches[name].append(stretch);
                }
                inStretch = false;
                break;
            case TEvent::TKind::Expect:
                m_expected[event.Connection].append(LineShape(event.Bytes));
                ++counts[event.Connection];
                break;
            case TEvent::TKind::Closed:
                m_expected[event.Connection].append(ClosedShape);
                ++counts[event.Connection];
                break;
            default:
                break;
            }
            if (!event.Connection.isEmpty() && !m_connectionOrder.contains(event.Connection))
                m_connectionOrder.append(event.Connection);
        }
        if (inStretch) {
            for (const QByteArray &name : std::as_const(m_connectionOrder)) {
                TStretch stretch = open;
                stretch.Start = m_starts.last().value(name);
                stretch.End = counts.value(name);
                stretch.ToEnd = true;
                m_stretches[name].append(stretch);
            }
        }
    }

    // A client line with the recording's library ids (artist 24, playlist 340
    // ...) turned into the simulated library's ids for the same entries.
    QByteArray Translate(QByteArray line) const
    {
        static const QRegularExpression ids(
                u"(artist_id|album_id|genre_id|playlist_id)(:|%3A)([0-9]+)"_s);
        const TSimLibrary &library = m_server->Library();
        const auto find = [](const QList<TSimEntry> &entries, const QByteArray &name) {
            for (const TSimEntry &entry : entries) {
                if (entry.Name == name)
                    return entry.Id;
            }
            return -1;
        };
        const auto playlist = [&library](const QByteArray &name) {
            for (const TSimPlaylist &list : library.Playlists) {
                if (list.Name == name)
                    return list.Id;
            }
            return -1;
        };
        const QHash<QByteArray, int> map = {
            { "artist_id 24", find(library.Artists, "Café Müller & Ørsted Ω"_ba) },
            { "album_id 23", find(library.Albums, "Side B | Encore"_ba) },
            { "genre_id 8", find(library.Genres, "J-Pop 日本"_ba) },
            { "playlist_id 340", playlist("Hundred Tracks"_ba) },
            { "playlist_id 333", playlist("Hundred Tracks"_ba) },
            { "playlist_id 334", playlist("One Hundred Fifty"_ba) },
            { "playlist_id 335", playlist("Trio | Café 日本 50%"_ba) },
            { "playlist_id 332", playlist("Empty"_ba) },
        };
        QString text = QString::fromUtf8(line);
        // Songs by id: 32-44 were the tracks of "Side A: Tokyo/日本 100%", 45-56
        // those of "Side B | Encore", in track order.
        static const QRegularExpression tracks(u"track_id(:|%3A)([0-9,]+|[0-9%2C]+)"_s);
        if (const auto m = tracks.match(text); m.hasMatch()) {
            const auto album = [&find, &library](const QByteArray &name) {
                return library.SongsOf(TSimLibrary::TFilter::Album, find(library.Albums, name));
            };
            const QList<int> sideA = album("Side A: Tokyo/日本 100%"_ba);
            const QList<int> sideB = album("Side B | Encore"_ba);
            const QString separator = m.captured(2).contains(u"%2C"_s) ? u"%2C"_s : u","_s;
            QStringList ids;
            for (const QString &id : m.captured(2).split(separator)) {
                const int recorded = id.toInt();
                const int song = recorded >= 45 ? sideB.value(recorded - 45, -1)
                                                : sideA.value(recorded - 32, -1);
                ids.append(song >= 0 ? QString::number(library.Songs[song].Id) : id);
            }
            text.replace(m.capturedStart(2), m.capturedLength(2), ids.join(separator));
        }
        QString out;
        qsizetype last = 0;
        for (auto match = ids.globalMatch(text); match.hasNext();) {
            const auto m = match.next();
            const QByteArray key = m.captured(1).toUtf8() + ' ' + m.captured(3).toUtf8();
            out += text.mid(last, m.capturedStart() - last) + m.captured(1) + m.captured(2)
                    + (map.contains(key) ? QString::number(map.value(key)) : m.captured(3));
            last = m.capturedEnd();
        }
        return (out + text.mid(last)).toUtf8();
    }

    TClient *Client(const QByteArray &name)
    {
        auto found = m_clients.find(name);
        if (found != m_clients.end())
            return found->second.get();
        auto client = std::make_unique<TClient>();
        TClient *raw = client.get();
        connect(&raw->Socket, &QIODevice::readyRead, this, [this, raw] {
            Read(raw);
        });
        connect(&raw->Socket, &QAbstractSocket::connected, this, &TReplay::Step);
        connect(&raw->Socket, &QAbstractSocket::disconnected, this, [this, raw] {
            Read(raw);
            if (!m_finishing) {
                raw->Lines.append(ClosedShape);
            }
            Step();
        });
        raw->Socket.connectToHost(QHostAddress::LocalHost, m_server->Port());
        m_clients.emplace(name, std::move(client));
        return raw;
    }

    void Read(TClient *client)
    {
        client->Buffer += client->Socket.readAll();
        qsizetype end;
        while ((end = client->Buffer.indexOf('\n')) >= 0) {
            const QByteArray line = client->Buffer.left(end);
            client->Buffer.remove(0, end + 1);
            if (client->Sentinel
                    && line
                            == "player count "_ba + QByteArray::number(m_server->PlayerCount())
                                    + '\r') {
                client->Sentinel = false;
                continue;
            }
            if (!m_finishing || client->Sentinel)
                client->Lines.append(LineShape(line));
        }
        // A line may be what a waiting step needs.
        m_step.start(0);
    }

    // Whether every connection has had the lines it had in the recording at
    // this point; after GateTimeoutMs the step goes on anyway, noted.
    bool Gate()
    {
        for (auto it = m_due.cbegin(); it != m_due.cend(); ++it) {
            auto client = m_clients.find(it.key());
            const qsizetype got = client == m_clients.end() ? 0 : client->second->Lines.size();
            if (got >= it.value())
                continue;
            if (!m_gateClock.isValid())
                m_gateClock.start();
            if (m_gateClock.elapsed() < GateTimeoutMs) {
                m_step.start(int(GateTimeoutMs - m_gateClock.elapsed()));
                return false;
            }
            m_notes.append(u"at %1 s: connection %2 had %3 of the %4 lines due; went on"_s
                                   .arg(m_events[m_next].Time)
                                   .arg(QString::fromLatin1(it.key()))
                                   .arg(got)
                                   .arg(it.value()));
            m_due[it.key()] = got;
        }
        m_gateClock.invalidate();
        return true;
    }

    // Whether the recorded time of event has come, counted from the last line
    // sent; if not, the step is armed for then.
    bool Due(const TEvent &event)
    {
        const qint64 due = m_lastSendWall + qint64((event.Time - m_lastSendTime) * 1000.0);
        if (m_clock.elapsed() >= due)
            return true;
        m_step.start(int(due - m_clock.elapsed()));
        return false;
    }

    void Step()
    {
        if (m_done)
            return;
        while (m_next < m_events.size()) {
            const TEvent &event = m_events[m_next];
            switch (event.Kind) {
            case TEvent::TKind::Expect:
            case TEvent::TKind::Closed:
                ++m_due[event.Connection];
                ++m_next;
                continue;
            case TEvent::TKind::TimingStart:
            case TEvent::TKind::DiffersStart:
                if (!Due(event) || !Gate())
                    return;
                m_inStretch = true;
                m_stretchWhy = event.Bytes;
                ++m_next;
                continue;
            case TEvent::TKind::TimingEnd:
            case TEvent::TKind::DiffersEnd:
                if (!Due(event) || (event.Kind == TEvent::TKind::TimingEnd && !Gate()))
                    return;
                if (event.Kind == TEvent::TKind::DiffersEnd) {
                    for (auto &[name, client] : m_clients)
                        m_receivedEnds[m_stretchWhy][name] = client->Lines.size();
                }
                m_inStretch = false;
                ++m_next;
                continue;
            case TEvent::TKind::Send:
            case TEvent::TKind::Control:
                break;
            }
            if (!Due(event))
                return;
            // Inside a marked stretch the lines go out at their pace only.
            if (!m_inStretch && !Gate())
                return;
            if (!event.WaitFor.isEmpty()) {
                TClient *before = Client(event.WaitFor);
                if (before->Lines.size() <= m_sentAt.value(event.WaitFor)) {
                    if (!m_gateClock.isValid())
                        m_gateClock.start();
                    if (m_gateClock.elapsed() < GateTimeoutMs) {
                        m_step.start(int(GateTimeoutMs - m_gateClock.elapsed()));
                        return;
                    }
                }
                m_gateClock.invalidate();
            }
            if (event.Kind == TEvent::TKind::Control) {
                m_server->Control(event.Bytes);
            } else {
                TClient *client = Client(event.Connection);
                if (client->Socket.state() == QAbstractSocket::ConnectingState
                        || client->Socket.state() == QAbstractSocket::HostLookupState)
                    return; // on with the step once connected
                m_sentAt[event.Connection] = client->Lines.size();
                if (client->Socket.state() == QAbstractSocket::ConnectedState)
                    client->Socket.write(Translate(event.Bytes));
            }
            m_lastSendWall = m_clock.elapsed();
            m_lastSendTime = event.Time;
            ++m_next;
        }
        Finish();
    }

    // The lines still due, then a last query on every open connection: what
    // the server sends before its answer belongs to the recording's end.
    void Finish()
    {
        if (!m_finishing) {
            if (!Gate())
                return;
            m_finishing = true;
            for (auto &[name, client] : m_clients) {
                if (client->Socket.state() == QAbstractSocket::ConnectedState) {
                    client->Sentinel = true;
                    client->Socket.write("player count ?\r\n");
                }
            }
            m_gateClock.start();
        }
        for (auto &[name, client] : m_clients) {
            if (client->Sentinel && client->Socket.state() == QAbstractSocket::ConnectedState
                    && m_gateClock.elapsed() < GateTimeoutMs) {
                m_step.start(int(GateTimeoutMs - m_gateClock.elapsed()));
                return;
            }
        }
        m_done = true;
        m_elapsedMs = m_clock.elapsed();
        for (auto &[name, client] : m_clients)
            client->Socket.abort();
    }

    TSetup m_setup;
    QString m_error;
    QStringList m_notes;
    QList<TEvent> m_events;
    std::unique_ptr<TSimServer> m_server;
    std::map<QByteArray, std::unique_ptr<TClient>> m_clients;
    QList<QByteArray> m_connectionOrder;
    QHash<QByteArray, QList<QByteArray>> m_expected;
    QHash<QByteArray, QList<TStretch>> m_stretches;
    QList<QHash<QByteArray, qsizetype>> m_starts;
    QHash<QByteArray, QHash<QByteArray, qsizetype>> m_receivedEnds; // stretch, connection
    bool m_inStretch = false;
    QByteArray m_stretchWhy;
    QHash<QByteArray, qsizetype> m_due; // lines each connection should have had by now
    QHash<QByteArray, qsizetype> m_sentAt; // lines it had when it last sent
    qsizetype m_next = 0;
    QElapsedTimer m_clock;
    QElapsedTimer m_gateClock;
    qint64 m_lastSendWall = 0;
    double m_lastSendTime = 0;
    qint64 m_elapsedMs = 0;
    bool m_finishing = false;
    bool m_done = false;
    QTimer m_step;
};

QList<TSetup> Setups()
{
    QList<TSetup> setups;
    const QStringList names = { u"01-discovery"_s, u"02-player-session"_s, u"03-player-observer"_s,
        u"04-library"_s, u"05-login-auth-off"_s, u"06-login-auth-on"_s, u"07-select-burst"_s,
        u"08-open-reaction"_s, u"09-edge-notifications"_s, u"10-terminators"_s,
        u"11-login-special-characters"_s, u"12-seek"_s, u"13-seek-near-end"_s,
        u"14-track-changes"_s, u"15-power"_s, u"16-unknown-and-malformed"_s,
        u"17-players-come-and-go"_s, u"19-login-refused"_s, u"20-favourites"_s, u"21-sleep"_s,
        u"22-sync"_s, u"23-randomplay"_s, u"24-artists-letters"_s, u"25-stream"_s,
        u"26-play-order"_s, u"27-odd-arguments"_s };
    for (const QString &name : names) {
        TSetup setup;
        setup.Name = name;
        // 07 starts with the player already playing.
        setup.Autoplay = name.startsWith(u"07"_s);
        if (name.startsWith(u"17"_s)) {
            setup.Controls = {
                { "is started and connects"_ba, "add Kitchen"_ba },
                { "program is stopped (it closes"_ba, "off 2"_ba },
                { "is started again with the same id"_ba, "on 2"_ba },
                { "stopped again, then A sends"_ba, "off 2"_ba },
                { "comes back: started once more"_ba, "on 2"_ba },
                { "the second player is stopped and forgotten"_ba, "off 2"_ba },
            };
        }
        if (name.startsWith(u"22"_s)) {
            // Kitchen was known to the server before: it comes back without new settings.
            setup.Players = 2;
            setup.StartControls = { "forget 2"_ba };
            setup.Controls = {
                { "Kitchen's squeezelite is started"_ba, "on 2"_ba },
                { "Kitchen's squeezelite is stopped"_ba, "off 2"_ba },
            };
        }
        setups.append(setup);
    }
    return setups;
}

// ---- discovery datagrams ----

QByteArray ReadFixture(const QString &name)
{
    QFile file(FixtureDir() + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// A TLV reply with the values that belong to one server (its UUID, its
// command-line port) written as <uuid> and <port>.
QByteArray DiscoveryShape(const QByteArray &reply)
{
    if (!reply.startsWith('E'))
        return reply.toHex(' ');
    QByteArray shape = "E";
    qsizetype at = 1;
    while (at + 5 <= reply.size()) {
        const QByteArray tag = reply.mid(at, 4);
        const int length = static_cast<unsigned char>(reply[at + 4]);
        QByteArray value = reply.mid(at + 5, length);
        if (tag == "UUID")
            value = QRegularExpression(
                            u"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_s)
                            .match(QString::fromLatin1(value))
                            .hasMatch()
                    ? "<uuid>"
                    : "<not a uuid: " + value + '>';
        else if (tag == "CLIP")
            value = "<port>";
        shape += ' ' + tag + '=' + value;
        at += 5 + length;
    }
    if (at != reply.size())
        shape += " <" + QByteArray::number(reply.size() - at) + " bytes left over>";
    return shape;
}

} // namespace

class TestReplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shape_data();
    void shape();
    void replay_data();
    void replay();
    void discovery_data();
    void discovery();

private:
    std::vector<std::unique_ptr<TReplay>> m_replays;
    qint64 m_wallMs = 0;
};

// All recordings replay at once, each against its own server; the rows below
// report them one by one.
void TestReplay::initTestCase()
{
    const QStringList only = qEnvironmentVariable("MORVANE_REPLAY").split(u',', Qt::SkipEmptyParts);
    quint32 seed = 0;
    for (const TSetup &setup : Setups()) {
        ++seed;
        if (only.isEmpty()
                || std::any_of(only.begin(), only.end(), [&setup](const QString &prefix) {
                       return setup.Name.startsWith(prefix);
                   }))
            m_replays.push_back(std::make_unique<TReplay>(setup, seed));
    }
    double longest = 0;
    QElapsedTimer wall;
    wall.start();
    for (auto &replay : m_replays) {
        replay->Start();
        longest = std::max(longest, replay->RecordedSeconds());
    }
    const int limit = int(longest * 1000) + ReplayMarginMs;
    QVERIFY(QTest::qWaitFor(
            [this] {
                return std::all_of(m_replays.begin(), m_replays.end(), [](const auto &replay) {
                    return replay->Done();
                });
            },
            limit));
    m_wallMs = wall.elapsed();
    qInfo("%zu recordings replayed in %.1f s (the longest recording lasts %.1f s)",
            m_replays.size(), double(m_wallMs) / 1000, longest);
}

void TestReplay::shape_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("shape");
    QTest::newRow("player id and number")
            << "02%3A00%3A00%3A00%3A00%3A01 playlist newsong Zebra%20Crossing 1"_ba
            << "P playlist newsong … #"_ba;
    QTest::newRow("second player") << "02%3A00%3A00%3A00%3A00%3A02 client new"_ba
                                   << "P2 client new"_ba;
    QTest::newRow("fraction") << "02%3A00%3A00%3A00%3A00%3A01 time 6.34715220832825"_ba
                              << "P time #"_ba;
    QTest::newRow("trailing blanks") << "02%3A00%3A00%3A00%3A00%3A01 playlist jump    "_ba
                                     << "P playlist jump    "_ba;
    QTest::newRow("escaped sign kept") << "02%3A00%3A00%3A00%3A00%3A01 time %2B5"_ba
                                       << "P time %2B5"_ba;
    QTest::newRow("array") << "02%3A00%3A00%3A00%3A00%3A01 menustatus ARRAY(0x55a1fdb0c118) add "
                              "02%3A00%3A00%3A00%3A00%3A01"_ba
                           << "P menustatus ARRAY(…) add P"_ba;
    QTest::newRow("page collapsed")
            << "artists 0 3 id%3A3 artist%3A100%25%20Pure id%3A2 artist%3AAC%2FDC id%3A17 "
               "artist%3AAmber count%3A230"_ba
            << "artists # # id:… artist:… count:…"_ba;
    QTest::newRow("one item is the same shape") << "artists 0 1 id%3A3 artist%3AX count%3A230"_ba
                                                << "artists # # id:… artist:… count:…"_ba;
    QTest::newRow("no item") << "playlists 100 100  sort%3Atracknum count%3A4"_ba
                             << "playlists # #  sort:… count:…"_ba;
    QTest::newRow("blank tag") << "playlists tracks 0 0 playlist%20index%3A0 id%3A1 count%3A1"_ba
                               << "playlists tracks # # playlist%20index:… id:… count:…"_ba;
    QTest::newRow("setting")
            << "02%3A00%3A00%3A00%3A00%3A01 playlist loadtracks playlist.id%3D340    index%3A0"_ba
            << "P playlist loadtracks playlist.id%3D#    index:…"_ba;
    QTest::newRow("song value") << "02%3A00%3A00%3A00%3A00%3A01 album Side%20A%3A%20Tokyo"_ba
                                << "P album …"_ba;
    QTest::newRow("no song") << "02%3A00%3A00%3A00%3A00%3A01 title"_ba
                             << "P title"_ba;
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestReplay::shape()
{
    QFETCH(QByteArray, line);
    QTEST(Shape(line), "shape");
}

void TestReplay::replay_data()
{
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < m_replays.size(); ++i)
        QTest::newRow(qPrintable(m_replays[i]->Name())) << int(i);
}

void TestReplay::replay()
{
    QFETCH(int, index);
    const TReplay &replay = *m_replays[size_t(index)];
    QVERIFY(replay.Done());
    qInfo("replayed in %.1f s (recorded: %.1f s)", double(replay.ElapsedMs()) / 1000,
            replay.RecordedSeconds());
    const QString result = replay.Result();
    if (!result.isEmpty())
        qWarning("%s", qPrintable(result));
    QVERIFY2(result.isEmpty(), "the simulated server's lines differ from the recording's (above)");
}

void TestReplay::discovery_data()
{
    QTest::addColumn<QString>("exchange");
    // H went to the host's loopback, where no server listened: nothing to replay.
    for (const char *exchange : { "E1", "E2", "E3", "D1", "D18", "BC" })
        QTest::newRow(exchange) << QString::fromLatin1(exchange);
}

void TestReplay::discovery()
{
    QFETCH(QString, exchange);
    TSimOptions options;
    options.Port = 0;
    options.Quiet = true;
    options.DiscoveryPort = 0;
    options.ServerName = "vm"_ba; // the recording server's name
    TSimServer server(options);
    QVERIFY(server.Listen());
    QVERIFY2(server.DiscoveryPort() != 0, qPrintable(server.DiscoveryError()));

    const QByteArray request = ReadFixture(u"18-server-discovery."_s + exchange + u".sent.bin"_s);
    const QByteArray recorded = ReadFixture(u"18-server-discovery."_s + exchange + u".recv.bin"_s);
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress::LocalHost, 0));
    // BC went to the loopback broadcast address, which a server bound to one
    // address does not hear.
    const QHostAddress to(exchange == u"BC"_s ? u"127.255.255.255"_s : u"127.0.0.1"_s);
    client.writeDatagram(request, to, server.DiscoveryPort());
    // A request that is always answered, sent behind: its reply marks the end
    // of what the first one got.
    const QByteArray marker = "eCLIP\0"_ba;
    client.writeDatagram(marker, QHostAddress::LocalHost, server.DiscoveryPort());
    QList<QByteArray> replies;
    QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                while (client.hasPendingDatagrams())
                    replies.append(client.receiveDatagram().data());
                return !replies.isEmpty() && replies.last().startsWith("ECLIP");
            }(),
            5000);
    replies.removeLast();
    QCOMPARE(replies.size(), recorded.isEmpty() ? 0 : 1);
    if (recorded.isEmpty())
        return;
    QCOMPARE(DiscoveryShape(replies.first()), DiscoveryShape(recorded));
    if (replies.first().contains("CLIP")) {
        const QByteArray port = QByteArray::number(server.Port());
        QVERIFY(replies.first().endsWith("CLIP" + QByteArray(1, char(port.size())) + port));
    }
}

QTEST_GUILESS_MAIN(TestReplay)
#include "tst_replay.moc"
