#include "panel/PanelCommand.h"

using namespace Qt::StringLiterals;

namespace {

// Everything after the first space; a line without a space is taken whole.
QByteArray TextAfterFirstSpace(const QByteArray &line)
{
    const qsizetype space = line.indexOf(' ');
    return space < 0 ? line : line.mid(space + 1);
}

// The one character after the first space; a line without a space gives its
// first character. Empty when there is no such character.
QByteArray CharAfterFirstSpace(const QByteArray &line)
{
    const qsizetype space = line.indexOf(' ');
    return line.mid(space < 0 ? 0 : space + 1, 1);
}

} // namespace

TPanelCommand ParsePanelCommand(const QByteArray &line)
{
    using K = TPanelCommandKind;
    if (line == "Play"_ba)
        return { K::Play, {} };
    if (line == "Stop"_ba)
        return { K::Stop, {} };
    if (line == "Next"_ba)
        return { K::Next, {} };
    if (line == "Prev"_ba)
        return { K::Prev, {} };
    if (line.contains("ListSelect"_ba))
        return { K::ListSelect, TextAfterFirstSpace(line) };
    if (line == "Menu"_ba)
        return { K::Menu, {} };
    if (line == "FFPress"_ba)
        return { K::FFPress, {} };
    if (line == "FFRelease"_ba)
        return { K::FFRelease, {} };
    if (line == "FRPress"_ba)
        return { K::FRPress, {} };
    if (line == "FRRelease"_ba)
        return { K::FRRelease, {} };
    if (line.contains("Repeat"_ba))
        return { K::Repeat, CharAfterFirstSpace(line) };
    if (line.contains("Shuffle"_ba))
        return { K::Shuffle, CharAfterFirstSpace(line) };
    if (line.contains("Volume"_ba))
        return { K::Volume, TextAfterFirstSpace(line) };
    if (line == "Client Ready"_ba)
        return { K::ClientReady, {} };
    if (line == "Disconnect"_ba)
        return { K::Disconnect, {} };
    return { K::Unknown, {} };
}
