#pragma once

#include <QByteArray>

// Received bytes framed into lines ending in LF. The LF and one CR directly
// before it are removed; any other CR stays part of the line. Lines have no
// length limit: a long line arriving in many pieces is handed out once, whole.
class TLineBuffer
{
public:
    void Append(const QByteArray &data);
    // Takes the oldest complete line out of the buffer; false when none is complete.
    bool TakeLine(QByteArray &line);
    // Drops everything, complete lines and an unfinished rest alike.
    void Clear();
    qsizetype Size() const { return m_data.size() - m_start; }

private:
    QByteArray m_data;
    qsizetype m_start = 0; // first byte not yet handed out
    qsizetype m_scanned = 0; // bytes from m_start known to hold no LF
};
