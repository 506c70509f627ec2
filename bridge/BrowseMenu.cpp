// The browse menu on the panels: top menu, the four catalogue lists, their
// songs, and the highlight of what is playing.

#include "app/MainForm.h"
#include "panel/Client.h"

using namespace Qt::StringLiterals;

namespace {

// The first level of each kind: the list its selections index, the filter of
// its song query and the load command of its song level.
struct TBrowseLevel
{
    std::unique_ptr<TMusicListType> TMainForm::*List;
    const char *Filter;
    const char *CountQuery;
    const char *Load;
    const char *Title;
};

const TBrowseLevel Levels[4] = {
    { &TMainForm::Playlists, "playlist_id:", "playlists tracks 0 0 ",
      " playlistcontrol cmd:load playlist_id:", "Playlists" },
    { &TMainForm::Artists, "artist_id:", "songs 0 0 ", " playlistcontrol cmd:load artist_id:",
      "Artists" },
    { &TMainForm::Albums, "album_id:", "songs 0 0 ", " playlistcontrol cmd:load album_id:",
      "Albums" },
    { &TMainForm::Genres, "genre_id:", "songs 0 0 ", " playlistcontrol cmd:load genre_id:",
      "Genres" },
};

} // namespace

void TMainForm::MenuSelect(qint32 k)
{
    if (MenuState < 0 || MenuState > 8)
        return;
    if (MenuState == 0) {
        static const char *const topQueries[4] = { "playlists 0 0", "info total artists ?",
                                                   "info total albums ?", "info total genres ?" };
        if (k >= 0 && k <= 3) {
            SendCommand(QByteArray(topQueries[k]));
            MenuState = 2 * k + 1;
        }
        BrowsePath[0] = k;
        UpdateHighlight(1);
        return;
    }

    const TBrowseLevel &level = Levels[(MenuState - 1) / 2];
    const TMusicListType &list = *(this->*level.List);
    if (MenuState % 2 == 1) {
        // A first-level entry: ask for its tracks or songs.
        if (!list.Contains(k))
            return;
        FilterTag = QByteArray(level.Filter) + list.Item(k).Id;
        SendCommand(QByteArray(level.CountQuery) + FilterTag);
        BrowsePath[1] = k;
        MenuState += 1;
        return;
    }

    // A song: load the whole first-level selection and start at k.
    if (!list.Contains(BrowsePath[1]))
        return;
    BrowsePath[2] = k;
    for (int i = 0; i < 3; ++i)
        PlayingPath[i] = BrowsePath[i];
    SendCommand(PlayerId + level.Load + list.Item(BrowsePath[1]).Id);
    SendCommand(PlayerId + " playlist index "_ba + QByteArray::number(k));
    Panel->SetButtonState(4095);
}

void TMainForm::MenuBack()
{
    if (MenuState < 0 || MenuState > 8)
        return;
    if (MenuState % 2 == 1 || MenuState == 0) {
        MenuState = 0;
        ShowTopMenu();
        Panel->SetListTitle("Squeezebox"_ba);
        UpdateHighlight(0);
        return;
    }
    const TBrowseLevel &level = Levels[(MenuState - 1) / 2];
    MenuState -= 1;
    ShowItemList(*(this->*level.List));
    Panel->SetListTitle(QByteArray(level.Title));
    Panel->SetHighlightLine(BrowsePath[1]);
}

void TMainForm::ShowTopMenu()
{
    *TopMenu = { "Playlist"_ba, "Artist"_ba, "Album"_ba, "Genre"_ba };
    Panel->SetList(*TopMenu);
    Panel->SetListTitle("SqueezeBox"_ba);
    MenuState = 0;
}

void TMainForm::ShowItemList(const TMusicListType &list)
{
    ItemNames->clear();
    ItemNames->reserve(list.Count());
    for (int i = 0; i < list.Count(); ++i)
        ItemNames->append(list.Item(i).Name);
    Panel->SetList(*ItemNames);
}

void TMainForm::UpdateHighlight(int level)
{
    for (int i = 0; i < level; ++i) {
        if (PlayingPath[i] != BrowsePath[i])
            return;
    }
    Panel->SetHighlightLine(PlayingPath[level]);
}
