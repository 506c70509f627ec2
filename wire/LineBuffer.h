#pragma once

#include <limits>

#include <QByteArray>

// Received bytes framed into lines ending in LF: the one framer of the music
// server's and the panels' line protocols. The LF and one CR directly before it
// are removed; any other CR stays part of the line. A long line arriving in many
// pieces is handed out once, whole, up to MaxLine bytes. A longer one is a
// faulty peer, and the owner chooses what it costs:
//   Drop  the line is dropped as it comes, so that the peer cannot fill the
//         memory; the lines after it are framed as usual.
//   Stop  framing stops there: Take says TooLong from then on, and no more
//         bytes are kept (the owner ends the connection).
// A line may announce a block of raw bytes that follows it (SkipBytes).
class TLineBuffer
{
public:
    static constexpr qsizetype DefaultMaxLine = 16 * 1024 * 1024;
    // No bound: for test fakes that keep whatever comes.
    static constexpr qsizetype Unbounded = std::numeric_limits<qsizetype>::max();
    enum class TOverLong { Drop, Stop };
    enum class TTake { Line, NoLine, TooLong };

    explicit TLineBuffer(qsizetype maxLine = DefaultMaxLine, TOverLong overLong = TOverLong::Drop)
        : m_maxLine(maxLine)
        , m_overLong(overLong)
    {
    }

    void Append(const QByteArray &data);
    // Takes the oldest complete line out of the buffer. TooLong only with Stop.
    TTake Take(QByteArray &line);
    // The same; false when no line is complete (or framing has stopped).
    bool TakeLine(QByteArray &line) { return Take(line) == TTake::Line; }
    // The next count bytes, buffered or still to come, belong to no line: the
    // raw block that the line just taken announced.
    void SkipBytes(qint64 count);
    // Drops everything, complete lines and an unfinished rest alike, and starts
    // afresh (after a stop too).
    void Clear();
    qsizetype Size() const { return m_data.size() - m_start; }
    // Bytes of over-long lines dropped since the last call, terminators included.
    qsizetype TakeDropped();
    // Inside an over-long line, dropping it as it comes.
    bool Dropping() const { return m_dropping; }
    // Framing has stopped at an over-long line (Stop).
    bool Stopped() const { return m_stopped; }

private:
    void Stop();

    qsizetype m_maxLine;
    TOverLong m_overLong;
    bool m_dropping = false; // inside an over-long line: drop up to its LF
    bool m_stopped = false;
    qsizetype m_dropped = 0;
    qint64 m_skip = 0; // raw bytes still to come that belong to no line
    QByteArray m_data;
    qsizetype m_start = 0; // first byte not yet handed out
    qsizetype m_scanned = 0; // bytes from m_start known to hold no LF
};
