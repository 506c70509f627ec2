#include "wire/LineBuffer.h"

void TLineBuffer::Append(const QByteArray &data)
{
    if (data.isEmpty() || m_stopped)
        return;
    qsizetype from = 0;
    if (m_skip > 0) {
        from = qsizetype(qMin<qint64>(m_skip, data.size()));
        m_skip -= from;
        if (from == data.size())
            return;
    }
    // Compact once the handed-out prefix dominates, so that appending stays
    // cheap and the buffer does not grow with the total received.
    if (m_start > 0 && m_start >= m_data.size() / 2) {
        m_data.remove(0, m_start);
        m_start = 0;
    }
    if (from == 0)
        m_data.append(data);
    else
        m_data.append(data.constData() + from, data.size() - from);

    // Stop: an unfinished line already over the bound is judged as it comes, so
    // that it is not kept, but only when no complete line waits before it: one
    // of those may yet announce raw bytes, which are no line. Otherwise Take
    // judges it when it is reached.
    if (m_overLong == TOverLong::Stop && m_data.size() - m_start > m_maxLine) {
        const qsizetype lf = m_data.indexOf('\n', m_start + m_scanned);
        if (lf < 0)
            Stop();
        else
            m_scanned = lf - m_start;
    }
}

TLineBuffer::TTake TLineBuffer::Take(QByteArray &line)
{
    if (m_stopped)
        return TTake::TooLong;
    qsizetype lf = m_data.indexOf('\n', m_start + m_scanned);
    const auto overLong = [this, &lf] {
        return (lf < 0 && m_data.size() - m_start > m_maxLine)
                || (lf >= 0 && lf - m_start > m_maxLine);
    };
    if (m_overLong == TOverLong::Stop && overLong()) {
        Stop();
        return TTake::TooLong;
    }
    while (m_dropping || overLong()) {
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
            return TTake::NoLine;
        lf = m_data.indexOf('\n', m_start);
    }
    if (lf < 0) {
        m_scanned = m_data.size() - m_start;
        return TTake::NoLine;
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
    return TTake::Line;
}

void TLineBuffer::SkipBytes(qint64 count)
{
    if (count <= 0 || m_stopped)
        return;
    const qsizetype now = qsizetype(qMin<qint64>(count, Size()));
    m_start += now;
    m_scanned = 0;
    m_skip = count - now;
    if (m_start == m_data.size()) {
        m_data.clear();
        m_start = 0;
    }
}

void TLineBuffer::Clear()
{
    m_data.clear();
    m_start = 0;
    m_scanned = 0;
    m_dropping = false;
    m_stopped = false;
    m_skip = 0;
}

qsizetype TLineBuffer::TakeDropped()
{
    const qsizetype dropped = m_dropped;
    m_dropped = 0;
    return dropped;
}

void TLineBuffer::Stop()
{
    m_stopped = true;
    m_data.clear();
    m_start = 0;
    m_scanned = 0;
    m_skip = 0;
}
