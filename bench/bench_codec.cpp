// Throughput of the text codec on the lines the music server sends: player
// notifications, "player id" replies and pages of 100 songs, taken apart the way
// the bridge does it (tokens off the front, tagged fields in the server's order,
// names decoded for the panels).

#include <cstdio>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>

#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

namespace {

// Kept percent-encoded, because HandleLine compares it with the raw first token of a line, before
// anything is decoded.
const QByteArray PlayerId = "02%3A00%3A00%3A00%3A00%3A01"_ba;
constexpr int LineCount = 100000;
// With 100000 lines this gives 1000 pages and 99000 short lines.
constexpr int LinesPerPage = 100; // one page of songs among every 100 lines
// The page header in SongsPage spells this number out as the text " 100 ", so the two have to
// change together.
constexpr int ItemsPerPage = 100;

QByteArray Number(qint64 n)
{
    return QByteArray::number(n);
}

QList<QByteArray> Notifications()
{
    const QByteArray p = PlayerId + ' ';
    return {
        p + "playlist newsong Pr%C3%A9lude 0"_ba,
        p + "time 8.57658515167236"_ba,
        p + "title Ma%C3%B1ana"_ba,
        p + "artist Caf%C3%A9%20M%C3%BCller%20%26%20%C3%98rsted%20%CE%A9"_ba,
        p + "album Side%20A%3A%20Tokyo%2F%E6%97%A5%E6%9C%AC%20100%25"_ba,
        p + "duration 245.87"_ba,
        p + "playlist index 2"_ba,
        p + "mode play"_ba,
        p + "mixer volume 50"_ba,
        p + "playlist shuffle 0"_ba,
        p + "playlist repeat 0"_ba,
        p
                + "playlist open "
                  "file%3A%2F%2F%2Fsrv%2Fmusic%2FCaf-Mller-rsted%2FSide-A-Tokyo-100%2F"
                  "03-Maana.flac"_ba,
        p + "title Yesterday's%20Caf%C3%A9"_ba,
        p + "artist The%20Beatles"_ba,
        p + "album Abbey%20Road"_ba,
        p + "pause"_ba,
        "player id 0 "_ba + PlayerId,
        "player count 2"_ba,
    };
}

// Builds one reply line holding ItemsPerPage songs, numbered from first. Names repeat by taking i
// modulo the list sizes, so equal arguments give equal pages.
QByteArray SongsPage(int first)
{
    static const QList<QByteArray> titles = {
        "Pr%C3%A9lude"_ba,
        "Yesterday's%20Caf%C3%A9"_ba,
        "Blue%2FGreen"_ba,
        "Zebra%20Crossing"_ba,
        "K%C3%B6ln%20Concert"_ba,
        "Tokyo%20%E6%97%A5%E6%9C%AC"_ba,
        "Here%20Comes%20The%20Sun"_ba,
        "Encore%20100%25"_ba,
    };
    static const QList<QByteArray> artists = {
        "Caf%C3%A9%20M%C3%BCller%20%26%20%C3%98rsted%20%CE%A9"_ba,
        "The%20Beatles"_ba,
        "Bj%C3%B6rk"_ba,
        "%E5%AE%87%E5%A4%9A%E7%94%B0%E3%83%92%E3%82%AB%E3%83%AB"_ba,
    };
    static const QList<QByteArray> albums = {
        "Side%20A%3A%20Tokyo%2F%E6%97%A5%E6%9C%AC%20100%25"_ba,
        "Abbey%20Road"_ba,
        "Side%20B%20%7C%20Encore"_ba,
        "Homogenic"_ba,
    };
    // The header's "artist_id%3A24" also contains "id%3A", which is why HandlePage looks for the
    // tag with a space before it.
    QByteArray page = "songs "_ba + Number(first) + " 100 artist_id%3A24 sort%3Atracknum"_ba;
    for (int i = 0; i < ItemsPerPage; ++i) {
        page += " id%3A"_ba + Number(1000 + first + i);
        page += " title%3A"_ba + titles.at(i % titles.size());
        page += (i % 2 ? " genre%3AJazz"_ba : " genre%3ARock%20%26%20Roll"_ba);
        page += " artist%3A"_ba + artists.at(i % artists.size());
        // The album changes every three songs: 0 to 2 get the first, 3 to 5 the second, and song
        // 12 is back at the first.
        page += " album%3A"_ba + albums.at((i / 3) % albums.size());
        page += " duration%3A"_ba + Number(120 + i) + ".4"_ba;
        page += " tracknum%3A"_ba + Number(i % 12 + 1);
    }
    page += " count%3A331"_ba;
    return page;
}

// Totals that HandleLine adds to and never resets. Bytes is a checksum rather than a size: it
// mixes decoded lengths, numbers read and 0 or 1 from comparisons.
struct TSink
{
    qint64 Bytes = 0;
    qint64 Items = 0;
    qint64 Fields = 0;
};

// Takes rest by value, since the fields are cut off the front of it while the caller's line stays
// whole.
void HandlePage(QByteArray rest, TSink &sink)
{
    // Skips the header up to the first song. Without an " id%3A" nothing is removed, and the loop
    // below does not run.
    const qsizetype firstId = rest.indexOf(" id%3A");
    if (firstId >= 0)
        rest.remove(0, firstId + 1);
    // The space removed with the header is put back, so that the first song matches " id%3A" like
    // the later ones, and the last field also ends in a space.
    rest = " "_ba + rest + " "_ba;
    while (rest.contains(" id%3A")) {
        const qsizetype before = rest.size();
        const QByteArray id = TaggedValue("id%3A", rest);
        const QByteArray title = TaggedValue("title%3A", rest);
        // The genre is not used, but it is taken out in its turn, as the fields are read in the
        // order SongsPage writes them. The same goes for tracknum.
        TaggedValue("genre%3A", rest);
        const QByteArray artist = TaggedValue("artist%3A", rest);
        const QByteArray album = TaggedValue("album%3A", rest);
        const QByteArray duration = TaggedValue("duration%3A", rest);
        TaggedValue("tracknum%3A", rest);
        // Counts the seven TaggedValue calls of this pass, whether or not each found its field.
        sink.Fields += 7;
        sink.Bytes += id.size() + UnescapeValue(title).size() + UnescapeValue(album).size()
                + UnescapeValue(artist).size() + UnescapeValue(duration).size();
        ++sink.Items;
        // A pass that took nothing off rest would find the same " id%3A" again and loop forever.
        if (rest.size() == before)
            break;
    }
}

// Sorts a line by its first token, then by the next ones, and adds a result to the sink for the
// kinds it reads. Others, such as "playlist newsong" and "playlist open", are split into tokens
// but add nothing.
void HandleLine(const QByteArray &line, TSink &sink)
{
    QByteArray rest = line;
    const QByteArray first = NextToken(rest);
    if (first == PlayerId) {
        const QByteArray second = NextToken(rest);
        if (second == "title" || second == "artist" || second == "album") {
            sink.Bytes += UnescapeValue(rest).size();
        } else if (second == "time" || second == "duration") {
            // Only the whole seconds are read: "245.87" is cut to "245" and adds 245 to the sum.
            const qsizetype dot = rest.indexOf('.');
            sink.Bytes += ReadInt(dot < 0 ? rest : rest.left(dot));
        } else if (second == "mixer") {
            // Drops the word "volume", so that rest holds just the level.
            NextToken(rest);
            sink.Bytes += ReadInt(rest);
        } else if (second == "playlist") {
            const QByteArray third = NextToken(rest);
            if (third == "index" || third == "shuffle" || third == "repeat")
                sink.Bytes += ReadInt(rest);
        } else if (second.isEmpty()) {
            // Handles a line with a single word after the player id: the second token came back
            // empty and the word is looked for in rest. A match adds 1.
            sink.Bytes += rest == "pause";
        } else if (second == "mode") {
            sink.Bytes += rest == "play";
        }
    } else if (first == "player") {
        const QByteArray second = NextToken(rest);
        if (second == "id")
            sink.Bytes += ReplyPlayerId(rest).size();
        else if (second == "count")
            sink.Bytes += ReadInt(rest);
    } else if (first == "songs") {
        HandlePage(rest, sink);
    }
}

struct TRun
{
    qint64 Lines = 0;
    qint64 Bytes = 0;
    double Seconds = 0;
};

// Times one pass over the lines. The sink carries on from its earlier contents, so a caller
// wanting figures for one run must clear it first.
TRun Run(const std::vector<QByteArray> &lines, TSink &sink)
{
    TRun run;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &line : lines) {
        HandleLine(line, sink);
        run.Bytes += line.size() + 2; // with its CR LF
    }
    run.Seconds = double(timer.nsecsElapsed()) / 1e9;
    run.Lines = qint64(lines.size());
    return run;
}

// MB here means 1e6 bytes, while main gives the page size in units of 1024. The rates divide by
// Seconds, so the run must have taken measurable time.
void Print(const char *name, const TRun &run)
{
    std::printf("%-22s %7lld lines %8.2f MB %8.3f s %12.0f lines/s %8.1f MB/s\n", name,
            static_cast<long long>(run.Lines), double(run.Bytes) / 1e6, run.Seconds,
            double(run.Lines) / run.Seconds, double(run.Bytes) / 1e6 / run.Seconds);
}

} // namespace

int main()
{
    const QList<QByteArray> notifications = Notifications();
    std::vector<QByteArray> mixed, shortLines, pages;
    mixed.reserve(LineCount);
    for (int i = 0; i < LineCount; ++i) {
        // The last line of each hundred (i = 99, 199, ...) is a page. Its first song cycles
        // through 0, 100, 200 and 300, so i = 499 starts at 0 again.
        if (i % LinesPerPage == LinesPerPage - 1) {
            mixed.push_back(SongsPage((i / LinesPerPage) % 4 * ItemsPerPage));
            pages.push_back(mixed.back());
        } else {
            mixed.push_back(notifications.at(i % notifications.size()));
            shortLines.push_back(mixed.back());
        }
    }
    // Each line is handled from its own copy, as a received line would be.
    for (auto *list : { &mixed, &shortLines, &pages })
        for (QByteArray &line : *list)
            line.detach();

    TSink sink;
    Run(mixed, sink); // warm-up
    // Clears the warm-up's totals, so that the items and fields saved below belong to the mixed
    // run alone, before the next two runs add theirs.
    sink = TSink();
    const TRun all = Run(mixed, sink);
    const qint64 items = sink.Items;
    const qint64 fields = sink.Fields;
    const TRun notes = Run(shortLines, sink);
    const TRun songPages = Run(pages, sink);

    // pages.front() needs at least one page, so LineCount must not be less than LinesPerPage.
    std::printf("text codec, %d lines: one page of %d songs (%.1f KB) in every %d lines\n",
            LineCount, ItemsPerPage, double(pages.front().size()) / 1024.0, LinesPerPage);
    Print("mixed", all);
    Print("notifications only", notes);
    Print("song pages only", songPages);
    std::printf("song pages: %.0f pages/s, %.0f items/s; mixed run: %lld items, %lld tagged"
                " fields\n",
            double(songPages.Lines) / songPages.Seconds,
            double(songPages.Lines * ItemsPerPage) / songPages.Seconds,
            static_cast<long long>(items), static_cast<long long>(fields));
    // Sums the mixed, notification and page runs. Printing it gives the decoded results a visible
    // use, so the compiler cannot discard the work being timed.
    std::printf("(checksum %lld)\n", static_cast<long long>(sink.Bytes));
    return 0;
}
