/*
 * Holds the state of one display and turns it into the text lines a panel reads. A setter stores
 * its value, builds a line from the stored fields and passes it to the broadcast callback, while
 * the copy operations and ForgetTrack change fields silently. GreetingLines and WholeStateLines
 * return the state as a list of lines instead of broadcasting it. Lines are built without a line
 * ending, which Framed adds.
 */
#include "panel/DisplayState.h"

#include <QString>

#include "wire/Windows1252.h"

using namespace Qt::StringLiterals;

namespace {

// "| " after each field.
QByteArray Fields(std::initializer_list<QByteArray> fields)
{
    // The last field gets its separator too: the values 1 and 0 give "1| 0| ".
    QByteArray line;
    for (const QByteArray &field : fields)
        line += field + "| "_ba;
    return line;
}

QByteArray Num(qint64 value)
{
    return QByteArray::number(value);
}

// A panel shows a few dozen characters of a text; a text from the server can
// be megabytes long. Keep what a panel could ever show, so that one display
// line stays small.
constexpr qsizetype MaxTextBytes = 4096;

// A text as a panel field: "| " ends a field on the panel, so inside a text it
// is written with the broken bar (0xA6 in the panels' code page) instead.
QByteArray Shown(const QByteArray &text)
{
    // The cut comes first, so the replacement never runs over megabytes. It swaps two bytes for
    // two, so the result stays within MaxTextBytes.
    QByteArray shown = text.size() > MaxTextBytes ? text.left(MaxTextBytes) : text;
    // Only a bar followed by a blank is replaced; "A|B" stays as it is.
    return shown.replace("| ", "\xA6 ");
}

} // namespace

TDisplayState::TDisplayState(std::function<void(const QByteArray &line)> broadcast)
    : m_broadcast(std::move(broadcast))
{
}

TDisplayState::~TDisplayState() = default;

void TDisplayState::SetBroadcast(std::function<void(const QByteArray &line)> broadcast)
{
    m_broadcast = std::move(broadcast);
}

void TDisplayState::SetArtSink(std::function<void(const QByteArray &picture)> art)
{
    m_artSink = std::move(art);
}

void TDisplayState::Broadcast(const QByteArray &line) const
{
    // With no callback set the line is dropped, which is how a TDisplayGroup built by default
    // stays silent.
    if (m_broadcast)
        m_broadcast(line);
}

// --- text fields ---

void TDisplayState::SetTitle(const QByteArray &text)
{
    m_title = Shown(text);
    // The qualified name bypasses virtual dispatch. A plain SendTrackText() would, in a group,
    // reach the members before they have the new title, and they would send a line with the old
    // one.
    TDisplayState::SendTrackText();
}

void TDisplayState::SetArtist(const QByteArray &text)
{
    m_artist = Shown(text);
    TDisplayState::SendTrackText();
}

void TDisplayState::SetAlbum(const QByteArray &text)
{
    m_album = Shown(text);
    TDisplayState::SendTrackText();
}

void TDisplayState::SetListTitle(const QByteArray &text)
{
    m_listTitle = Shown(text);
    TDisplayState::SendTrackText();
}

void TDisplayState::SendTrackText()
{
    Broadcast(TrackTextLine());
}

QByteArray TDisplayState::TrackTextLine() const
{
    // Fields are told apart by position, so an empty text still takes its place. The list title
    // travels here although it is copied with the screen, not with the track.
    return "TrackText| "_ba + Fields({ m_title, m_artist, m_album, m_listTitle });
}

// --- numbers ---

void TDisplayState::SetButtonState(qint32 mask)
{
    m_buttonState = mask;
    Broadcast(ButtonStateLine());
}

QByteArray TDisplayState::ButtonStateLine() const
{
    return "ButtonState| "_ba + Fields({ Num(m_buttonState) });
}

void TDisplayState::SetRepeat(qint32 mode)
{
    m_repeatMode = mode;
    // Repeat and shuffle share one line, so changing both through the setters sends two SetMode
    // lines, the first still with the old shuffle or repeat value.
    TDisplayState::SendMode();
}

void TDisplayState::SetShuffle(qint32 mode)
{
    m_shuffleMode = mode;
    TDisplayState::SendMode();
}

void TDisplayState::SendMode()
{
    Broadcast("SetMode| "_ba + Fields({ Num(m_repeatMode), Num(m_shuffleMode) }));
}

void TDisplayState::SetPlayState(qint32 state)
{
    m_playState = state;
    TDisplayState::SendTrackInfo();
}

void TDisplayState::SetElapsed(qint32 ms)
{
    m_elapsed = ms;
    TDisplayState::SendTrackInfo();
}

void TDisplayState::SetDuration(qint32 ms)
{
    m_duration = ms;
    TDisplayState::SendTrackInfo();
}

void TDisplayState::SendTrackInfo()
{
    Broadcast(TrackInfoLine());
}

QByteArray TDisplayState::TrackInfoLine() const
{
    return "TrackInfo| "_ba + Fields({ Num(m_playState), Num(m_elapsed), Num(m_duration) });
}

void TDisplayState::SetVolume(qint32 level)
{
    m_volume = level;
    // A single value with no separator after it: level 40 gives "SetVolume| 40".
    Broadcast("SetVolume| "_ba + Num(m_volume));
}

// --- the cover picture ---

void TDisplayState::SetArt(const QByteArray &picture)
{
    m_art = picture;
    // The sink is also called for an empty picture, so it learns that there is none.
    if (m_artSink)
        m_artSink(m_art);
}

// --- the list ---

void TDisplayState::SetList(const QList<QByteArray> &items)
{
    m_items.clear();
    Broadcast("ClearList"_ba);
    m_items.reserve(items.size());
    // The whole list is stored in panel form before the first item goes out, so a callback that
    // reads Items sees it complete.
    for (const QByteArray &item : items)
        m_items.append(Shown(item));
    for (const QByteArray &item : std::as_const(m_items))
        Broadcast("SetListItem| "_ba + item);
    // A new list makes all buttons usable again, so a narrower mask has to be set after SetList.
    // Two items send ClearList, two SetListItem lines and "ButtonState| 4095| ".
    TDisplayState::SetButtonState(AllButtons);
}

void TDisplayState::SetHighlightLine(qint32 line)
{
    Broadcast("HighlightLine| "_ba + Num(line));
    m_highlightLine = line;
}

void TDisplayState::ForgetTrack()
{
    m_title.clear();
    m_artist.clear();
    m_album.clear();
    // Volume, repeat, shuffle and the screen fields keep their values.
    m_playState = Stopped;
    m_elapsed = 0;
    m_duration = 0;
    m_art.clear();
}

void TDisplayState::CopyTrackFrom(const TDisplayState &other)
{
    // The texts were put into panel form when the other display stored them, so they are copied as
    // they are.
    m_title = other.m_title;
    m_artist = other.m_artist;
    m_album = other.m_album;
    m_volume = other.m_volume;
    m_repeatMode = other.m_repeatMode;
    m_shuffleMode = other.m_shuffleMode;
    m_duration = other.m_duration;
    m_elapsed = other.m_elapsed;
    m_playState = other.m_playState;
    m_art = other.m_art;
}

void TDisplayState::CopyScreenFrom(const TDisplayState &other)
{
    m_items = other.m_items;
    m_buttonState = other.m_buttonState;
    m_listTitle = other.m_listTitle;
    m_highlightLine = other.m_highlightLine;
}

qint32 TDisplayState::IndexOfItem(const QByteArray &text) const
{
    // Both sides are decoded so that case is ignored beyond ASCII: byte 0xC9 matches 0xE9. Items
    // are stored in panel form, so text has to be in that form to match.
    const QString wanted = FromWindows1252(text);
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (QString::compare(FromWindows1252(m_items.at(i)), wanted, Qt::CaseInsensitive) == 0)
            return static_cast<qint32>(i);
    }
    return -1;
}

// --- whole states ---

QByteArray TDisplayState::StatusLine() const
{
    // Twelve fields in fixed order; the ninth is the list title and the last is a constant 0.
    return "SetStatus| "_ba
            + Fields({ Num(m_playState), Num(m_elapsed), Num(m_duration), m_title, m_artist,
                    m_album, Num(m_repeatMode), Num(m_shuffleMode), m_listTitle, Num(m_buttonState),
                    Num(m_volume), "0"_ba });
}

QList<QByteArray> TDisplayState::GreetingLines(qint32 displayFlags) const
{
    QList<QByteArray> lines;
    // The three extra lines are button state, status and InitDisplay, so two items make five
    // lines.
    lines.reserve(m_items.size() + 3);
    for (const QByteArray &item : m_items)
        lines.append("SetListItem| "_ba + item);
    lines.append(ButtonStateLine());
    lines.append(StatusLine());
    lines.append("InitDisplay| "_ba + Num(displayFlags) + "| 1"_ba);
    return lines;
}

QList<QByteArray> TDisplayState::WholeStateLines() const
{
    QList<QByteArray> lines;
    // Five lines besides the items: ClearList, button state, status, track text and track info.
    lines.reserve(m_items.size() + 5);
    // The panel still holds the list it was shown before.
    lines.append("ClearList"_ba);
    for (const QByteArray &item : m_items)
        lines.append("SetListItem| "_ba + item);
    lines.append(ButtonStateLine());
    lines.append(StatusLine());
    lines.append(TrackTextLine());
    lines.append(TrackInfoLine());
    return lines;
}

QByteArray TDisplayState::Framed(const QByteArray &line)
{
    QByteArray bytes = line;
    // Each byte becomes one blank, so CR LF inside a text leaves two. Frame a line only once: a
    // second pass would blank the first ending.
    bytes.replace('\r', ' ').replace('\n', ' ');
    return bytes + "\r\n"_ba;
}
