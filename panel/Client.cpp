// The panel service: display state, the display lines sent to the panels and the
// dispatch of panel commands. The TCP server and the service's start and stop are
// in ClientService.cpp.
#include "panel/Client.h"

#include "panel/PanelCommand.h"
#include "panel/PanelConnection.h"
#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

namespace {

// "| " after each field.
QByteArray Fields(std::initializer_list<QByteArray> fields)
{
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
    QByteArray shown = text.size() > MaxTextBytes ? text.left(MaxTextBytes) : text;
    return shown.replace("| ", "\xA6 ");
}

} // namespace

// --- text fields ---

void TClient::SetTitle(const QByteArray &text)
{
    Title = Shown(text);
    SendTrackText();
}

void TClient::SetArtist(const QByteArray &text)
{
    Artist = Shown(text);
    SendTrackText();
}

void TClient::SetAlbum(const QByteArray &text)
{
    Album = Shown(text);
    SendTrackText();
}

void TClient::SetListTitle(const QByteArray &text)
{
    ListTitle = Shown(text);
    SendTrackText();
}

void TClient::SendTrackText()
{
    Broadcast("TrackText| "_ba + Fields({ Title, Artist, Album, ListTitle }));
}

// --- numbers ---

void TClient::SetButtonState(qint32 mask)
{
    ButtonState = mask;
    Broadcast("ButtonState| "_ba + Fields({ Num(ButtonState) }));
}

void TClient::SetRepeat(qint32 mode)
{
    RepeatMode = mode;
    SendMode();
}

void TClient::SetShuffle(qint32 mode)
{
    ShuffleMode = mode;
    SendMode();
}

void TClient::SendMode()
{
    Broadcast("SetMode| "_ba + Fields({ Num(RepeatMode), Num(ShuffleMode) }));
}

void TClient::SetPlayState(qint32 state)
{
    PlayState = state;
    SendTrackInfo();
}

void TClient::SetElapsed(qint32 ms)
{
    Elapsed = ms;
    SendTrackInfo();
}

void TClient::SetDuration(qint32 ms)
{
    Duration = ms;
    SendTrackInfo();
}

void TClient::SendTrackInfo()
{
    Broadcast("TrackInfo| "_ba + Fields({ Num(PlayState), Num(Elapsed), Num(Duration) }));
}

void TClient::SetVolume(qint32 level)
{
    Volume = level;
    Broadcast("SetVolume| "_ba + Num(Volume));
}

// --- the list ---

void TClient::SetList(const QList<QByteArray> &items)
{
    Items.clear();
    Broadcast("ClearList"_ba);
    Items.reserve(items.size());
    for (const QByteArray &item : items)
        Items.append(Shown(item));
    for (const QByteArray &item : std::as_const(Items))
        Broadcast("SetListItem| "_ba + item);
    SetButtonState(4095);
}

void TClient::SetHighlightLine(qint32 line)
{
    Broadcast("HighlightLine| "_ba + Num(line));
    HighlightLine = line;
}

qint32 TClient::IndexOfItem(const QByteArray &text) const
{
    const QString wanted = FromWindows1252(text);
    for (qsizetype i = 0; i < Items.size(); ++i) {
        if (QString::compare(FromWindows1252(Items.at(i)), wanted, Qt::CaseInsensitive) == 0)
            return static_cast<qint32>(i);
    }
    return -1;
}

// --- sending ---

QByteArray TClient::Framed(const QByteArray &line)
{
    QByteArray bytes = line;
    bytes.replace('\r', ' ').replace('\n', ' ');
    return bytes + "\r\n"_ba;
}

void TClient::Send(TPanelConnection *conn, const QByteArray &bytes)
{
    // A failed send is the panel's loss only. A panel that has stopped reading
    // is ended like a broken connection, its disconnect handled on the event loop.
    if (conn->Write(bytes) == TPanelConnection::TWrite::Overflow) {
        conn->Close();
        QueueServe(conn);
    }
}

void TClient::SendLine(TPanelConnection *conn, const QByteArray &line)
{
    Send(conn, Framed(line));
}

void TClient::Broadcast(const QByteArray &line)
{
    const QByteArray bytes = Framed(line);
    const QList<TPanelConnection *> connections = m_connections;
    for (TPanelConnection *conn : connections)
        Send(conn, bytes);
}

void TClient::SendWholeState(TPanelConnection *conn)
{
    ReplayList(conn);
    SendStatus(conn);
    SendLine(conn, "TrackText| "_ba + Fields({ Title, Artist, Album, ListTitle }));
    SendLine(conn, "TrackInfo| "_ba + Fields({ Num(PlayState), Num(Elapsed), Num(Duration) }));
}

void TClient::ReplayList(TPanelConnection *conn)
{
    for (const QByteArray &item : std::as_const(Items))
        SendLine(conn, "SetListItem| "_ba + item);
    SendLine(conn, "ButtonState| "_ba + Fields({ Num(ButtonState) }));
}

void TClient::SendStatus(TPanelConnection *conn)
{
    SendLine(conn,
            "SetStatus| "_ba
                    + Fields({ Num(PlayState), Num(Elapsed), Num(Duration), Title, Artist, Album,
                            Num(RepeatMode), Num(ShuffleMode), ListTitle, Num(ButtonState),
                            Num(Volume), "0"_ba }));
}

void TClient::SendArt(TPanelConnection *conn, const QByteArray &stream)
{
    SendLine(conn, "Art| "_ba + Fields({ Num(stream.size()) }));
    if (!stream.isEmpty())
        Send(conn, stream);
}

// --- commands ---

void TClient::HandlePanelCommand(const QByteArray &line)
{
    using K = TPanelCommandKind;
    const TPanelCommand command = ParsePanelCommand(line);
    switch (command.Kind) {
    case K::Play:
        Raise(OnPlay);
        break;
    case K::Stop:
        Raise(OnStop);
        break;
    case K::Next:
        Raise(OnNext);
        break;
    case K::Prev:
        Raise(OnPrev);
        break;
    case K::ListSelect: {
        SetButtonState(3903);
        const qint32 index = ReadInt(command.Parameter);
        SelectedIndex = index;
        Raise(OnListSelect, index);
        break;
    }
    case K::Menu:
        SetButtonState(3903);
        Raise(OnMenu);
        break;
    case K::FFPress:
        SetButtonState(32);
        Raise(OnFFPress);
        break;
    case K::FFRelease:
        SetButtonState(4095);
        Raise(OnFFRelease);
        break;
    case K::FRPress:
        SetButtonState(16);
        Raise(OnFRPress);
        break;
    case K::FRRelease:
        SetButtonState(4095);
        Raise(OnFRRelease);
        break;
    case K::Repeat:
        SetRepeat(ReadInt(command.Parameter));
        Raise(OnRepeat, qint32(RepeatMode));
        break;
    case K::Shuffle:
        SetShuffle(ReadInt(command.Parameter));
        Raise(OnShuffle, qint32(ShuffleMode));
        break;
    case K::Volume:
        SetVolume(ReadInt(command.Parameter));
        Raise(OnVolume, qint32(Volume));
        break;
    case K::ClientReady:
        Raise(OnClientReady);
        break;
    case K::Disconnect:
    case K::Unknown:
        break;
    }
}
