#pragma once

#include <QByteArray>
#include <QLocale>
#include <QObject>
#include <QString>

// The activity log: every line sent to and received from the server and every
// event of the link and the panels, each with its time of day, on standard
// output as it happens (a service manager's journal keeps it) and to whoever
// shows it (the window).
class TActivityLog : public QObject
{
    Q_OBJECT
public:
    explicit TActivityLog(QObject *parent = nullptr);

    // time of day, one blank, message.
    void Add(const QByteArray &message);

    // The locale's long time format without its time-zone part: "HH:mm:ss t"
    // becomes "HH:mm:ss". Quoted literal text is kept as it is.
    static QString TimeFormatWithoutZone(const QString &format);

signals:
    void Added(const QString &time, const QByteArray &message);

private:
    QLocale m_locale;
    QString m_timeFormat;
};
