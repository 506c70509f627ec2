// The library catalogue and the browse menu, end to end: a fake music server
// holding a generated library, the bridge, and fake panels.

#include <QTest>

#include "bridge/Letters.h"
#include "slimlink/Pages.h"
#include "slimlink/TextCodec.h"
#include "support/FakeLibrary.h"
#include "support/LogReader.h"
#include "support/Rig.h"

class TestLibrary : public QObject
{
    Q_OBJECT
private slots:
    void pageArithmetic_data();
    void pageArithmetic();
    void parsesRecordedPages();
    void artistTotals_data();
    void artistTotals();
    void playlistCountZeroKeepsPanels();
    void emptySongLists_data();
    void emptySongLists();
    void serverHoldingFewerItemsIsGivenUp();
    void latePageOfEarlierFetch();
    void negativeCountEndsCleanly();
    void pageWithoutItemsEndsTheLoop();
    void browseWalk();
    void startupFetchKeepsTopMenu();
    void playlistOf150TracksHighlightsPlayingTrack();
    void selectionsOutOfRangeChangeNothing();
    void listsClearedByDisconnectButton();
};

namespace {

const QByteArray P = "aa%3A01"_ba;

// A bridge connected to a server that answers catalogue requests from library.
struct LibraryRig : Rig
{
    explicit LibraryRig(const QStringList &extra = { u"/Mac=aa%3A01"_s })
        : Rig(extra)
    {
        server.OnLine = [this](const QByteArray &line) {
            QByteArray reply;
            if (library.Answer(line, reply))
                server.SendLine(reply);
        };
    }
    FakeLibrary library;

    // Drives the panel through the menu from the top with the given
    // selections ("ListSelect 1", "Menu", ...), each answered by the library
    // before the next.
    bool Walk(FakePanel &panel, const QList<QByteArray> &commands)
    {
        const qsizetype top = panel.Count();
        form.ShowTopMenu();
        if (!panel.WaitForLine("TrackText| | | | SqueezeBox| "_ba, top))
            return false;
        for (const QByteArray &command : commands) {
            const qsizetype from = panel.Count();
            panel.SendLine(command);
            // The buttons are busy while the command is handled; the list it
            // leads to ends with them released.
            if (!panel.WaitForLine("ButtonState| 3903| "_ba, from))
                return false;
            const qsizetype busy = panel.Lines.indexOf("ButtonState| 3903| "_ba, from);
            if (!panel.WaitForLine("ButtonState| 4095| "_ba, busy + 1))
                return false;
        }
        return true;
    }
};

QList<QByteArray> Recorded(const QString &name)
{
    QFile file(QStringLiteral(MORVANE_SOURCE_DIR "/tests/fixtures/server-transcripts/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

} // namespace

void TestLibrary::pageArithmetic_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("p");
    QTest::addColumn<int>("r");
    QTest::newRow("250") << 250 << 2 << 50;
    QTest::newRow("200") << 200 << 2 << 0;
    QTest::newRow("50") << 50 << 0 << 50;
    QTest::newRow("0") << 0 << 0 << 0;
    QTest::newRow("100") << 100 << 1 << 0;
    QTest::newRow("negative") << -5 << -1 << -5;
}

void TestLibrary::pageArithmetic()
{
    QFETCH(int, total);
    const TPageMath page = PageMath(total);
    QTEST(page.P, "p");
    QTEST(page.R, "r");
}

void TestLibrary::parsesRecordedPages()
{
    // Pages exactly as a real server sent them.
    const QList<QByteArray> lines = Recorded(u"04-library.A.recv.bin"_s);
    QVERIFY(!lines.isEmpty());
    bool sawSongs = false, sawTracks = false, sawPlaylists = false;
    for (const QByteArray &line : lines) {
        if (line.startsWith("songs 0 25 artist_id%3A24 ")) {
            const QList<TTrack> songs = ParsePage(SongsKind, line.mid(6));
            QCOMPARE(songs.size(), 25);
            QCOMPARE(songs.first().Id, "32"_ba);
            QCOMPARE(songs.first().Name, "Pr\xE9lude"_ba);
            QCOMPARE(songs.first().Artist, "Caf\xE9 M\xFCller & \xD8rsted ?"_ba);
            QCOMPARE(songs.first().Album, "Side A: Tokyo/?? 100%"_ba);
            QCOMPARE(songs.first().Duration, "20"_ba);
            sawSongs = true;
        } else if (line.startsWith("playlists tracks 100 50 ")) {
            QByteArray rest = line.mid(17);
            const QList<TTrack> tracks = ParsePage(PlaylistTracksKind, rest);
            QCOMPARE(tracks.size(), 50);
            QCOMPARE(tracks.first().Id, "7"_ba);
            QCOMPARE(tracks.first().Name, "Amber Song 2"_ba);
            sawTracks = true;
        } else if (line.startsWith("playlists 0 4 ")) {
            const QList<TTrack> lists = ParsePage(PlaylistsKind, line.mid(12));
            QCOMPARE(lists.size(), 4);
            QCOMPARE(lists.at(3).Id, "335"_ba);
            QCOMPARE(lists.at(3).Name, "Trio | Caf\xE9 ?? 50%"_ba);
            sawPlaylists = true;
        }
    }
    QVERIFY(sawSongs && sawTracks && sawPlaylists);

    // A song without a track number (the server leaves out what a track does
    // not have) keeps the song after it, also the last one of a page.
    const QList<TTrack> songs = ParsePage(SongsKind,
            "0 3 artist_id%3A24 sort%3Aalbumtrack id%3A32 title%3AA genre%3ARock artist%3AX "
            "album%3AY duration%3A20 tracknum%3A1 id%3A33 title%3AB genre%3ARock artist%3AX "
            "album%3AY duration%3A20 id%3A34 title%3AC genre%3ARock artist%3AX album%3AY "
            "duration%3A20 tracknum%3A3 count%3A3"_ba);
    QCOMPARE(songs.size(), 3);
    QCOMPARE(songs.at(2).Id, "34"_ba);
    QCOMPARE(songs.at(2).Name, "C"_ba);
}

void TestLibrary::artistTotals_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("held"); // items the bridge holds before
    QTest::addColumn<QList<int>>("pageSizes"); // what the server returns per page
    QTest::addColumn<QList<QByteArray>>("requests");
    using L = QList<QByteArray>;
    QTest::newRow("250") << 250 << 0 << QList<int>()
                         << L{ "artists 0 100 tags:s"_ba, "artists 100 100 tags:s"_ba,
                                "artists 200 50 tags:s"_ba };
    QTest::newRow("200") << 200 << 0 << QList<int>()
                         << L{ "artists 0 100 tags:s"_ba, "artists 100 100 tags:s"_ba };
    QTest::newRow("300") << 300 << 0 << QList<int>()
                         << L{ "artists 0 100 tags:s"_ba, "artists 100 100 tags:s"_ba,
                                "artists 200 100 tags:s"_ba };
    QTest::newRow("50") << 50 << 0 << QList<int>() << L{ "artists 0 50 tags:s"_ba };
    QTest::newRow("0 held 0") << 0 << 0 << QList<int>() << L{};
    QTest::newRow("0 while items held") << 0 << 3 << QList<int>() << L{ "artists 0 0 tags:s"_ba };
    QTest::newRow("equal to held") << 3 << 3 << QList<int>() << L{};
    QTest::newRow("short pages 80 then 70")
            << 250 << 0 << QList<int>{ 80, 100, 70 }
            << L{ "artists 0 100 tags:s"_ba, "artists 80 100 tags:s"_ba,
                   "artists 180 100 tags:s"_ba };
}

void TestLibrary::artistTotals()
{
    QFETCH(int, total);
    QFETCH(int, held);
    QFETCH(QList<int>, pageSizes);
    QFETCH(QList<QByteArray>, requests);
    LibraryRig rig;
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    // The panels browse the artists; the bridge holds as many as there were.
    rig.library.Artists = held;
    QVERIFY(rig.Walk(panel, { "ListSelect 1"_ba }));
    QCOMPARE(rig.form.Browse().MenuState(),
            held > LettersAbove ? TMenuState::ArtistLetters : TMenuState::Artists);
    QCOMPARE(rig.form.Catalogue().List(ArtistsKind).Count(), held);
    rig.library.Artists = total;
    rig.library.ArtistPageSizes = pageSizes;
    const qsizetype from = rig.server.Received.size();
    const qsizetype shown = panel.Count();
    rig.server.SendLine("info total artists "_ba + QByteArray::number(total));

    QVERIFY(panel.WaitForLine("TrackText| | | | Artists| "_ba, shown));
    QCOMPARE(rig.Sent(from), requests);
    QCOMPARE(rig.form.Catalogue().Total(ArtistsKind), total);
    QCOMPARE(rig.form.Catalogue().List(ArtistsKind).Count(), total);
    // A list of more than 100 opens as its letters.
    const QList<TLetter> letters = LettersOf(rig.form.Catalogue().List(ArtistsKind));
    QCOMPARE(rig.form.Display().Items().size(), total > LettersAbove ? letters.size() : total);
    QCOMPARE(rig.form.Display().ListTitle(), "Artists"_ba);
    const QList<QByteArray> lines = panel.LinesFrom(shown);
    if (total == held) {
        // Reused: the list first, then its title; nothing was asked.
        QCOMPARE(lines.first(), "ClearList"_ba);
        QCOMPARE(lines.last(), "TrackText| | | | Artists| "_ba);
    } else {
        QCOMPARE(lines.first(), "TrackText| | | | Retrieving Artists...| "_ba);
        QCOMPARE(lines.count("ClearList"_ba), 1);
        QCOMPARE(lines.last(), "ButtonState| 4095| "_ba);
        if (total > LettersAbove)
            QCOMPARE(rig.form.Display().Items().first(), LetterEntry(letters.first()));
        else if (total > 0)
            QCOMPARE(rig.form.Display().Items().first(),
                    ToWindows1252(QString::fromUtf8(FakeLibrary::ArtistName(0))));
    }
}

void TestLibrary::playlistCountZeroKeepsPanels()
{
    LibraryRig rig;
    rig.library.Playlists.clear();
    QVERIFY(rig.Connect());
    rig.server.SendLine("playlists 0 1 id%3A9 playlist%3AOld count%3A1"_ba); // one held
    QTRY_COMPARE(rig.form.Catalogue().List(PlaylistsKind).Count(), 1);
    FakePanel &panel = rig.AddPanel();
    const qsizetype from = rig.server.Received.size();
    const qsizetype shown = panel.Count();
    rig.server.SendLine("playlists 0 0 count%3A0"_ba);
    rig.server.SendLine(P + " mixer volume 77"_ba);
    QVERIFY(panel.WaitForLine("SetVolume| 77"_ba, shown));
    QCOMPARE(panel.LinesFrom(shown), QList<QByteArray>{ "SetVolume| 77"_ba });
    QCOMPARE(rig.Sent(from), QList<QByteArray>{});
    QCOMPARE(rig.form.Catalogue().List(PlaylistsKind).Count(), 0);
    QCOMPARE(rig.form.Catalogue().Total(PlaylistsKind), 0);
}

void TestLibrary::emptySongLists_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<QByteArray>>("shown");
    QTest::addColumn<bool>("logged");
    QTest::addColumn<QList<QByteArray>>("walk"); // how the panels got where they are
    QTest::newRow("songs") << "songs 0 0 artist_id%3A24 count%3A0"_ba
                           << QList<QByteArray>{ "TrackText| | | | Songs| "_ba, "ClearList"_ba,
                                  "ButtonState| 4095| "_ba, "ButtonState| 4095| "_ba }
                           << true << QList<QByteArray>{ "ListSelect 1"_ba, "ListSelect 0"_ba };
    QTest::newRow("playlist tracks")
            << "playlists tracks 0 0 playlist_id%3A332 count%3A0"_ba
            << QList<QByteArray>{ "TrackText| | | | Songs| "_ba, "ClearList"_ba,
                   "ButtonState| 4095| "_ba }
            << false << QList<QByteArray>{ "ListSelect 0"_ba, "ListSelect 0"_ba };
    // Menu was pressed before the answer came: the panels keep what they show.
    QTest::newRow("songs, back on the artists")
            << "songs 0 0 artist_id%3A24 count%3A0"_ba << QList<QByteArray>{} << true
            << QList<QByteArray>{ "ListSelect 1"_ba, "ListSelect 0"_ba, "Menu"_ba };
    QTest::newRow("songs through a player line")
            << P + " songs 0 0 genre_id%3A8 count%3A0"
            << QList<QByteArray>{ "TrackText| | | | Songs| "_ba, "ClearList"_ba,
                   "ButtonState| 4095| "_ba, "ButtonState| 4095| "_ba }
            << true << QList<QByteArray>{ "ListSelect 3"_ba, "ListSelect 0"_ba };
}

void TestLibrary::emptySongLists()
{
    QFETCH(QByteArray, reply);
    QFETCH(QList<QByteArray>, shown);
    QFETCH(bool, logged);
    QFETCH(QList<QByteArray>, walk);
    LibraryRig rig;
    rig.library.Artists = LettersAbove; // the artists themselves, not their letters
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    QVERIFY(rig.Walk(panel, walk)); // a song list was fetched on the way
    QVERIFY(rig.form.Browse().Songs().Count() > 0);
    const qsizetype from = rig.server.Received.size();
    const qsizetype at = panel.Count();
    rig.server.SendLine(reply);
    rig.server.SendLine(P + " mixer volume 77"_ba);
    QVERIFY(panel.WaitForLine("SetVolume| 77"_ba, at));
    QCOMPARE(panel.LinesFrom(at), shown + QList<QByteArray>{ "SetVolume| 77"_ba });
    QCOMPARE(rig.Sent(from), QList<QByteArray>{});
    QCOMPARE(rig.form.Browse().Songs().Count(), 0);
    QCOMPARE(LogHas(rig.form, u"Song count: 0"_s), logged);
}

void TestLibrary::serverHoldingFewerItemsIsGivenUp()
{
    LibraryRig rig;
    rig.library.Artists = 250;
    rig.library.HeldArtists = 230;
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    rig.form.ShowTopMenu();
    const qsizetype from = rig.server.Received.size();
    const qsizetype shown = panel.Count();
    panel.SendLine("ListSelect 1"_ba);
    QVERIFY(panel.WaitForLine("TrackText| | | | Artists| "_ba, shown));
    // Nothing more is asked: a line from the server after its last answer
    // shows when the bridge has handled them all.
    rig.server.SendLine("end of the answers"_ba);
    QTRY_VERIFY(LogHas(rig.form, u"Rx: end of the answers"_s));
    QCOMPARE(rig.Sent(from),
            (QList<QByteArray>{ "info total artists ?"_ba, "artists 0 100 tags:s"_ba,
                    "artists 100 100 tags:s"_ba, "artists 200 50 tags:s"_ba,
                    "artists 230 100 tags:s"_ba, "artists 230 100 tags:s"_ba,
                    "artists 230 100 tags:s"_ba }));
    // More than 100: the panel shows their letters.
    QCOMPARE(rig.form.Display().Items().size(),
            LettersOf(rig.form.Catalogue().List(ArtistsKind)).size());
    QVERIFY(LogMessages(rig.form).join(u'\n').contains(u"Gave up fetching artists"_s));
}

void TestLibrary::latePageOfEarlierFetch()
{
    // The tracks of playlist 2 are still arriving when the panel goes back and
    // opens playlist 1: the late page is of playlist 2, and none of its tracks
    // gets into playlist 1's list, which ends with its own three.
    LibraryRig rig;
    QList<QByteArray> held; // the track requests, answered when the test says
    rig.server.OnLine = [&](const QByteArray &line) {
        QByteArray reply;
        if (line.startsWith("playlists tracks "))
            held.append(line);
        else if (rig.library.Answer(line, reply))
            rig.server.SendLine(reply);
    };
    const auto answer = [&](const QByteArray &request) {
        QByteArray reply;
        QVERIFY(rig.library.Answer(request, reply));
        rig.server.SendLine(reply);
    };
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    QVERIFY(rig.Walk(panel, { "ListSelect 0"_ba })); // the playlists
    panel.SendLine("ListSelect 1"_ba); // playlist 2, 150 tracks
    QTRY_COMPARE(held, QList<QByteArray>{ "playlists tracks 0 0 playlist_id:2"_ba });
    answer(held.takeFirst());
    QTRY_COMPARE(held, QList<QByteArray>{ "playlists tracks 0 100 playlist_id:2"_ba });
    const QByteArray late = held.takeFirst();

    panel.SendLine("Menu"_ba);
    panel.SendLine("ListSelect 0"_ba); // playlist 1, 3 tracks
    QTRY_COMPARE(held, QList<QByteArray>{ "playlists tracks 0 0 playlist_id:1"_ba });
    answer(held.takeFirst());
    QTRY_COMPARE(held, QList<QByteArray>{ "playlists tracks 0 3 playlist_id:1"_ba });

    answer(late);
    answer(held.takeFirst());
    rig.server.SendLine("end of the answers"_ba);
    QTRY_VERIFY(LogHas(rig.form, u"Rx: end of the answers"_s));
    QCOMPARE(rig.form.Browse().Songs().Count(), 3);
    for (int i = 0; i < 3; ++i) // playlist 1's tracks: ids 2000, 2001, 2002
        QCOMPARE(rig.form.Browse().Songs().Item(i).Id, QByteArray::number(2000 + i));
    QVERIFY(held.isEmpty()); // nothing more was asked
    QVERIFY(!LogMessages(rig.form).join(u'\n').contains(u"Gave up fetching songs"_s));
    QVERIFY(panel.WaitForLine("TrackText| | | | Songs| "_ba));
}

void TestLibrary::negativeCountEndsCleanly()
{
    // A nonsense count from the server: nothing to fetch, no arithmetic fault;
    // a page nobody asked for is not taken.
    Rig rig({ u"/Mac=aa%3A01"_s });
    QVERIFY(rig.Connect());
    const qsizetype from = rig.server.Received.size();
    rig.server.SendLine("playlists tracks 0 0 count%3A-2147483648"_ba);
    rig.server.SendLine("playlists tracks 5 5 id%3A1 title%3AX"_ba);
    rig.server.SendLine("end of the test's lines"_ba);
    QTRY_VERIFY(LogHas(rig.form, u"Rx: end of the test's lines"_s));
    QCOMPARE(rig.form.Browse().SongCount(), -2147483647 - 1);
    QCOMPARE(rig.form.Browse().Songs().Count(), 0);
    for (const QByteArray &line : rig.Sent(from))
        QVERIFY2(!line.startsWith("playlists"), line.constData());
}

void TestLibrary::pageWithoutItemsEndsTheLoop()
{
    // A reply whose first field is none the page expects (the filter echoed
    // with its colon escaped) adds nothing and ends the page.
    TFetch fetch;
    const QByteArray filter = "playlist_id:5"_ba;
    fetch.CountStep(PlaylistTracksKind, "0 0 playlist_id%3A5 count%3A4"_ba, filter);
    const TFetchStep step = fetch.PageStep(
            PlaylistTracksKind, "0 4 playlist_id%3A5 bogus%3Aid%3A7 count%3A4"_ba, filter);
    QCOMPARE(step.Requests, QList<QByteArray>{ "playlists tracks 0 4 playlist_id:5"_ba });
    QCOMPARE(fetch.List().Count(), 0);
}

void TestLibrary::startupFetchKeepsTopMenu()
{
    // Selecting the player fetches artists and albums in the background; the
    // panels stay on the top menu, so that a tap means what they show.
    LibraryRig rig(QStringList{});
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    rig.server.SendLine("player id 0 "_ba + P);
    QTRY_VERIFY_WITH_TIMEOUT(rig.form.Catalogue().List(AlbumsKind).Count() == rig.library.Albums
                    && rig.form.Catalogue().List(ArtistsKind).Count() == rig.library.Artists,
            10000);
    QTRY_VERIFY(rig.Sent().contains("info total genres ?"_ba)
            && rig.form.Catalogue().List(GenresKind).Count() == rig.library.Genres);
    // Every answer is handled once a line the server sends after them is.
    rig.server.SendLine("end of the answers"_ba);
    QTRY_VERIFY(LogHas(rig.form, u"Rx: end of the answers"_s));
    QCOMPARE(rig.form.Browse().MenuState(), TMenuState::Top);
    QCOMPARE(rig.form.Display().Items(),
            (QList<QByteArray>{
                    "Playlist"_ba, "Artist"_ba, "Album"_ba, "Genre"_ba, "This room"_ba }));
    QCOMPARE(rig.form.Display().ListTitle(), "SqueezeBox"_ba);
    for (const QByteArray &line : panel.Lines)
        QVERIFY2(!line.contains("Retrieving") && !line.contains("| Albums| "), line.constData());

    // The third entry is the albums: shown from what was fetched, not asked again.
    const qsizetype sent = rig.server.Received.size();
    const qsizetype shown = panel.Count();
    panel.SendLine("ListSelect 2"_ba);
    QVERIFY(panel.WaitForLine("TrackText| | | | Albums| "_ba, shown));
    QCOMPARE(rig.form.Browse().MenuState(), TMenuState::Albums);
    QCOMPARE(rig.Sent(sent), QList<QByteArray>{ "info total albums ?"_ba });
    QCOMPARE(rig.form.Display().Items().size(), rig.library.Albums);
}

void TestLibrary::browseWalk()
{
    LibraryRig rig;
    rig.library.Artists = LettersAbove; // the artists themselves, not their letters
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    rig.form.ShowTopMenu();

    // Artist: the totals, then the pages.
    qsizetype sent = rig.server.Received.size();
    qsizetype shown = panel.Count();
    panel.SendLine("ListSelect 1"_ba);
    QVERIFY(panel.WaitForLine("TrackText| | | | Artists| "_ba, shown));
    QCOMPARE(rig.Sent(sent).first(), "info total artists ?"_ba);
    QCOMPARE(rig.form.Browse().MenuState(), TMenuState::Artists);
    QCOMPARE(rig.form.Browse().BrowsePath()[0], 1);
    QCOMPARE(rig.form.Browse().BrowsePath()[1], -1);
    QVERIFY(!panel.LinesFrom(shown).join('\n').contains("HighlightLine"));

    // The fifth artist: its songs.
    sent = rig.server.Received.size();
    shown = panel.Count();
    panel.SendLine("ListSelect 4"_ba);
    QVERIFY(panel.WaitForLine("TrackText| | | | Songs| "_ba, shown));
    QCOMPARE(rig.Sent(sent),
            (QList<QByteArray>{
                    "songs 0 0 artist_id:5"_ba, "songs 0 25 artist_id:5 sort:albumtrack"_ba }));
    QCOMPARE(rig.form.Browse().FilterTag(), "artist_id:5"_ba);
    QCOMPARE(rig.form.Browse().MenuState(), TMenuState::ArtistSongs);
    QCOMPARE(panel.LinesFrom(shown).first(), "ButtonState| 3903| "_ba);
    QTRY_COMPARE(panel.LinesFrom(shown).last(), "ButtonState| 4095| "_ba);
    QCOMPARE(rig.form.Display().Items().size(), 25);
    QCOMPARE(rig.form.Browse().Songs().Item(0).Album, "Side A: Tokyo/??"_ba);

    // The third song: queue the artist's songs as listed and start there.
    sent = rig.server.Received.size();
    shown = panel.Count();
    panel.SendLine("ListSelect 2"_ba);
    QTRY_COMPARE(rig.Sent(sent).size(), 1);
    QByteArrayList ids;
    for (int i = 0; i < 25; ++i)
        ids.append(QByteArray::number(1000 + i));
    QCOMPARE(rig.Sent(sent),
            (QList<QByteArray>{
                    P + " playlistcontrol cmd:load track_id:" + ids.join(',') + " play_index:2" }));
    QVERIFY(panel.WaitForLine("ButtonState| 4095| "_ba, shown));
    QCOMPARE(rig.form.Browse().PlayingPath(), rig.form.Browse().BrowsePath());
    QCOMPARE(rig.form.Browse().PlayingPath()[2], 2);

    // Menu: back to the artists with the opened one highlighted.
    shown = panel.Count();
    sent = rig.server.Received.size();
    panel.SendLine("Menu"_ba);
    QVERIFY(panel.WaitForLine("HighlightLine| 4"_ba, shown));
    QCOMPARE(rig.form.Browse().MenuState(), TMenuState::Artists);
    QVERIFY(panel.LinesFrom(shown).contains("TrackText| | | | Artists| "_ba));

    // Menu again: the top menu, both headings, the playing entry highlighted.
    shown = panel.Count();
    panel.SendLine("Menu"_ba);
    QVERIFY(panel.WaitForLine("HighlightLine| 1"_ba, shown));
    const QList<QByteArray> top = panel.LinesFrom(shown);
    QCOMPARE(top.mid(top.size() - 4),
            (QList<QByteArray>{ "ButtonState| 4095| "_ba, "TrackText| | | | SqueezeBox| "_ba,
                    "TrackText| | | | Squeezebox| "_ba, "HighlightLine| 1"_ba }));
    QCOMPARE(rig.form.Browse().MenuState(), TMenuState::Top);
    QCOMPARE(rig.Sent(sent), QList<QByteArray>{}); // Menu sends nothing

    // Playlist while an artist plays: asked, nothing highlighted.
    shown = panel.Count();
    sent = rig.server.Received.size();
    panel.SendLine("ListSelect 0"_ba);
    QVERIFY(panel.WaitForLine("TrackText| | | | Playlists| "_ba, shown));
    QCOMPARE(rig.Sent(sent).first(), "playlists 0 0"_ba);
    QVERIFY(!panel.LinesFrom(shown).join('\n').contains("HighlightLine"));
}

void TestLibrary::playlistOf150TracksHighlightsPlayingTrack()
{
    LibraryRig rig;
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    rig.form.ShowTopMenu();
    qsizetype shown = panel.Count();
    panel.SendLine("ListSelect 0"_ba);
    QVERIFY(panel.WaitForLine("TrackText| | | | Playlists| "_ba, shown));
    // Playlists 1, 2, 3: the second holds 150 tracks.
    qsizetype sent = rig.server.Received.size();
    shown = panel.Count();
    panel.SendLine("ListSelect 1"_ba);
    QVERIFY(panel.WaitForLine("TrackText| | | | Songs| "_ba, shown));
    QCOMPARE(rig.Sent(sent),
            (QList<QByteArray>{ "playlists tracks 0 0 playlist_id:2"_ba,
                    "playlists tracks 0 100 playlist_id:2"_ba,
                    "playlists tracks 100 50 playlist_id:2"_ba }));
    QTRY_COMPARE(rig.form.Display().Items().size(), 150);
    // Nothing plays yet: no highlight.
    QVERIFY(!panel.LinesFrom(shown).join('\n').contains("HighlightLine"));

    // Play from track 120; the player reports it.
    panel.SendLine("ListSelect 120"_ba);
    QTRY_VERIFY(rig.server.Received.contains(P + " playlist index 120"));
    shown = panel.Count();
    rig.server.SendLine(P + " playlist index 121"_ba);
    QVERIFY(panel.WaitForLine("HighlightLine| 121"_ba, shown));

    // Back to the playlists, and into the same one again: highlighted on arrival.
    panel.SendLine("Menu"_ba);
    QVERIFY(panel.WaitForLine("HighlightLine| 1"_ba, shown));
    shown = panel.Count();
    panel.SendLine("ListSelect 1"_ba);
    QVERIFY(panel.WaitForLine("HighlightLine| 121"_ba, shown));
}

void TestLibrary::selectionsOutOfRangeChangeNothing()
{
    LibraryRig rig;
    rig.library.Artists = LettersAbove; // the artists themselves, not their letters
    QVERIFY(rig.Connect());
    FakePanel &panel = rig.AddPanel();
    rig.form.ShowTopMenu();
    qsizetype shown = panel.Count();
    panel.SendLine("ListSelect 1"_ba);
    QVERIFY(panel.WaitForLine("TrackText| | | | Artists| "_ba, shown));
    const qsizetype sent = rig.server.Received.size();
    const QByteArray filter = rig.form.Browse().FilterTag();
    for (const QByteArray &k : { "ListSelect 250"_ba, "ListSelect -1"_ba })
        panel.SendLine(k);
    shown = panel.Count();
    panel.SendLine("Volume 33"_ba);
    QVERIFY(panel.WaitForLine("SetVolume| 33"_ba, shown));
    QTRY_COMPARE(rig.Sent(sent).size(), 1);
    QCOMPARE(rig.Sent(sent), QList<QByteArray>{ P + " mixer volume 33" });
    QCOMPARE(rig.form.Browse().MenuState(), TMenuState::Artists);
    QCOMPARE(rig.form.Browse().FilterTag(), filter);
    QCOMPARE(rig.form.Browse().BrowsePath()[1], -1);

    // Outside the top menu's four entries: nothing sent, state kept, still recorded.
    rig.form.ShowTopMenu();
    shown = panel.Count();
    const qsizetype before = rig.server.Received.size();
    panel.SendLine("ListSelect 7"_ba);
    panel.SendLine("Volume 34"_ba);
    QVERIFY(panel.WaitForLine("SetVolume| 34"_ba, shown));
    QTRY_COMPARE(rig.Sent(before), QList<QByteArray>{ P + " mixer volume 34" });
    QCOMPARE(rig.form.Browse().MenuState(), TMenuState::Top);
    QCOMPARE(rig.form.Browse().BrowsePath()[0], 7);
}

void TestLibrary::listsClearedByDisconnectButton()
{
    LibraryRig rig;
    QVERIFY(rig.Connect());
    rig.server.SendLine("info total genres 8"_ba);
    QTRY_COMPARE(rig.form.Catalogue().List(GenresKind).Count(), 8);
    rig.form.ConnectClick();
    QCOMPARE(rig.form.Catalogue().List(GenresKind).Count(), 0);
    QCOMPARE(rig.form.Catalogue().Total(GenresKind), 8); // totals are kept
}

QTEST_MAIN(TestLibrary)
#include "tst_library.moc"
