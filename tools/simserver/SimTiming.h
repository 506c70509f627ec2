#pragma once

#include <random>

#include <QByteArray>
#include <QList>

#include "SimOptions.h"

// The delays of the simulated server and its players, fixed or drawn as the
// real server's vary (see TPlayerTiming). One random source for the whole
// server, so that a seed repeats a run. Delays are in wall-clock milliseconds,
// already divided by the speed.
class TSimTiming
{
public:
    explicit TSimTiming(const TPlayerTiming &timing);

    const TPlayerTiming &Options() const { return m_timing; }
    bool Exact() const { return m_timing.Exact; }
    double Speed() const { return m_timing.Speed; }

    // Track seconds as wall-clock milliseconds, rounded up.
    int WallMs(double trackSeconds) const;
    // From "playlist open" to "playlist newsong".
    int NewsongDelayMs();
    // How long the server takes over a request (its unescaped words).
    int ReplyDelayMs(const QList<QByteArray> &words);
    // How much of a track is left when the next one opens.
    double PrebufferSeconds();
    // A seek that leaves this much or less moves on to the next track early.
    double EarlyChangeSeconds() const;
    // Uniform in [low, high] milliseconds of the real server, as wall-clock ms.
    int Between(double lowMs, double highMs);

private:
    double Uniform(double low, double high);

    TPlayerTiming m_timing;
    std::mt19937 m_random;
};
