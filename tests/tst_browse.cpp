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
                          .ChoosePlayer = {} })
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
    QCOMPARE(b.menu.MenuState(), 2);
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
    QCOMPARE(b.menu.MenuState(), 3);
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
    QCOMPARE(b.menu.MenuState(), 1);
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
    QCOMPARE(step.Requests, QList<QByteArray>{ "artists 0 100"_ba });
    QByteArray page;
    for (int i = 0; i < 100; ++i)
        page += " id%3A" + QByteArray::number(i) + " artist%3AA" + QByteArray::number(i);
    step = catalogue.PageReply(ArtistsKind, "0 100" + page + " count%3A250", {});
    QCOMPARE(step.Requests, QList<QByteArray>{ "artists 100 100"_ba });
    step = catalogue.PageReply(ArtistsKind, "100 100" + page + " count%3A250", {});
    QCOMPARE(step.Requests, QList<QByteArray>{ "artists 200 50"_ba });
    for (int stall = 1; stall <= 3; ++stall) {
        step = catalogue.PageReply(ArtistsKind, "200 50 count%3A250"_ba, {});
        QCOMPARE(step.Complete, stall == 3);
        QCOMPARE(step.Requests.isEmpty(), stall == 3);
    }
    QCOMPARE(step.Log,
            QList<QByteArray>{ "Gave up fetching artists: the server sent 200 of 250 items"_ba });
    QVERIFY(!catalogue.TotalReply(ArtistsKind, "200"_ba).Retrieving);
}

QTEST_APPLESS_MAIN(TestBrowse)
#include "tst_browse.moc"
