#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// What Morvane has told this panel to show.
struct TPanelState
{
    QString Title;
    QString Artist;
    QString Album;
    QString ListTitle; // heading of the list on screen
    qint32 PlayState = 0; // 0 stopped, 1 playing, 2 paused
    qint32 Elapsed = 0; // ms, as last received
    qint32 Duration = 0; // ms
    qint32 RepeatMode = 0; // 0 off, 1 one, 2 all
    qint32 ShuffleMode = 0; // 0 off, 1 songs, 2 albums
    qint32 Volume = 0;
    qint32 ButtonState = 0; // mask; what the bits mean is up to the panel
    qint32 DisplayFlags = 0; // first InitDisplay field
    QStringList Items;
    qint32 Highlight = -1; // highlighted line, -1 none
    QByteArray Art; // the cover picture's bytes as sent, empty for none
    // Whether the play state and track are Morvane's current word: false until
    // the first SetStatus or TrackInfo, after "Disconnected" (Morvane has no
    // music server) and while the link to Morvane is down.
    bool Live = false;
};

// Reads display lines ("Name| field| field| ...") into TPanelState and
// announces each change. Fields are separated by "| " and are not escaped;
// text is Windows-1252. A number that does not read keeps the old value.
class TPanelDisplay : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const TPanelState &State() const { return m_state; }
    // picture: the raw bytes that came after an Art line.
    void HandleLine(const QByteArray &line, const QByteArray &picture = {});
    // A new connection replays the list without ClearList first.
    void ClearList();
    // The link to Morvane is down: what is kept is no longer current.
    void LinkDown() { SetLive(false); }

    // "Name| a| b| " -> {"Name", "a", "b", ""}.
    static QList<QByteArray> SplitFields(const QByteArray &line);

signals:
    void TrackTextChanged();
    void TrackInfoChanged(); // play state and times: restarts the local clock
    void ModeChanged();
    void VolumeChanged();
    void ButtonStateChanged();
    void ListCleared();
    void ListItemAdded(const QString &text);
    void HighlightChanged(qint32 line);
    void ArtChanged();
    void InitDisplayReceived();
    void DisconnectedReceived();
    void LiveChanged(); // State().Live changed
    void LineHandled(const QByteArray &line);

private:
    void SetLive(bool live);
    void ReadTrackText(const QList<QByteArray> &fields, qsizetype first);
    static void ReadNumber(const QList<QByteArray> &fields, qsizetype index, qint32 &value);

    TPanelState m_state;
};
