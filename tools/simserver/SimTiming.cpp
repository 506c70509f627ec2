#include "SimTiming.h"

#include <algorithm>
#include <cmath>

#include "SimEscape.h"

namespace {

// Requests answered with a page, and the position of their quantity.
int PageQuantity(const QList<QByteArray> &words, bool *songs)
{
    const QByteArray command = words.value(0);
    int at = 2;
    *songs = command == "songs" || command == "titles";
    if (command == "playlists" && words.value(1) == "tracks") {
        at = 3;
        *songs = true;
    } else if (!*songs && command != "artists" && command != "albums" && command != "genres"
            && command != "playlists") {
        return 0;
    }
    qint64 quantity = 0;
    if (!ReadWholeNumber(words.value(at), &quantity))
        return 0;
    return int(std::clamp<qint64>(quantity, 0, 100000));
}

} // namespace

TSimTiming::TSimTiming(const TPlayerTiming &timing)
    : m_timing(timing)
    , m_random(timing.Seed)
{
}

int TSimTiming::WallMs(double trackSeconds) const
{
    return int(std::clamp(std::ceil(trackSeconds * 1000.0 / m_timing.Speed), 0.0, 2e9));
}

double TSimTiming::Uniform(double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(m_random);
}

int TSimTiming::Between(double lowMs, double highMs)
{
    return int(std::ceil(Uniform(lowMs, highMs) / m_timing.Speed));
}

int TSimTiming::NewsongDelayMs()
{
    if (m_timing.Exact)
        return m_timing.NewsongDelayMs;
    return Between(80, 460);
}

int TSimTiming::ReplyDelayMs(const QList<QByteArray> &words)
{
    if (m_timing.Exact)
        return 0;
    // Most answers take a few milliseconds; about one in ten waits for the
    // server's other work, 40-50 ms. A page costs per item: about 280 ms for
    // 100 tracks, little for names.
    double ms = Uniform(0, 1) < 0.1 ? Uniform(40, 50) : Uniform(1, 4);
    bool songs = false;
    const int items = PageQuantity(words, &songs);
    ms += items * (songs ? 2.8 : 0.15);
    return int(std::ceil(ms / m_timing.Speed));
}

double TSimTiming::PrebufferSeconds()
{
    if (m_timing.Exact)
        return m_timing.PrebufferSeconds;
    return std::max(0.0, m_timing.PrebufferSeconds + Uniform(-0.15, 0.15));
}

double TSimTiming::EarlyChangeSeconds() const
{
    // Recorded: 9.4 s left always moved on early, 9.5 s never did.
    return m_timing.PrebufferSeconds - 0.05;
}
