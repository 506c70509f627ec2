#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// The panel's own track clock: Morvane sends the position only now and then,
// so while playing the panel counts on from the last TrackInfo by itself.
class TElapsedClock : public QObject
{
    Q_OBJECT
public:
    static constexpr int TickMs = 250;

    explicit TElapsedClock(QObject *parent = nullptr);

    // Starts again from elapsed (ms); counts on only when running.
    void Reset(qint32 elapsedMs, qint32 durationMs, bool running);
    // The position now, never beyond the duration when one is known.
    qint32 Elapsed() const;
    bool IsRunning() const { return m_tick.isActive(); }

signals:
    void Ticked();

private:
    QTimer m_tick;
    QElapsedTimer m_since;
    qint32 m_base = 0;
    qint32 m_duration = 0;
};
