#include "wire/LineBuffer.h"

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
    qsizetype lf = m_data.indexOf('\n', m_start + m_scanned);
    while (m_dropping || (lf < 0 && m_data.size() - m_start > m_maxLine)
           || (lf >= 0 && lf - m_start > m_maxLine)) {
        // An over-long line: drop it up to and with its LF.
        m_dropping = true;
        const qsizetype end = lf < 0 ? m_data.size() : lf + 1;
        m_dropped += end - m_start;
        m_start = end;
        m_scanned = 0;
        if (lf >= 0)
            m_dropping = false;
        if (m_start == m_data.size()) {
            m_data.clear();
            m_start = 0;
        }
        if (m_dropping)
            return false;
        lf = m_data.indexOf('\n', m_start);
    }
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
    m_dropping = false;
}

qsizetype TLineBuffer::TakeDropped()
{
    const qsizetype dropped = m_dropped;
    m_dropped = 0;
    return dropped;
}
