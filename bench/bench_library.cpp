// Library fetch through the bridge over loopback: a fake music server holding
// 3,000 artists and genres of 2,000 songs, the bridge, and a fake panel.
//   - artists: a panel picks "Artist" from the top menu; timed from the server
//     receiving "info total artists ?" until the panel holds the letters of
//     the 3,000 artists (a list that long opens as its letters) and the
//     closing "ButtonState| 4095| ";
//   - a letter: the panel picks the letter with the most artists; timed from
//     the tap until the panel holds its artists (the bridge asks the server
//     nothing: it holds them);
//   - songs of a genre: top menu, "Genre", the first genre; timed from the
//     server receiving "songs 0 0 genre_id:1" until the panel holds its 2,000
//     songs and the closing "ButtonState| 4095| ";
// next to the floor: a plain QTcpSocket that sends the very same request lines
// to the same kind of fake server one after the other, each after the reply to
// the one before. Then the memory of the program (VmRSS, VmHWM).
//
// The fake server answers from replies made once and kept, so that making them
// costs neither the bridge nor the floor.
//
// Default: everything in this process, one event loop; the memory figures then
// include the fake server and the panels. --split runs the bridge alone in this
// process (its memory is then the bridge's own) and the rest in a child process.
//
// Options: --runs N (5), --panels N (1), --split, --show-log; experiments that
// show where the time goes: --no-window-log (the activity log not kept in the
// window), --hidden (the window never painted), --nodelay (TCP_NODELAY set on
// the bridge's sockets from outside).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "BenchSupport.h"
#include "app/MainForm.h"
#include "bridge/Letters.h"
#include "panel/Client.h"
#include "slimlink/TextCodec.h"
#include "support/FakeLibrary.h"
#include "support/FakePanel.h"
#include "support/FakeSlimServer.h"
#include "support/FreePort.h"
#include "support/ProcessStatus.h"
#include "support/Rig.h"

using namespace Qt::StringLiterals;
using namespace Bench;

namespace {

const QByteArray P = "aa%3A01"_ba;
constexpr int ArtistTotal = 3000;
constexpr int GenreSongs = 2000;
constexpr int FetchTimeoutMs = 60000;
constexpr double RatioGoal = 1.5;
constexpr double MemoryGoalMb = 60.0;

// The bridge benchmarks' options (TBridgeOptions) and these.
struct TBenchOptions : TBridgeOptions
{
    int Runs = 5;
    int Panels = 1;
    bool NoDelay = false; // --nodelay: the bridge's sockets without Nagle's delay
};

// The options in force, for the heading.
QByteArray Note(const TBenchOptions &options)
{
    QByteArray note = options.WindowNote();
    if (options.NoDelay)
        note += "; bridge sockets TCP_NODELAY (experiment)"_ba;
    return note;
}

// The letters the panel shows for the fake library's artists (it gives no
// text keys: each name's first letter), in the panels' code page.
QList<TLetter> ArtistLetters()
{
    TMusicListType list;
    for (int i = 0; i < ArtistTotal; ++i) {
        TTrack artist;
        artist.Id = QByteArray::number(i);
        artist.Name = ToWindows1252(QString::fromUtf8(FakeLibrary::ArtistName(i)));
        list.Add(artist);
    }
    return LettersOf(list);
}

double Mb(qint64 kb)
{
    return double(kb) / 1024.0;
}

// This process's VmRSS at the marks of a run, in kB.
struct TMemoryMarks
{
    qint64 Start = 0, SetUp = 0, Before = 0;
};

// The marks (setUp names the second), VmRSS now and VmHWM against the goal,
// under a heading; returns VmHWM.
qint64 PrintMemory(const char *heading, const char *setUp, const TMemoryMarks &marks)
{
    const qint64 rssAfter = StatusKb("VmRSS"_ba);
    const qint64 hwm = StatusKb("VmHWM"_ba);
    std::fprintf(Out,
            "%s:\n"
            "  VmRSS at start %.1f MB, %s %.1f MB, before the fetches %.1f MB, after "
            "%.1f MB; VmHWM %.1f MB (goal < %.0f MB: %s)\n",
            heading, Mb(marks.Start), setUp, Mb(marks.SetUp), Mb(marks.Before), Mb(rssAfter),
            Mb(hwm), MemoryGoalMb, Mb(hwm) < MemoryGoalMb ? "met" : "NOT met");
    return hwm;
}

// The fake server's answers: made by FakeLibrary once per request line, kept.
struct TReplies
{
    FakeLibrary Library;
    QHash<QByteArray, QByteArray> Made;
    qint64 Bytes = 0;

    TReplies()
    {
        Library.Artists = ArtistTotal;
        Library.SongsPerFilter = GenreSongs; // every genre holds this many songs
    }

    bool Answer(const QByteArray &line, QByteArray &reply)
    {
        const auto kept = Made.constFind(line);
        if (kept != Made.cend()) {
            reply = *kept;
            return true;
        }
        if (!Library.Answer(line, reply))
            return false;
        Made.insert(line, reply);
        Bytes += reply.size();
        return true;
    }

    // The requests the bridge will make, answered ahead.
    void Prepare()
    {
        QByteArray reply;
        QList<QByteArray> lines{ "info total artists ?"_ba, "info total genres ?"_ba,
            "genres 0 8 tags:s"_ba, "songs 0 0 genre_id:1"_ba };
        for (int from = 0; from < ArtistTotal; from += 100)
            lines.append("artists "_ba + QByteArray::number(from) + " 100 tags:s"_ba);
        for (int from = 0; from < GenreSongs; from += 100)
            lines.append(
                    "songs "_ba + QByteArray::number(from) + " 100 genre_id:1 sort:albumtrack"_ba);
        for (const QByteArray &line : lines)
            Answer(line, reply);
    }
};

void Serve(FakeSlimServer &server, TReplies &replies)
{
    server.OnLine = [&server, &replies](const QByteArray &line) {
        QByteArray reply;
        if (replies.Answer(line, reply))
            server.SendLine(reply);
    };
}

// The floor: request lines sent one after the other over a plain socket, each
// once the reply line to the one before has been read. With a payload, the
// floor then also delivers the bytes the panel received from the bridge, in one
// write over a second plain socket pair, until the reading end has them all:
// the least any bridge could do for the whole job.
class TFloor
{
public:
    bool Connect(quint16 port)
    {
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        QObject::connect(&m_socket, &QIODevice::readyRead, &m_socket, [this] {
            Read();
        });
        if (!m_deliveryServer.listen(QHostAddress::LocalHost, 0))
            return false;
        m_reader.connectToHost(
                QHostAddress(QHostAddress::LocalHost), m_deliveryServer.serverPort());
        QObject::connect(&m_reader, &QIODevice::readyRead, &m_reader, [this] {
            m_delivered += m_reader.readAll().size();
            if (m_delivering && m_delivered >= m_payload.size()) {
                m_delivering = false;
                m_wait.Done();
            }
        });
        if (!QTest::qWaitFor([this] {
                return m_socket.state() == QAbstractSocket::ConnectedState
                        && m_reader.state() == QAbstractSocket::ConnectedState
                        && m_deliveryServer.hasPendingConnections();
            }))
            return false;
        m_sender = m_deliveryServer.nextPendingConnection();
        m_sender->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }

    // Milliseconds from the first request to the last reply (and, with a
    // payload, to its delivery); -1 on time-out.
    double Run(const QList<QByteArray> &requests, const QByteArray &payload = {})
    {
        m_requests = requests;
        m_payload = payload;
        m_next = 0;
        m_replyBytes = 0;
        m_delivered = 0;
        m_delivering = false;
        m_wait.Reset();
        const Clock::time_point start = Clock::now();
        SendNext();
        if (!m_wait.Wait(FetchTimeoutMs))
            return -1;
        return Ms(Clock::now() - start);
    }
    qint64 ReplyBytes() const { return m_replyBytes; }

private:
    void SendNext()
    {
        if (m_next < m_requests.size()) {
            m_socket.write(m_requests.at(m_next++) + "\r\n"_ba);
            m_socket.flush();
        } else if (!m_payload.isEmpty()) {
            m_delivering = true;
            m_sender->write(m_payload);
            m_sender->flush();
        } else {
            m_wait.Done();
        }
    }
    void Read()
    {
        while (m_socket.canReadLine()) {
            m_replyBytes += m_socket.readLine().size();
            SendNext();
        }
    }

    QTcpSocket m_socket;
    QTcpServer m_deliveryServer;
    QTcpSocket m_reader;
    QTcpSocket *m_sender = nullptr; // owned by m_deliveryServer
    QList<QByteArray> m_requests;
    QByteArray m_payload;
    qsizetype m_next = 0;
    qint64 m_replyBytes = 0;
    qint64 m_delivered = 0;
    bool m_delivering = false;
    TWait m_wait;
};

// Watches the panels for a complete list of `expected` items: "ClearList",
// the items, then "ButtonState| 4095| ".
class TListWatch
{
public:
    TListWatch(std::vector<std::unique_ptr<FakePanel>> &panels, TWait &wait)
        : m_state(panels.size())
        , m_wait(wait)
    {
        for (size_t i = 0; i < panels.size(); ++i) {
            QObject::connect(panels[i].get(), &FakePanel::LineReceived, &m_context,
                    [this, i](const QByteArray &line) {
                        Line(i, line);
                    });
        }
    }

    void Expect(int items)
    {
        m_expected = items;
        m_pending = int(m_state.size());
        for (TPanelState &s : m_state)
            s = {};
    }
    Clock::time_point LastAt() const { return m_last; }
    bool AllComplete() const { return m_pending == 0; }

private:
    struct TPanelState
    {
        int Items = 0;
        bool Complete = false;
    };

    void Line(size_t i, const QByteArray &line)
    {
        TPanelState &s = m_state[i];
        if (m_pending <= 0 || s.Complete)
            return;
        if (line == "ClearList") {
            s.Items = 0;
        } else if (line.startsWith("SetListItem| ")) {
            ++s.Items;
        } else if (line == "ButtonState| 4095| " && s.Items == m_expected) {
            s.Complete = true;
            m_last = Clock::now();
            if (--m_pending == 0)
                m_wait.Done();
        }
    }

    QObject m_context;
    std::vector<TPanelState> m_state;
    TWait &m_wait;
    int m_expected = 0;
    int m_pending = 0;
    Clock::time_point m_last;
};

// The time the fake server received a given line.
class TServerMark
{
public:
    explicit TServerMark(FakeSlimServer &server)
    {
        QObject::connect(
                &server, &FakeSlimServer::LineReceived, &m_context, [this](const QByteArray &line) {
                    if (!m_line.isEmpty() && line == m_line) {
                        m_at = Clock::now();
                        m_line.clear();
                    }
                    if (m_at != Clock::time_point{})
                        m_lastAt = Clock::now();
                });
    }
    void Expect(const QByteArray &line)
    {
        m_line = line;
        m_at = {};
    }
    Clock::time_point At() const { return m_at; }
    // The last line received from the start line on.
    Clock::time_point LastAt() const { return m_lastAt; }

private:
    QObject m_context;
    QByteArray m_line;
    Clock::time_point m_at, m_lastAt;
};

struct TFetch
{
    std::vector<double> Bridge, FromTap, Floor, FloorDelivered;
    std::vector<double> Requests; // start line to the last request: the pages
    std::vector<double> Delivery; // last request to the full list on the panels
    qsizetype RequestCount = 0;
    qint64 ReplyBytes = 0;
    qint64 PanelBytes = 0;
    bool Failed = false;
};

void PrintFetch(const char *name, int items, const TFetch &f, int runs)
{
    if (f.Failed) {
        std::fprintf(
                Out, "%s: FAILED (a fetch did not complete within %d ms)\n", name, FetchTimeoutMs);
        return;
    }
    const TSummary bridgeRuns = Summarise(f.Bridge);
    const TSummary floorRuns = Summarise(f.Floor);
    const double bridge = bridgeRuns.Median;
    const double floor = floorRuns.Median;
    std::fprintf(Out,
            "%s: %d items, bridge %.0f ms, floor %.0f ms, ratio %.2f (goal <= %.1f: %s)\n", name,
            items, bridge, floor, floor > 0 ? bridge / floor : 0.0, RatioGoal,
            floor > 0 && bridge / floor <= RatioGoal ? "met" : "NOT met");
    const double delivered = Summarise(f.FloorDelivered).Median;
    std::fprintf(Out,
            "  floor with the panel's %.1f kB delivered over a plain socket as well: %.0f ms "
            "(bridge / that: %.2f)\n",
            double(f.PanelBytes) / 1024.0, delivered, delivered > 0 ? bridge / delivered : 0.0);
    std::fprintf(Out,
            "  median of %d runs; min bridge %.0f ms, min floor %.0f ms; panel tap to full "
            "list %.0f ms; %lld requests, %.1f kB of replies\n"
            "  bridge time split: first to last request %.0f ms, last request to the full "
            "list on the panels %.0f ms\n",
            runs, bridgeRuns.Min, floorRuns.Min, Summarise(f.FromTap).Median,
            static_cast<long long>(f.RequestCount), double(f.ReplyBytes) / 1024.0,
            Summarise(f.Requests).Median, Summarise(f.Delivery).Median);
}

// What the timed part needs: server, panels, floor client, and a way to put
// the bridge's menu in the right state (a panel's "Menu" does that too).
struct TPeers
{
    FakeSlimServer &Server;
    std::vector<std::unique_ptr<FakePanel>> &Panels;
    TFloor &Floor;
    // Makes the bridge forget its artists, so that the next pick fetches them.
    std::function<bool()> ForgetArtists;
    // Brings the bridge and the panels to the top menu.
    std::function<bool()> ToTopMenu;
    std::function<void()> BeforeFirstFetch; // memory mark
};

bool WaitForLineOnAll(std::vector<std::unique_ptr<FakePanel>> &panels, const QByteArray &line,
        const std::vector<qsizetype> &from)
{
    for (size_t i = 0; i < panels.size(); ++i) {
        if (!panels[i]->WaitForLine(line, from[i], 10000))
            return false;
    }
    return true;
}

std::vector<qsizetype> Counts(std::vector<std::unique_ptr<FakePanel>> &panels)
{
    std::vector<qsizetype> out;
    for (const auto &panel : panels)
        out.push_back(panel->Count());
    return out;
}

void Forget(std::vector<std::unique_ptr<FakePanel>> &panels)
{
    for (const auto &panel : panels)
        panel->Clear();
}

// One timed bridge fetch: the panel sends tap, the clock starts when the server
// receives startLine and stops when every panel holds the complete list.
bool TimeBridge(TPeers &peers, const QByteArray &tap, const QByteArray &startLine, int items,
        TFetch &fetch, bool record, QList<QByteArray> *requests, QByteArray *panelBytes)
{
    TWait wait;
    TListWatch watch(peers.Panels, wait);
    TServerMark mark(peers.Server);
    watch.Expect(items);
    mark.Expect(startLine);
    const qsizetype sentFrom = peers.Server.Received.size();
    const Clock::time_point tapAt = Clock::now();
    peers.Panels.front()->SendLine(tap);
    if (!wait.Wait(FetchTimeoutMs) || mark.At() == Clock::time_point{}) {
        fetch.Failed = true;
        return false;
    }
    if (record) {
        fetch.Bridge.push_back(Ms(watch.LastAt() - mark.At()));
        fetch.FromTap.push_back(Ms(watch.LastAt() - tapAt));
        fetch.Requests.push_back(Ms(mark.LastAt() - mark.At()));
        fetch.Delivery.push_back(Ms(watch.LastAt() - mark.LastAt()));
    }
    if (panelBytes)
        *panelBytes = peers.Panels.front()->Bytes;
    if (requests) {
        // The requests of this fetch, from the start line on: what the floor sends.
        const QList<QByteArray> sent = peers.Server.Received.mid(sentFrom);
        const qsizetype at = sent.indexOf(startLine);
        *requests = at < 0 ? QList<QByteArray>{} : sent.mid(at);
    }
    return true;
}

bool TimeFloor(TPeers &peers, const QList<QByteArray> &requests, const QByteArray &panelBytes,
        TFetch &fetch)
{
    const double ms = peers.Floor.Run(requests);
    fetch.ReplyBytes = peers.Floor.ReplyBytes();
    const double delivered = ms < 0 ? -1 : peers.Floor.Run(requests, panelBytes);
    if (ms < 0 || delivered < 0) {
        fetch.Failed = true;
        return false;
    }
    fetch.Floor.push_back(ms);
    fetch.FloorDelivered.push_back(delivered);
    fetch.PanelBytes = panelBytes.size();
    return true;
}

int Measure(const TBenchOptions &options, TPeers &peers, const char *mode)
{
    std::fprintf(Out, "library fetch over loopback (%s), %d panel(s)%s\n", mode,
            int(peers.Panels.size()), Note(options).constData());
    TFetch artists, songs;
    const QList<TLetter> letters = ArtistLetters();

    // Artists. A first fetch, untimed, records the requests the floor repeats
    // and the bytes the panel received.
    if (peers.BeforeFirstFetch)
        peers.BeforeFirstFetch();
    QList<QByteArray> artistRequests;
    QByteArray artistBytes;
    for (int run = 0; run <= options.Runs; ++run) {
        if (!peers.ForgetArtists()) {
            std::fprintf(Out, "artists: FAILED (the bridge did not drop its artists)\n");
            return 1;
        }
        if (!peers.ToTopMenu()) {
            std::fprintf(Out, "artists: FAILED (the panels did not show the top menu)\n");
            return 1;
        }
        Forget(peers.Panels);
        if (!TimeBridge(peers, "ListSelect 1"_ba, "info total artists ?"_ba, int(letters.size()),
                    artists, run > 0, run == 0 ? &artistRequests : nullptr,
                    run == 0 ? &artistBytes : nullptr))
            break;
        Forget(peers.Panels);
        if (run > 0 && !TimeFloor(peers, artistRequests, artistBytes, artists))
            break;
    }
    artists.RequestCount = artistRequests.size();
    std::fprintf(
            Out, "artists (%d, shown as their %d letters)\n", ArtistTotal, int(letters.size()));
    PrintFetch("artists to the letters", int(letters.size()), artists, options.Runs);
    std::fflush(Out);

    // A letter: the panels show the letters now; the one with the most artists
    // opens, "Menu" goes back to the letters, and again.
    qsizetype biggest = 0;
    for (qsizetype i = 1; i < letters.size(); ++i) {
        if (letters.at(i).Indices.size() > letters.at(biggest).Indices.size())
            biggest = i;
    }
    const int letterItems = int(letters.at(biggest).Indices.size());
    std::vector<double> letterMs;
    bool letterFailed = artists.Failed;
    for (int run = 0; !letterFailed && run <= options.Runs; ++run) {
        TWait wait;
        TListWatch watch(peers.Panels, wait);
        watch.Expect(letterItems);
        const Clock::time_point tapAt = Clock::now();
        peers.Panels.front()->SendLine("ListSelect "_ba + QByteArray::number(biggest));
        if (!wait.Wait(FetchTimeoutMs)) {
            letterFailed = true;
            break;
        }
        if (run > 0)
            letterMs.push_back(Ms(watch.LastAt() - tapAt));
        TListWatch back(peers.Panels, wait);
        wait.Reset();
        back.Expect(int(letters.size()));
        peers.Panels.front()->SendLine("Menu"_ba);
        letterFailed = !wait.Wait(FetchTimeoutMs);
    }
    if (letterFailed) {
        std::fprintf(Out, "a letter's artists: FAILED (they did not come)\n");
    } else {
        const TSummary letterRuns = Summarise(letterMs);
        std::fprintf(Out,
                "a letter's artists (\"%s\", %d artists): tap to the full list on the "
                "panel(s) median %.1f ms, min %.1f ms, max %.1f ms (%d runs; no request to "
                "the server)\n",
                LetterEntry(letters.at(biggest)).constData(), letterItems, letterRuns.Median,
                letterRuns.Min, letterRuns.Max, letterRuns.Count);
    }
    std::fflush(Out);

    // Songs of a genre: top menu, "Genre", then its first genre again and again
    // ("Menu" goes back from the songs to the genres).
    if (!peers.ToTopMenu())
        return 1;
    std::vector<qsizetype> from = Counts(peers.Panels);
    peers.Panels.front()->SendLine("ListSelect 3"_ba);
    if (!WaitForLineOnAll(peers.Panels, "TrackText| | | | Genres| "_ba, from)) {
        std::fprintf(Out, "songs: FAILED (the genres did not come)\n");
        return 1;
    }
    QTest::qWait(50); // the rest of the genres list
    QList<QByteArray> songRequests;
    QByteArray songBytes;
    for (int run = 0; run <= options.Runs; ++run) {
        Forget(peers.Panels);
        if (!TimeBridge(peers, "ListSelect 0"_ba, "songs 0 0 genre_id:1"_ba, GenreSongs, songs,
                    run > 0, run == 0 ? &songRequests : nullptr, run == 0 ? &songBytes : nullptr))
            break;
        Forget(peers.Panels);
        if (run > 0 && !TimeFloor(peers, songRequests, songBytes, songs))
            break;
        from = Counts(peers.Panels);
        peers.Panels.front()->SendLine("Menu"_ba);
        if (!WaitForLineOnAll(peers.Panels, "HighlightLine| 0"_ba, from)) {
            songs.Failed = true;
            break;
        }
    }
    songs.RequestCount = songRequests.size();
    PrintFetch("songs of a genre", GenreSongs, songs, options.Runs);
    std::fprintf(Out, "  load average: %s\n", LoadAverage().constData());
    Forget(peers.Panels);
    std::fflush(Out);
    return artists.Failed || letterFailed || songs.Failed ? 1 : 0;
}

// An experiment, not the program's behaviour: TCP_NODELAY on the bridge's
// sockets (the server link and every panel connection it holds now).
void SetNoDelay(TMainForm &form)
{
    const_cast<QTcpSocket &>(form.Link().Socket())
            .setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QList<QTcpSocket *> sockets = form.Panel().findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

int RunInProcess(const TBenchOptions &options)
{
    TMemoryMarks memory;
    memory.Start = StatusKb("VmRSS"_ba);
    TReplies replies;
    Rig rig({ u"/Mac="_s + QString::fromLatin1(P) }, BridgeSettings(options));
    ApplyWindowOptions(options, rig.form);
    Serve(rig.server, replies);
    FakeSlimServer floorServer;
    Serve(floorServer, replies);
    if (!rig.Connect()) {
        std::fprintf(stderr, "the bridge did not connect to the fake server\n");
        return 1;
    }
    for (int i = 0; i < options.Panels; ++i) {
        rig.AddPanel();
        if (!rig.greeted) {
            std::fprintf(stderr, "panel %d was not greeted\n", i);
            return 1;
        }
    }
    TFloor floor;
    if (!floor.Connect(floorServer.Port())) {
        std::fprintf(stderr, "the floor client did not connect\n");
        return 1;
    }
    if (options.NoDelay)
        SetNoDelay(rig.form);
    memory.SetUp = StatusKb("VmRSS"_ba);
    replies.Prepare();

    TPeers peers{ rig.server, rig.panels, floor,
        [&rig] {
            // Nothing held, so that the next fetch is a whole one.
            rig.server.SendLine("info total artists 0"_ba);
            return QTest::qWaitFor([&rig] {
                return rig.form.Catalogue().List(ArtistsKind).Count() == 0;
            });
        },
        [&rig] {
            const std::vector<qsizetype> from = Counts(rig.panels);
            rig.form.ShowTopMenu();
            return WaitForLineOnAll(rig.panels, "TrackText| | | | SqueezeBox| "_ba, from);
        },
        [&memory] {
            memory.Before = StatusKb("VmRSS"_ba);
        } };
    const int status = Measure(options, peers,
            "one process: server, bridge, panel and floor client share one "
            "event loop");
    const qint64 hwm = PrintMemory(
            "memory (this whole process: fake server, panel(s), floor client and bridge)", "set up",
            memory);
    std::fprintf(Out,
            "  the fake server's kept replies: %.1f MB (made before the fetches); the bridge "
            "holds %d artists and %d songs at the end\n",
            double(replies.Bytes) / 1048576.0, rig.form.Catalogue().List(ArtistsKind).Count(),
            rig.form.Browse().Songs().Count());
    std::fprintf(Out,
            "  bridge-only estimate: VmHWM minus the kept replies: %.1f MB (an upper bound: "
            "the panel and floor buffers are still in it; --split measures it alone)\n",
            Mb(hwm) - double(replies.Bytes) / 1048576.0);
    return status;
}

// --split, the child: fake server, panels, floor client and the clock.
int RunPeers(const TBenchOptions &options)
{
    TReplies replies;
    FakeSlimServer server;
    FakeSlimServer floorServer;
    Serve(server, replies);
    Serve(floorServer, replies);
    replies.Prepare();
    TellServerPort(server.Port());
    if (!WaitForBridge(server))
        return 1;
    std::vector<std::unique_ptr<FakePanel>> panels;
    if (!AddPanels(panels, options.Panels, options.PeerPanelPort)) {
        std::fprintf(stderr, "peers: a panel did not connect\n");
        return 1;
    }
    TFloor floor;
    if (!floor.Connect(floorServer.Port())) {
        std::fprintf(stderr, "peers: the floor client did not connect\n");
        return 1;
    }
    // The bridge is in the other process. It keeps its artists while the
    // server's total matches them; a total of 0 makes it drop them: it asks
    // "artists 0 0" and keeps the empty list without showing it, as the panels
    // are not browsing the artists. A bridge that holds none asks nothing.
    // The answer is handled before the panel's "Menu", which leads to the top
    // menu, is sent.
    TPeers peers{ server, panels, floor,
        [&] {
            const qsizetype from = server.Received.size();
            server.SendLine("info total artists 0"_ba);
            // Whether it asked or not, it holds no artists after this.
            (void)QTest::qWaitFor(
                    [&] {
                        return server.Received.mid(from).contains("artists 0 0 tags:s"_ba);
                    },
                    2000);
            QTest::qWait(100);
            return true;
        },
        [&] {
            const std::vector<qsizetype> from = Counts(panels);
            panels.front()->SendLine("Menu"_ba);
            return WaitForLineOnAll(panels, "TrackText| | | | Squeezebox| "_ba, from);
        },
        [] {
            std::fprintf(Out, "mark before\n");
            std::fflush(Out);
        } };
    return Measure(options, peers,
            "two processes: bridge alone; server, panel(s) and floor client in another");
}

// --split, the parent: the bridge alone in this process; its memory figures.
int RunSplit(const TBenchOptions &options)
{
    TMemoryMarks memory;
    memory.Start = StatusKb("VmRSS"_ba);
    const quint16 panelPort = PickFreePort();
    if (panelPort == 0) {
        std::fprintf(stderr, "no free port\n");
        return 1;
    }
    TChild peers;
    std::unique_ptr<TMainForm> form;
    peers.OnLine = [&](const QByteArray &line) {
        const quint16 serverPort = ServerPortIn(line);
        if (!form && serverPort != 0) {
            form = StartBridge(options,
                    ServerAt(serverPort) + QStringList{ u"/Mac="_s + QString::fromLatin1(P) },
                    BridgeSettings(options, panelPort));
            memory.SetUp = StatusKb("VmRSS"_ba);
            return true;
        }
        if (line.startsWith("mark before")) {
            memory.Before = StatusKb("VmRSS"_ba);
            if (form && options.NoDelay)
                SetNoDelay(*form); // the panels are connected by now
            return true;
        }
        return false;
    };
    QStringList args{ u"--peers"_s, QString::number(panelPort), u"--runs"_s,
        QString::number(options.Runs), u"--panels"_s, QString::number(options.Panels) };
    args += options.WindowArgs();
    if (options.NoDelay)
        args << u"--nodelay"_s;
    peers.StartAgain(args);
    const int status = peers.Wait(1);

    PrintMemory("memory of the bridge's process alone", "connected", memory);
    if (form) {
        std::fprintf(Out, "  the bridge holds %d artists and %d songs at the end\n",
                form->Catalogue().List(ArtistsKind).Count(), form->Browse().Songs().Count());
    }
    form.reset();
    return status;
}

TBenchOptions ParseBenchOptions(const QStringList &arguments)
{
    TBenchOptions options;
    QString value;
    for (TArgs args(arguments); args.Next();) {
        if (options.Take(args))
            continue;
        if (args.Is(u"--runs", &value))
            options.Runs = std::max(1, value.toInt());
        else if (args.Is(u"--panels", &value))
            options.Panels = std::max(1, value.toInt());
        else if (args.Is(u"--nodelay"))
            options.NoDelay = true;
    }
    return options;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const TBenchOptions options = ParseBenchOptions(QCoreApplication::arguments());
    SetUpOutput(options.ShowLog);
    if (options.Peers)
        return RunPeers(options);
    if (options.Split)
        return RunSplit(options);
    return RunInProcess(options);
}
