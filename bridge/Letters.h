#pragma once

#include <QByteArray>
#include <QList>

#include "slimlink/MusicList.h"

// A long list of artists, albums or genres opens first as its letters: only
// the letters that occur, each with its count ("A (212)"). The letter of an
// entry is its first letter as the server sorts it (its text key: "The
// Beatles" under B, "Ølafur" under Ø), else the first letter of its name.
struct TLetter
{
    QByteArray Letter; // in the panels' code page
    QList<int> Indices; // of the entries under it, in list order
};

// Lists longer than this open as their letters.
constexpr int LettersAbove = 100;

// The letters of a list, in the order they first occur.
QList<TLetter> LettersOf(const TMusicListType &list);
// The panel's entry of a letter: "A (212)".
QByteArray LetterEntry(const TLetter &letter);
