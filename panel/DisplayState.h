#pragma once

#include <functional>

#include <QByteArray>
#include <QList>

// What a panel shows: the list with its heading, highlight and button mask,
// the track's texts and times, the play state, volume, repeat and shuffle,
// and the track's cover picture. Every Set operation stores its value and at
// once hands the matching display line to the broadcast (the picture to the
// art sink), even when the value did not change. Texts are Windows-1252
// bytes, one byte per character.
//
// Each panel has a display of its own. What several displays show in common
// (what plays in a room, or on a player) is a TDisplayGroup, a display whose
// operations also reach its members.
class TDisplayState
{
public:
    // broadcast: sends one display line (without CR LF) to the panel that
    // shows this state. (A callback: a display sends lines and knows nothing
    // of sockets.)
    explicit TDisplayState(std::function<void(const QByteArray &line)> broadcast = {});
    virtual ~TDisplayState();
    void SetBroadcast(std::function<void(const QByteArray &line)> broadcast);
    // art: sends the Art message with a picture (its raw bytes, which are no
    // display line) to the panel that shows this state.
    void SetArtSink(std::function<void(const QByteArray &picture)> art);

    static constexpr qint32 AllButtons = 4095; // every button usable
    static constexpr qint32 BusyButtons = 3903; // while a selection or Menu is handled
    static constexpr qint32 FastForwardButton = 32; // the only one lit while FF is held
    static constexpr qint32 RewindButton = 16; // the only one lit while FR is held
    enum TPlayState : qint32 { Stopped = 0, Playing = 1, Paused = 2 };

    // What plays: the track's texts and times, play state, volume, repeat and
    // shuffle.
    virtual void SetTitle(const QByteArray &text);
    virtual void SetArtist(const QByteArray &text);
    virtual void SetAlbum(const QByteArray &text);
    virtual void SendTrackText();
    virtual void SetRepeat(qint32 mode);
    virtual void SetShuffle(qint32 mode);
    virtual void SendMode();
    virtual void SetPlayState(qint32 state);
    virtual void SetElapsed(qint32 ms);
    virtual void SetDuration(qint32 ms);
    virtual void SendTrackInfo();
    virtual void SetVolume(qint32 level);
    // The track's cover picture as the server gave it (a PNG); empty: none.
    virtual void SetArt(const QByteArray &picture);
    // The link to the server is gone: what was playing is not known any more.
    // Title, artist, album, times, play state and picture are cleared, and
    // nothing is sent (the panels are told "Disconnected").
    virtual void ForgetTrack();
    // What plays as another display has it, taken without a line sent.
    virtual void CopyTrackFrom(const TDisplayState &other);

    // The screen: the list, its heading, the highlight and the button mask.
    virtual void SetListTitle(const QByteArray &text);
    virtual void SetButtonState(qint32 mask);
    virtual void SetList(const QList<QByteArray> &items);
    virtual void SetHighlightLine(qint32 line);
    // The screen as another display has it, taken without a line sent.
    virtual void CopyScreenFrom(const TDisplayState &other);

    const QList<QByteArray> &Items() const { return m_items; }
    qint32 ButtonState() const { return m_buttonState; }
    const QByteArray &ListTitle() const { return m_listTitle; }
    const QByteArray &Title() const { return m_title; }
    const QByteArray &Artist() const { return m_artist; }
    const QByteArray &Album() const { return m_album; }
    qint32 Volume() const { return m_volume; }
    qint32 RepeatMode() const { return m_repeatMode; }
    qint32 ShuffleMode() const { return m_shuffleMode; }
    qint32 Duration() const { return m_duration; } // ms
    qint32 Elapsed() const { return m_elapsed; } // ms
    qint32 PlayState() const { return m_playState; }
    qint32 HighlightLine() const { return m_highlightLine; }
    const QByteArray &Art() const { return m_art; }

    // Position of the first entry of Items equal to text without regard to
    // letter case, or -1.
    qint32 IndexOfItem(const QByteArray &text) const;

    // What a panel is sent when it connects: one SetListItem per entry, the
    // button state, the status and InitDisplay with the display flags.
    QList<QByteArray> GreetingLines(qint32 displayFlags) const;
    // What a panel is sent when the link is back after it was told
    // "Disconnected", or when it moves to another room: the list (cleared
    // first), the button state, the status, the track text and track info.
    QList<QByteArray> WholeStateLines() const;

    // One display line as it leaves: a CR or LF inside it is written as a blank,
    // so that no text can start a display line of its own; CR LF at the end.
    static QByteArray Framed(const QByteArray &line);

protected:
    void Broadcast(const QByteArray &line) const;

private:
    QByteArray TrackTextLine() const;
    QByteArray TrackInfoLine() const;
    QByteArray ButtonStateLine() const;
    QByteArray StatusLine() const;

    std::function<void(const QByteArray &line)> m_broadcast;
    std::function<void(const QByteArray &picture)> m_artSink;
    QList<QByteArray> m_items;
    qint32 m_buttonState = AllButtons;
    QByteArray m_listTitle;
    QByteArray m_title;
    QByteArray m_artist;
    QByteArray m_album;
    qint32 m_volume = 0;
    qint32 m_repeatMode = 0;
    qint32 m_shuffleMode = 0;
    qint32 m_duration = 0;
    qint32 m_elapsed = 0;
    qint32 m_playState = Stopped;
    qint32 m_highlightLine = 0;
    QByteArray m_art;
};
