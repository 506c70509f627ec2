#include "LineFramer.h"

using namespace Qt::StringLiterals;

void TLineFramer::Append(const QByteArray &bytes)
{
    m_buffer.append(bytes);
}

bool TLineFramer::TakeLine(QByteArray &line)
{
    if (m_skip > 0) {
        const qsizetype n = qsizetype(qMin<qint64>(m_skip, m_buffer.size()));
        m_buffer.remove(0, n);
        m_skip -= n;
        if (m_skip > 0)
            return false;
    }
    const qsizetype lf = m_buffer.indexOf('\n');
    if (lf < 0)
        return false;
    line = m_buffer.left(lf);
    m_buffer.remove(0, lf + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    m_skip = qMax<qint64>(ArtSize(line), 0);
    return true;
}

bool TLineFramer::Overflowed() const
{
    return m_skip == 0 && m_buffer.size() > MaxLineLength && !m_buffer.contains('\n');
}

void TLineFramer::Clear()
{
    m_buffer.clear();
    m_skip = 0;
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
