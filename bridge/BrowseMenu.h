#pragma once

#include <array>
#include <functional>

#include <QByteArray>
#include <QList>

class TCatalogue;
class TDisplayState;
class TMusicListType;
struct TFetchStep;
struct TLibraryKind;

// The browse menu on the panels: the top menu, the four catalogue lists, their
// songs, and the highlight of what is playing. Selections are read by the
// menu state; what the panels show follows from it.
class TBrowseMenu
{
public:
    // A browse path: menu entry, list entry, item.
    using TPath = std::array<qint32, 3>;

    struct TSinks
    {
        std::function<void(const QByteArray &line)> Send; // a command to the server
        std::function<QByteArray()> PlayerId; // the player loads go to
    };

    TBrowseMenu(TDisplayState &display, const TCatalogue &catalogue, TSinks sinks);

    // The panel selected line k / pressed Menu.
    void Select(qint32 k);
    void Back();

    void ShowTopMenu();
    void ShowItemList(const TMusicListType &list);
    // Highlights the playing entry of the given level (0, 1 or 2) when the
    // levels above it are the ones being browsed.
    void UpdateHighlight(int level);

    // The panels show a list of this kind now.
    bool Browsing(const TLibraryKind &kind) const;
    // What a catalogue reply means for the panels: a list fetched behind the
    // menu is kept, not shown.
    void Fetched(const TLibraryKind &kind, const TFetchStep &step);
    // The player's "playlist index" notification: its value (may be empty, or
    // an escaped "?"). A value that does not read throws TParseError.
    void PlayingIndex(const QByteArray &value);

    int MenuState() const { return m_menuState; }
    const QByteArray &FilterTag() const { return m_filterTag; }
    const TPath &BrowsePath() const { return m_browsePath; }
    const TPath &PlayingPath() const { return m_playingPath; }

private:
    void CompleteList(const TLibraryKind &kind);

    TDisplayState &m_display;
    const TCatalogue &m_catalogue;
    TSinks m_sinks;
    int m_menuState = 0;
    QByteArray m_filterTag;
    TPath m_browsePath { -1, -1, -1 };
    TPath m_playingPath { -1, -1, -1 };
    QList<QByteArray> m_topMenu;
    QList<QByteArray> m_itemNames;
};
