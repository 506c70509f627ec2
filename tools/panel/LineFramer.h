#pragma once

#include <QByteArray>

#include "wire/LineBuffer.h"

// Cuts the byte stream from Morvane into display lines. Lines end in CR LF (a
// bare LF is taken too). An "Art| <n>| " line is followed by exactly n raw
// picture bytes, which are not a line: they are skipped here.
class TLineFramer
{
public:
    // A longer line means the stream is not what we expect.
    static constexpr qsizetype MaxLineLength = 65536;

    void Append(const QByteArray &bytes) { m_lines.Append(bytes); }
    // Takes the next complete line out of the buffer, without its CR LF.
    // Returns false when no complete line is buffered yet, or after an
    // over-long one.
    bool TakeLine(QByteArray &line);
    // True once a line longer than MaxLineLength has come.
    bool Overflowed() const { return m_lines.Stopped(); }
    void Clear() { m_lines.Clear(); }

    // The picture size an "Art" line announces, or -1 for any other line.
    static qint64 ArtSize(const QByteArray &line);

private:
    TLineBuffer m_lines{ MaxLineLength, TLineBuffer::TOverLong::Stop };
};
