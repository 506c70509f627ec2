#include "DisplayPrinter.h"

using namespace Qt::StringLiterals;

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
    if (m_mode == TMode::Raw)
        return line + '\n';
    QByteArray out = m_text.FromPanel(line);
    if (name == "SetListItem")
        out.prepend('[' + QByteArray::number(m_nextItem++) + "] "_ba);
    return out + '\n';
}
