#include "LineFramer.h"

using namespace Qt::StringLiterals;

bool TLineFramer::TakeLine(QByteArray &line)
{
    if (!m_lines.TakeLine(line))
        return false;
    m_lines.SkipBytes(ArtSize(line));
    return true;
}

qint64 TLineFramer::ArtSize(const QByteArray &line)
{
    const QByteArray head = "Art| "_ba;
    if (!line.startsWith(head))
        return -1;
    qsizetype end = line.indexOf("| "_ba, head.size());
    if (end < 0)
        end = line.size();
    bool ok = false;
    const qint64 size = line.mid(head.size(), end - head.size()).trimmed().toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}
