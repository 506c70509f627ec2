#pragma once

#include <QByteArray>

// Cuts the byte stream from Morvane into display lines. Lines end in CR LF (a
// bare LF is taken too). An "Art| <n>| " line is followed by exactly n raw
// picture bytes, which are not a line: they are skipped here.
class TLineFramer
{
public:
    // A longer line without its LF means the stream is not what we expect.
    static constexpr qsizetype MaxLineLength = 65536;

    void Append(const QByteArray &bytes);
    // Takes the next complete line out of the buffer, without its CR LF.
    // Returns false when no complete line is buffered yet.
    bool TakeLine(QByteArray &line);
    // True once more than MaxLineLength bytes wait without a line end.
    bool Overflowed() const;
    void Clear();

    // The picture size an "Art" line announces, or -1 for any other line.
    static qint64 ArtSize(const QByteArray &line);

private:
    QByteArray m_buffer;
    qint64 m_skip = 0; // picture bytes still to drop
};
