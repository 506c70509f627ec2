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
    // server's other work, 40-50 ms. Loading a list takes 30-50 ms, moving in
    // the playlist or in a track 12-27 ms, stopping about 10-15 ms. A page
    // costs per item: about 280 ms for 100 tracks, little for names.
    const auto has = [&words](const char *word, qsizetype from) {
        const qsizetype at = words.indexOf(QByteArray(word), from);
        return at >= 0 && words.value(at + 1) != "?" && at + 1 < words.size();
    };
    double ms = Uniform(0, 1) < 0.1 ? Uniform(40, 50) : Uniform(1, 4);
    if (words.contains("playlistcontrol"))
        ms = Uniform(30, 50);
    else if ((words.contains("playlist") && has("index", 1)) || has("time", 0))
        ms = Uniform(12, 27);
    else if (words.contains("stop"))
        ms = Uniform(10, 15);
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
