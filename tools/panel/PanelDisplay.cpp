/*
 * Splits a display line into fields, stores them in m_state according to the name in the first
 * field, and then emits the signal for that part. Values are stored before their signal goes out,
 * so a slot that reads State() finds the new ones. LineHandled comes last, for unknown lines too.
 */
#include "PanelDisplay.h"

#include "wire/Windows1252.h"

using namespace Qt::StringLiterals;

QList<QByteArray> TPanelDisplay::SplitFields(const QByteArray &line)
{
    QList<QByteArray> fields;
    qsizetype start = 0;
    // "A| b" has its bar at 1: "A" is stored, start becomes 3, and the rest, "b", is added after
    // the loop. An empty line still gives one empty field, so HandleLine can call first().
    for (qsizetype bar = line.indexOf("| "_ba); bar >= 0; bar = line.indexOf("| "_ba, start)) {
        fields.append(line.mid(start, bar - start));
        start = bar + 2;
    }
    fields.append(line.mid(start));
    return fields;
}

void TPanelDisplay::ReadNumber(const QList<QByteArray> &fields, qsizetype index, qint32 &value)
{
    bool ok = false;
    // An index past the last field gives an empty array, which does not read as a number, so a
    // short line leaves value as it was.
    const qint32 number = fields.value(index).trimmed().toInt(&ok);
    if (ok)
        value = number;
}

void TPanelDisplay::ReadTrackText(const QList<QByteArray> &fields, qsizetype first)
{
    // Unlike a number, a missing text field counts as empty and replaces the old text.
    m_state.Title = FromWindows1252(fields.value(first));
    m_state.Artist = FromWindows1252(fields.value(first + 1));
    m_state.Album = FromWindows1252(fields.value(first + 2));
}

void TPanelDisplay::ClearList()
{
    m_state.Items.clear();
    // The highlight is an index into Items, so it goes with them. No HighlightChanged is emitted:
    // ListCleared stands for both.
    m_state.Highlight = -1;
    emit ListCleared();
}

void TPanelDisplay::SetLive(bool live)
{
    // LinkDown may come many times in a row while the link is down; only a real change is
    // announced.
    if (m_state.Live == live)
        return;
    m_state.Live = live;
    emit LiveChanged();
}

void TPanelDisplay::HandleLine(const QByteArray &line, const QByteArray &picture)
{
    const QList<QByteArray> fields = SplitFields(line);
    const QByteArray &name = fields.first();

    if (name == "TrackText") {
        ReadTrackText(fields, 1);
        m_state.ListTitle = FromWindows1252(fields.value(4));
        emit TrackTextChanged();
    } else if (name == "TrackInfo") {
        ReadNumber(fields, 1, m_state.PlayState);
        ReadNumber(fields, 2, m_state.Elapsed);
        ReadNumber(fields, 3, m_state.Duration);
        // The play state and times come with each connection's greeting and
        // with the whole state Morvane sends again once its server is back.
        SetLive(true);
        emit TrackInfoChanged();
    } else if (name == "SetMode") {
        ReadNumber(fields, 1, m_state.RepeatMode);
        ReadNumber(fields, 2, m_state.ShuffleMode);
        emit ModeChanged();
    } else if (name == "SetVolume") {
        ReadNumber(fields, 1, m_state.Volume);
        emit VolumeChanged();
    } else if (name == "ButtonState") {
        ReadNumber(fields, 1, m_state.ButtonState);
        emit ButtonStateChanged();
    } else if (name == "ClearList") {
        ClearList();
    } else if (name == "SetListItem") {
        // The item is the whole rest of the line, "| " included.
        const QString text = FromWindows1252(line.mid(name.size() + 2));
        // For "SetListItem| A| B" the text starts at 11 + 2 = 13 and is "A| B", where the split
        // fields would have cut it in two.
        m_state.Items.append(text);
        emit ListItemAdded(text);
    } else if (name == "HighlightLine") {
        ReadNumber(fields, 1, m_state.Highlight);
        emit HighlightChanged(m_state.Highlight);
    } else if (name == "SetStatus") {
        // PlayState, Elapsed, Duration, Title, Artist, Album, RepeatMode,
        // ShuffleMode, ListTitle, ButtonState, Volume, 0
        ReadNumber(fields, 1, m_state.PlayState);
        ReadNumber(fields, 2, m_state.Elapsed);
        ReadNumber(fields, 3, m_state.Duration);
        ReadTrackText(fields, 4);
        ReadNumber(fields, 7, m_state.RepeatMode);
        ReadNumber(fields, 8, m_state.ShuffleMode);
        m_state.ListTitle = FromWindows1252(fields.value(9));
        ReadNumber(fields, 10, m_state.ButtonState);
        ReadNumber(fields, 11, m_state.Volume);
        // The whole status is stored by now, so a slot on the first of these signals already sees
        // all of it. LiveChanged comes before the others if Live was false.
        SetLive(true);
        emit TrackTextChanged();
        emit TrackInfoChanged();
        emit ModeChanged();
        emit ButtonStateChanged();
        emit VolumeChanged();
    } else if (name == "InitDisplay") {
        ReadNumber(fields, 1, m_state.DisplayFlags);
        emit InitDisplayReceived();
    } else if (name == "Art") {
        // No bytes: no picture.
        m_state.Art = picture;
        emit ArtChanged();
    } else if (name == "Disconnected") {
        // Morvane has lost the music server, or is going: what it said last
        // is not what the player does now.
        SetLive(false);
        emit DisconnectedReceived();
    }
    // Unknown lines change nothing.
    emit LineHandled(line);
}
