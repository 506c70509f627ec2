#pragma once

#include <QByteArray>

#include "TerminalText.h"

// Turns the display lines a panel receives into what panelsim prints.
// Readable: text in the terminal's character set, and each list line led by
// the number a "ListSelect" names it with (from 0, counted again after
// "ClearList"). Raw: the bytes as they came.
class TDisplayPrinter
{
public:
    enum class TMode { Raw, Readable };

    TDisplayPrinter(TMode mode, const QByteArray &codeset);

    // One line (without its CR LF) as printed, with its LF.
    QByteArray Format(const QByteArray &line);
    // A new connection: its greeting lists the items again from the first.
    void Restart() { m_nextItem = 0; }

private:
    TMode m_mode;
    TTerminalText m_text;
    int m_nextItem = 0;
};
