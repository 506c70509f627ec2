#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// A figure of /proc/<process>/status in kB ("VmRSS", "VmHWM"), or -1; process
// is a pid or "self".
inline qint64 ProcessStatusKb(const QString &process, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/") + process + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The figure of this process.
inline qint64 StatusKb(const QByteArray &field)
{
    return ProcessStatusKb(QStringLiteral("self"), field);
}

// The figure of the process pid.
inline qint64 StatusKb(qint64 pid, const QByteArray &field)
{
    return ProcessStatusKb(QString::number(pid), field);
}
