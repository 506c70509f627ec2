/*
 * Formats each traced line as time, connection number, direction mark and text, and writes it to
 * standard output. The quiet flag is tested in the public methods, before any text is put
 * together.
 */
#include "SimLog.h"

#include <cstdio>

#include <QTime>

using namespace Qt::StringLiterals;

namespace {

// Bytes other than CR, LF and NUL pass through unchanged.
QByteArray ShowTerminator(const QByteArray &terminator)
{
    QByteArray shown;
    for (const char c : terminator) {
        if (c == '\r')
            shown += "<CR>";
        else if (c == '\n')
            shown += "<LF>";
        else if (c == '\0')
            shown += "<NUL>";
        else
            shown += c;
    }
    return shown;
}

} // namespace

void TSimLog::Received(int connection, const QByteArray &line, const QByteArray &terminator) const
{
    if (!m_quiet)
        Write(connection, "C>", line + ShowTerminator(terminator));
}

void TSimLog::Sent(int connection, const QByteArray &line, const QByteArray &terminator) const
{
    if (!m_quiet)
        Write(connection, "S<", line + ShowTerminator(terminator));
}

void TSimLog::Note(int connection, const QByteArray &text) const
{
    if (!m_quiet)
        Write(connection, "--", text);
}

void TSimLog::Write(int connection, const char *direction, const QByteArray &text) const
{
    const QByteArray line = QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1()
            + " #" + QByteArray::number(connection) + ' ' + direction + ' ' + text + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Standard output is usually block-buffered when it goes to a pipe or file; flushing makes
    // each line readable there at once.
    std::fflush(stdout);
}
