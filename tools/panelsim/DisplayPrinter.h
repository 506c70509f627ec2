#pragma once

#include <QByteArray>

#include "TerminalText.h"

// Turns the display lines a panel receives into what panelsim prints.
// Readable: text in the terminal's character set, each list line led by the
// number a "ListSelect" names it with (from 0, counted again after
// "ClearList"), and a line "-- Not connected --" where the state printed
// stops being current: after "Disconnected" (Morvane has no music server) and
// when Morvane ends the connection; "-- Connected --" goes before the status
// or track info that makes it current again; an Art line says what its
// picture is ("Art| 1234| (PNG 150x150)"). Raw: the lines as they came,
// without the picture bytes.
class TDisplayPrinter
{
public:
    enum class TMode { Raw, Readable };

    static const QByteArray NotConnectedLine; // "-- Not connected --\n"
    static const QByteArray ConnectedLine; // "-- Connected --\n"

    TDisplayPrinter(TMode mode, const QByteArray &codeset);

    // One line (without its CR LF) as printed, with its LF. picture: the
    // bytes that came after an Art line.
    QByteArray Format(const QByteArray &line, const QByteArray &picture = {});
    // "(PNG 150x150)", "(JPEG 300x300)", "(GIF 1x1)", "(no picture)" for none,
    // "(not a known picture format)".
    static QByteArray DescribePicture(const QByteArray &picture);
    // Morvane has ended the connection: what is printed then (nothing when raw).
    QByteArray LinkEnded();
    // A new connection: its greeting lists the items again from the first.
    void Restart()
    {
        m_nextItem = 0;
        m_current = true;
    }
    // False from "Disconnected" or the end of the link until the state comes again.
    bool IsCurrent() const { return m_current; }

private:
    TMode m_mode;
    TTerminalText m_text;
    int m_nextItem = 0;
    bool m_current = true;
};
