#include "DisplayPrinter.h"

using namespace Qt::StringLiterals;

const QByteArray TDisplayPrinter::NotConnectedLine = "-- Not connected --\n"_ba;
const QByteArray TDisplayPrinter::ConnectedLine = "-- Connected --\n"_ba;

TDisplayPrinter::TDisplayPrinter(TMode mode, const QByteArray &codeset)
    : m_mode(mode)
    , m_text(codeset)
{
}

QByteArray TDisplayPrinter::Format(const QByteArray &line)
{
    const qsizetype bar = line.indexOf('|');
    const QByteArray name = bar < 0 ? line : line.left(bar);
    if (name == "ClearList")
        m_nextItem = 0;
    // The play state and times come again with the status or a track info.
    const bool back = !m_current && (name == "SetStatus" || name == "TrackInfo");
    const bool gone = m_current && name == "Disconnected";
    if (back || gone)
        m_current = back;
    if (m_mode == TMode::Raw)
        return line + '\n';
    QByteArray out = m_text.FromPanel(line);
    if (name == "SetListItem")
        out.prepend('[' + QByteArray::number(m_nextItem++) + "] "_ba);
    out += '\n';
    if (back)
        out.prepend(ConnectedLine);
    if (gone)
        out += NotConnectedLine;
    return out;
}

QByteArray TDisplayPrinter::LinkEnded()
{
    const bool was = m_current;
    m_current = false;
    return m_mode == TMode::Readable && was ? NotConnectedLine : QByteArray();
}
