#pragma once

#include <QByteArray>

// The commands a panel sends, one per line, and the text their number is read from.
enum class TPanelCommandKind {
    Play,
    Stop,
    Next,
    Prev,
    ListSelect,
    Menu,
    FFPress,
    FFRelease,
    FRPress,
    FRRelease,
    Repeat,
    Shuffle,
    Volume,
    ClientReady,
    Disconnect,
    Unknown
};

struct TPanelCommand
{
    TPanelCommandKind Kind = TPanelCommandKind::Unknown;
    // For ListSelect, Repeat, Shuffle and Volume: the text the number is read from
    // (not yet read; it may well not be a number).
    QByteArray Parameter;
};

// Recognises one received line (CR LF already removed). The tests run in a fixed
// order and the first match decides; most words must equal the whole line,
// ListSelect, Repeat, Shuffle and Volume need only appear somewhere in it.
TPanelCommand ParsePanelCommand(const QByteArray &line);
