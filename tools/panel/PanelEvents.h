#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class TPanelLink;

// One short line per event, for a person following the panel from a terminal:
// each command it sends ("Next", "ListSelect 2 (Artists > Café Müller)"), the
// track and play state it shows ("PLAYING: Title — Artist — Album"), and when
// it starts and stops showing Morvane's state ("connected to 127.0.0.1:20030",
// "Not connected (reason)"). Another attempt to connect, while nothing shown
// changes, is not told.
class TPanelEvents : public QObject
{
    Q_OBJECT
public:
    // A new track comes as several lines (title, artist, album, times): what
    // is shown is told once, this long after the first of them.
    static constexpr int SettleMs = 300;

    explicit TPanelEvents(TPanelLink *link, QObject *parent = nullptr);

    void SetSettleInterval(int ms) { m_settle.setInterval(ms); }

signals:
    void Told(const QString &text);

private:
    void LinkChanged();
    void TrackChanged();
    void Settled();
    void CommandSent(const QByteArray &command);
    QString TrackText() const;

    TPanelLink *m_link;
    QTimer m_settle;
    int m_toldLive = -1; // -1 nothing told yet, 0 "Not connected", 1 "connected to"
    QString m_toldTrack;
};
