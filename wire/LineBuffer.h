#pragma once

#include <QByteArray>

// Received bytes framed into lines ending in LF. The LF and one CR directly
// before it are removed; any other CR stays part of the line. A long line
// arriving in many pieces is handed out once, whole, up to MaxLine bytes; a
// longer one (no server sends one) is dropped as it comes, so that a faulty
// peer cannot fill the memory.
class TLineBuffer
{
public:
    static constexpr qsizetype DefaultMaxLine = 16 * 1024 * 1024;
    explicit TLineBuffer(qsizetype maxLine = DefaultMaxLine) : m_maxLine(maxLine) { }

    void Append(const QByteArray &data);
    // Takes the oldest complete line out of the buffer; false when none is complete.
    bool TakeLine(QByteArray &line);
    // Drops everything, complete lines and an unfinished rest alike.
    void Clear();
    qsizetype Size() const { return m_data.size() - m_start; }
    // Bytes of over-long lines dropped since the last call, terminators included.
    qsizetype TakeDropped();
    // Inside an over-long line, dropping it as it comes.
    bool Dropping() const { return m_dropping; }

private:
    qsizetype m_maxLine;
    bool m_dropping = false; // inside an over-long line: drop up to its LF
    qsizetype m_dropped = 0;
    QByteArray m_data;
    qsizetype m_start = 0; // first byte not yet handed out
    qsizetype m_scanned = 0; // bytes from m_start known to hold no LF
};
