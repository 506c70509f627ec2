/*
 * Counts a track position on from the last Reset, with m_tick both sending Ticked and marking
 * whether the clock runs.
 */
#include "ElapsedClock.h"

#include <limits>

TElapsedClock::TElapsedClock(QObject *parent)
    : QObject(parent)
{
    m_tick.setInterval(TickMs);
    connect(&m_tick, &QTimer::timeout, this, &TElapsedClock::Ticked);
}

void TElapsedClock::Reset(qint32 elapsedMs, qint32 durationMs, bool running)
{
    m_base = elapsedMs;
    m_duration = durationMs;
    m_since.start();
    if (running)
        m_tick.start();
    else
        m_tick.stop();
}

qint32 TElapsedClock::Elapsed() const
{
    if (!m_tick.isActive())
        return m_base;
    // Added in 64 bits, so a long run cannot overflow before the limits below apply.
    qint64 now = qint64(m_base) + m_since.elapsed();
    if (m_duration > 0 && m_base <= m_duration)
        now = qMin<qint64>(now, m_duration);
    return qint32(qMin<qint64>(now, std::numeric_limits<qint32>::max()));
}
