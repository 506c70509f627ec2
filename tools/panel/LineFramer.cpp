/*
 * Cuts a byte stream into lines and holds back the raw picture bytes that an Art line announces.
 * Append adds to m_input; TakeLine, called until it returns false, moves one line at a time into
 * m_lines or, while m_pictureLeft is above zero, consumes picture bytes instead. m_at marks how
 * far m_input has been framed.
 */
#include "LineFramer.h"

using namespace Qt::StringLiterals;

void TLineFramer::Append(const QByteArray &bytes)
{
    if (m_at > 0 && m_at >= m_input.size() / 2) {
        m_input.remove(0, m_at);
        m_at = 0;
    }
    m_input += bytes;
}

bool TLineFramer::TakeLine(QByteArray &line)
{
    if (m_pictureLeft > 0) {
        const qsizetype count = qsizetype(qMin<qint64>(m_pictureLeft, m_input.size() - m_at));
        if (m_keepPicture)
            m_picture.append(m_input.constData() + m_at, count);
        m_at += count;
        m_pictureLeft -= count;
        if (m_pictureLeft > 0)
            return false;
        line = m_artLine;
        m_artLine.clear();
        return true;
    }
    // The last picture lives until here, so Picture() must be read before the next TakeLine.
    m_picture.clear();
    // The bytes up to the next line end, or all there are.
    const qsizetype lf = m_input.indexOf('\n', m_at);
    const qsizetype end = lf < 0 ? m_input.size() : lf + 1;
    if (end > m_at)
        m_lines.Append(m_input.mid(m_at, end - m_at));
    m_at = end;
    if (m_at == m_input.size()) {
        m_input.clear();
        m_at = 0;
    }
    if (!m_lines.TakeLine(line))
        return false;
    const qint64 size = ArtSize(line);
    if (size <= 0)
        return true;
    m_artLine = line;
    m_pictureLeft = size;
    m_keepPicture = size <= MaxPictureSize;
    return TakeLine(line); // with what of the picture has come
}

void TLineFramer::Clear()
{
    m_input.clear();
    m_at = 0;
    m_lines.Clear();
    m_artLine.clear();
    m_pictureLeft = 0;
    m_picture.clear();
}

qint64 TLineFramer::ArtSize(const QByteArray &line)
{
    const QByteArray head = "Art| "_ba;
    if (!line.startsWith(head))
        return -1;
    // "Art| 512| " has its number from 5 up to end = 8, giving 512.
    qsizetype end = line.indexOf("| "_ba, head.size());
    if (end < 0)
        end = line.size();
    bool ok = false;
    const qint64 size = line.mid(head.size(), end - head.size()).trimmed().toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}
