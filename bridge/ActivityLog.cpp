/*
 * Each message gets the current local time in the system locale's long format, goes out as one
 * line on standard output, and is then emitted with that same time string to connected receivers.
 */
#include "bridge/ActivityLog.h"

#include <cstdio>

#include <QTime>

TActivityLog::TActivityLog(QObject *parent)
    : QObject(parent)
    , m_locale(QLocale::system())
    , m_timeFormat(TimeFormatWithoutZone(m_locale.timeFormat(QLocale::LongFormat)))
{
}

QString TActivityLog::TimeFormatWithoutZone(const QString &format)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == u't') {
            // drop the zone and the blanks that joined it to the rest
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            // Takes the whole run of t's, so "HH:mm:ss tttt" also ends as "HH:mm:ss".
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
        } else {
            out += c;
        }
    }
    return out.trimmed();
}

void TActivityLog::Add(const QByteArray &message)
{
    const QString time = m_locale.toString(QTime::currentTime(), m_timeFormat);
    QByteArray out = time.toLocal8Bit();
    out.reserve(out.size() + message.size() + 2);
    out += ' ';
    out += message;
    out += '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    // Into a pipe stdout is normally block-buffered, so unflushed lines would show up late.
    std::fflush(stdout);
    emit Added(time, message);
}
