#pragma once

#include <QPlainTextEdit>
#include <QStringList>

#include "app/MainForm.h"

// The activity log's lines without their time of day.
inline QStringList LogMessages(const TMainForm &form)
{
    const_cast<TMainForm &>(form).FlushLog();
    QStringList out;
    const QStringList lines = form.Log->toPlainText().split(u'\n');
    for (const QString &line : lines) {
        const qsizetype blank = line.indexOf(u' ');
        if (!line.isEmpty())
            out.append(blank < 0 ? QString() : line.mid(blank + 1));
    }
    return out;
}

// The whole text of the activity log window.
inline QString LogText(const TMainForm &form)
{
    const_cast<TMainForm &>(form).FlushLog();
    return form.Log->toPlainText();
}

inline bool LogHas(const TMainForm &form, const QString &message)
{
    return LogMessages(form).contains(message);
}

// Position of the first log message equal to message from `from` on, or -1.
inline qsizetype LogIndex(const TMainForm &form, const QString &message, qsizetype from = 0)
{
    return LogMessages(form).indexOf(message, from);
}
