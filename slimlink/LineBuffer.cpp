#include "slimlink/LineBuffer.h"

void TLineBuffer::Append(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    // Compact once the handed-out prefix dominates, so that appending stays
    // cheap and the buffer does not grow with the total received.
    if (m_start > 0 && m_start >= m_data.size() / 2) {
        m_data.remove(0, m_start);
        m_start = 0;
    }
    m_data.append(data);
}

bool TLineBuffer::TakeLine(QByteArray &line)
{
    const qsizetype lf = m_data.indexOf('\n', m_start + m_scanned);
    if (lf < 0) {
        m_scanned = m_data.size() - m_start;
        return false;
    }
    qsizetype end = lf;
    if (end > m_start && m_data.at(end - 1) == '\r')
        --end;
    line = m_data.mid(m_start, end - m_start);
    m_start = lf + 1;
    m_scanned = 0;
    if (m_start == m_data.size()) {
        m_data.clear();
        m_start = 0;
    }
    return true;
}

void TLineBuffer::Clear()
{
    m_data.clear();
    m_start = 0;
    m_scanned = 0;
}
