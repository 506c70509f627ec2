// The browse menu and the catalogue's page loop on their own: a display state
// that records its lines, the catalogue fed with replies as the server writes
// them, and the menu driven by selections.

#include <QTest>

#include "bridge/BrowseMenu.h"
#include "panel/DisplayState.h"
#include "slimlink/Catalogue.h"

using namespace Qt::StringLiterals;

class TestBrowse : public QObject
{
    Q_OBJECT
private slots:
    void playingIndexHighlight();
    void playingIndexOfAnotherList();
    void highlightStaysOnItsList();
    void listFetchedBehindTheMenuIsKept();
    void countAfterTheLastCountField();
    void stepsOfAFetch();
    void songPickedIsSongQueued_data();
    void songPickedIsSongQueued();
};

namespace {

const QByteArray P = "02%3A00%3A00%3A00%3A00%3A01"_ba;

struct Browser
{
    Browser()
        : display([this](const QByteArray &line) {
            shown << line;
        })
        , menu(display, catalogue,
                  { .Send =
                                  [this](const QByteArray &line) {
                                      sent << line;
                                  },
                          .PlayerId =
                                  [] {
                                      return P;
                                  },
                          // One player: no Players entry.
                          .PlayerNames = {},
                          .PlayerIndex = {},
                          .ChoosePlayer = {},
                          // No favourites, no room list.
                          .HasFavourites = {},
                          .FavouritePlayed = {},
                          .RoomActions = {},
                          .RoomOpened = {} })
    {
    }

    // Feeds a reply the way the bridge routes it: its first word chooses the
    // kind, count replies have "0 0" in front of their items.
    void Reply(const TLibraryKind &kind, const QByteArray &rest)
    {
        const bool count = rest.startsWith("0 0");
        const bool songs =
                kind.Which == TLibraryKind::PlaylistTracks || kind.Which == TLibraryKind::Songs;
        const TFetchStep step = songs ? menu.SongReply(kind, rest, count)
                : count               ? catalogue.CountReply(kind, rest, menu.FilterTag())
                                      : catalogue.PageReply(kind, rest, menu.FilterTag());
        menu.Fetched(kind, step);
        sent << step.Requests;
    }

    // Four playlists shown, the second opened: its three tracks shown, the
    // third of them played.
    void PlayThirdTrackOfSecondPlaylist()
    {
        menu.ShowTopMenu();
        menu.Select(0);
        Reply(PlaylistsKind, "0 0 count%3A4"_ba);
        Reply(PlaylistsKind,
                "0 4 id%3A1 playlist%3AA id%3A2 playlist%3AB id%3A3 playlist%3AC "
                "id%3A4 playlist%3AD count%3A4"_ba);
        menu.Select(1);
        Reply(PlaylistTracksKind, "0 0 playlist_id%3A2 count%3A3"_ba);
        Reply(PlaylistTracksKind,
                "0 3 playlist_id%3A2 playlist%20index%3A0 id%3A10 title%3AOne "
                "playlist%20index%3A1 id%3A11 title%3ACaf%C3%A9 playlist%20index%3A2 id%3A12 "
                "title%3AThree count%3A3"_ba);
        menu.Select(2);
    }

    QList<QByteArray> shown;
    QList<QByteArray> sent;
    TDisplayState display;
    TCatalogue catalogue;
    TBrowseMenu menu;
};

} // namespace

void TestBrowse::playingIndexHighlight()
{
    Browser b;
    b.PlayThirdTrackOfSecondPlaylist();
    QCOMPARE(b.menu.MenuState(), TMenuState::PlaylistTracks);
    QCOMPARE(b.menu.PlayingPath(), (TBrowseMenu::TPath{ 0, 1, 2 }));
    QCOMPARE(b.sent.mid(b.sent.size() - 2),
            (QList<QByteArray>{
                    P + " playlistcontrol cmd:load playlist_id:2", P + " playlist index 2" }));

    b.shown.clear();
    b.menu.PlayingIndex("1"_ba);
    QCOMPARE(b.shown, QList<QByteArray>{ "HighlightLine| 1"_ba });
    QCOMPARE(b.menu.PlayingPath()[2], 1);

    // In shuffle mode the title is looked up in the list, letter case aside.
    b.display.SetShuffle(1);
    b.display.SetTitle("CAF\xC9"_ba);
    b.shown.clear();
    b.menu.PlayingIndex("7"_ba);
    QCOMPARE(b.shown, QList<QByteArray>{ "HighlightLine| 1"_ba });
    QCOMPARE(b.menu.PlayingPath()[2], 7);

    // An escaped "?" (the echo of the query) and an empty value: nothing; a
    // bad number while the paths agree: a failure that changes nothing.
    b.shown.clear();
    b.menu.PlayingIndex("%3F"_ba);
    b.menu.PlayingIndex(QByteArray());
    QVERIFY_THROWS_EXCEPTION(std::exception, b.menu.PlayingIndex("x"_ba));
    QCOMPARE(b.shown, QList<QByteArray>{});
    QCOMPARE(b.menu.PlayingPath()[2], 7);
}

void TestBrowse::playingIndexOfAnotherList()
{
    // The player plays a playlist; the panel browses an artist's songs: the
    // reported index is not recorded, and nothing is highlighted.
    Browser b;
    b.PlayThirdTrackOfSecondPlaylist();
    b.menu.Back();
    b.menu.Back();
    b.menu.Select(1);
    QCOMPARE(b.menu.MenuState(), TMenuState::Artists);
    b.shown.clear();
    b.menu.PlayingIndex("5"_ba);
    QCOMPARE(b.shown, QList<QByteArray>{});
    QCOMPARE(b.menu.PlayingPath(), (TBrowseMenu::TPath{ 0, 1, 2 }));
}

void TestBrowse::highlightStaysOnItsList()
{
    // A playlist's tracks were playing; Menu went back to the playlists.
    Browser b;
    b.PlayThirdTrackOfSecondPlaylist();
    b.menu.Back();
    QCOMPARE(b.menu.MenuState(), TMenuState::Playlists);
    b.shown.clear();
    b.menu.PlayingIndex("121"_ba);
    QCOMPARE(b.shown, QList<QByteArray>{});
    QCOMPARE(b.menu.PlayingPath()[2], 121); // still recorded

    // Back in the song list, the next change is highlighted again.
    b.menu.Select(1);
    b.Reply(PlaylistTracksKind, "0 0 playlist_id%3A2 count%3A0"_ba);
    b.shown.clear();
    b.menu.PlayingIndex("122"_ba);
    QCOMPARE(b.shown, QList<QByteArray>{ "HighlightLine| 122"_ba });
}

void TestBrowse::listFetchedBehindTheMenuIsKept()
{
    Browser b;
    b.menu.ShowTopMenu();
    b.shown.clear();
    b.Reply(GenresKind, "0 2 id%3A1 genre%3ARock id%3A2 genre%3AJazz count%3A2"_ba);
    const TFetchStep total = b.catalogue.TotalReply(GenresKind, "2"_ba);
    QVERIFY(total.Reused);
    b.menu.Fetched(GenresKind, total);
    QCOMPARE(b.shown, QList<QByteArray>{});
    QCOMPARE(b.catalogue.List(GenresKind).Count(), 2);

    // The fourth entry: the genres held are shown.
    b.menu.Select(3);
    QCOMPARE(b.sent.last(), "info total genres ?"_ba);
    b.menu.Fetched(GenresKind, b.catalogue.TotalReply(GenresKind, "2"_ba));
    QCOMPARE(b.display.Items(), (QList<QByteArray>{ "Rock"_ba, "Jazz"_ba }));
    QCOMPARE(b.display.ListTitle(), "Genres"_ba);
}

void TestBrowse::countAfterTheLastCountField()
{
    // The first track, sent before the count, has "count:" in its title.
    TFetch fetch;
    const TFetchStep step = fetch.CountStep(PlaylistTracksKind,
            "0 0 playlist_id%3A334 playlist%20index%3A0 id%3A35 title%3AThe%20count%3A%203 "
            "genre%3ARock artist%3AX album%3AY duration%3A20 count%3A150"_ba,
            "playlist_id:334"_ba);
    QCOMPARE(fetch.Total(), 150);
    QCOMPARE(step.Requests, QList<QByteArray>{ "playlists tracks 0 100 playlist_id:334"_ba });
}

void TestBrowse::stepsOfAFetch()
{
    // 250 artists: three pages, then complete; a total equal to what is held
    // is reused; a server that stops sending items is given up after three
    // replies that add nothing.
    TCatalogue catalogue;
    TFetchStep step = catalogue.TotalReply(ArtistsKind, "250"_ba);
    QVERIFY(step.Retrieving);
    QCOMPARE(step.Requests, QList<QByteArray>{ "artists 0 100 tags:s"_ba });
    QByteArray page;
    for (int i = 0; i < 100; ++i)
        page += " id%3A" + QByteArray::number(i) + " artist%3AA" + QByteArray::number(i);
    step = catalogue.PageReply(ArtistsKind, "0 100" + page + " count%3A250", {});
    QCOMPARE(step.Requests, QList<QByteArray>{ "artists 100 100 tags:s"_ba });
    step = catalogue.PageReply(ArtistsKind, "100 100" + page + " count%3A250", {});
    QCOMPARE(step.Requests, QList<QByteArray>{ "artists 200 50 tags:s"_ba });
    for (int stall = 1; stall <= 3; ++stall) {
        step = catalogue.PageReply(ArtistsKind, "200 50 count%3A250"_ba, {});
        QCOMPARE(step.Complete, stall == 3);
        QCOMPARE(step.Requests.isEmpty(), stall == 3);
    }
    QCOMPARE(step.Log,
            QList<QByteArray>{ "Gave up fetching artists: the server sent 200 of 250 items"_ba });
    QVERIFY(!catalogue.TotalReply(ArtistsKind, "200"_ba).Retrieving);

    // A fetch started again (the list asked for while it was being fetched
    // behind the menu) takes no page of the first one: the page still on its
    // way would put its items in a second time, out of order.
    step = catalogue.TotalReply(ArtistsKind, "250"_ba);
    QCOMPARE(step.Requests, QList<QByteArray>{ "artists 0 100 tags:s"_ba });
    step = catalogue.PageReply(ArtistsKind, "0 100" + page + " count%3A250", {});
    step = catalogue.TotalReply(ArtistsKind, "250"_ba);
    QCOMPARE(step.Requests, QList<QByteArray>{ "artists 0 100 tags:s"_ba });
    step = catalogue.PageReply(ArtistsKind, "100 100" + page + " count%3A250", {});
    QVERIFY(step.Requests.isEmpty());
    QCOMPARE(catalogue.List(ArtistsKind).Count(), 0);
    step = catalogue.PageReply(ArtistsKind, "0 100" + page + " count%3A250", {});
    QCOMPARE(step.Requests, QList<QByteArray>{ "artists 100 100 tags:s"_ba });
    QCOMPARE(catalogue.List(ArtistsKind).Count(), 100);
}

void TestBrowse::songPickedIsSongQueued_data()
{
    QTest::addColumn<QList<int>>("ids"); // of the songs as listed
    QTest::addColumn<int>("pick");
    QTest::addColumn<QList<QByteArray>>("expected");

    // An artist of two albums, listed album by album (recording 26): the third
    // song is Mañana (id 34), which the server's own load of the artist would
    // not put third if the list were in another order; the ids go as listed.
    const QList<int> twoAlbums{ 32, 33, 34, 35, 45, 46, 47 };
    QTest::newRow("two albums, third song")
            << twoAlbums << 2
            << QList<QByteArray>{ P
                   + " playlistcontrol cmd:load track_id:32,33,34,35,45,46,47 "
                     "play_index:2" };
    QTest::newRow("first song") << twoAlbums << 0
                                << QList<QByteArray>{ P
                                       + " playlistcontrol cmd:load "
                                         "track_id:32,33,34,35,45,46,47 play_index:0" };
    QTest::newRow("past the end") << twoAlbums << 7 << QList<QByteArray>{};
    QTest::newRow("negative") << twoAlbums << -1 << QList<QByteArray>{};

    // Long lists go in parts of 500 ids into an emptied queue.
    const auto range = [](int from, int count) {
        QList<int> ids;
        for (int i = 0; i < count; ++i)
            ids.append(from + i);
        return ids;
    };
    const auto joined = [](const QList<int> &ids) {
        QByteArrayList words;
        for (int id : ids)
            words.append(QByteArray::number(id));
        return words.join(',');
    };
    QTest::newRow("500 songs, the last")
            << range(1, 500) << 499
            << QList<QByteArray>{ P + " playlistcontrol cmd:load track_id:" + joined(range(1, 500))
                   + " play_index:499" };
    QTest::newRow("501 songs, the last")
            << range(1, 501) << 500
            << QList<QByteArray>{ P + " playlist clear",
                   P + " playlistcontrol cmd:add track_id:" + joined(range(1, 500)),
                   P + " playlistcontrol cmd:add track_id:501", P + " playlist index 500" };
    QList<QByteArray> genre{ P + " playlist clear" };
    for (int from = 1; from <= 20000; from += 500)
        genre.append(P + " playlistcontrol cmd:add track_id:" + joined(range(from, 500)));
    genre.append(P + " playlist index 12345");
    QTest::newRow("a genre of 20,000 songs") << range(1, 20000) << 12345 << genre;
}

void TestBrowse::songPickedIsSongQueued()
{
    QFETCH(QList<int>, ids);
    QFETCH(int, pick);
    QFETCH(QList<QByteArray>, expected);

    Browser b;
    b.menu.ShowTopMenu();
    b.menu.Select(1); // Artist
    b.menu.Fetched(ArtistsKind, b.catalogue.TotalReply(ArtistsKind, "1"_ba));
    b.Reply(ArtistsKind, "0 1 id%3A24 artist%3AX count%3A1"_ba);
    b.menu.Select(0);
    const QByteArray count = QByteArray::number(ids.size());
    b.Reply(SongsKind, "0 0 artist_id%3A24 count%3A"_ba + count);
    // Each page asked for is answered, as the server would.
    for (int guard = 0; b.menu.Songs().Count() < ids.size() && guard < 1000; ++guard) {
        const QList<QByteArray> request = b.sent.last().split(' ');
        QCOMPARE(request.mid(3), (QList<QByteArray>{ "artist_id:24"_ba, "sort:albumtrack"_ba }));
        const qsizetype from = request.at(1).toInt();
        QByteArray page = request.at(1) + ' ' + request.at(2) + " artist_id%3A24 sort%3Aalbumtrack";
        for (qsizetype i = from; i < qMin(from + request.at(2).toInt(), ids.size()); ++i)
            page += " id%3A" + QByteArray::number(ids.at(i)) + " title%3AT" + QByteArray::number(i);
        b.Reply(SongsKind, page + " count%3A" + count);
    }
    QCOMPARE(b.menu.Songs().Count(), ids.size());

    b.sent.clear();
    b.menu.Select(pick);
    QCOMPARE(b.sent, expected);
    if (!expected.isEmpty())
        QCOMPARE(b.menu.PlayingPath(), (TBrowseMenu::TPath{ 1, 0, pick }));
    else
        QCOMPARE(b.menu.PlayingPath(), (TBrowseMenu::TPath{ -1, -1, -1 }));
}

QTEST_APPLESS_MAIN(TestBrowse)
#include "tst_browse.moc"
