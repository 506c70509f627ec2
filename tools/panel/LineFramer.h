#pragma once

#include <QByteArray>

#include "wire/LineBuffer.h"

// Cuts the byte stream from Morvane into display lines. Lines end in CR LF (a
// bare LF is taken too). An "Art| <n>| " line is followed by exactly n raw
// picture bytes, which are not a line: the Art line is handed out once they
// have all come, with Picture() holding them.
class TLineFramer
{
public:
    // A longer line means the stream is not what we expect.
    static constexpr qsizetype MaxLineLength = 65536;
    // A larger picture is skipped rather than kept: Picture() is empty.
    static constexpr qint64 MaxPictureSize = 16 * 1024 * 1024;

    void Append(const QByteArray &bytes);
    // Takes the next complete line out of the buffer, without its CR LF.
    // Returns false when no complete line is buffered yet (or an Art line's
    // picture is still coming), or after an over-long one.
    bool TakeLine(QByteArray &line);
    // The picture of the Art line TakeLine gave last; empty after other lines.
    const QByteArray &Picture() const { return m_picture; }
    // True once a line longer than MaxLineLength has come.
    bool Overflowed() const { return m_lines.Stopped(); }
    void Clear();

    // The picture size an "Art" line announces, or -1 for any other line.
    static qint64 ArtSize(const QByteArray &line);

private:
    // Received bytes not yet framed. The line buffer is given one line at a
    // time, so that what follows an Art line stays here for the picture.
    QByteArray m_input;
    qsizetype m_at = 0; // first byte of m_input not yet framed
    TLineBuffer m_lines{ MaxLineLength, TLineBuffer::TOverLong::Stop };
    QByteArray m_artLine; // waiting for its picture
    qint64 m_pictureLeft = 0; // bytes of it still to come
    bool m_keepPicture = false;
    QByteArray m_picture;
};
