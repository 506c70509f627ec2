#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "wire/Percent.h"
#include "wire/Tokens.h"
#include "wire/Windows1252.h"

// Text operations on the lines of the music server's command-line interface.
// Every received line is bytes; values inside it are percent-escaped UTF-8.
// None of these functions keeps state between calls. The percent escaping and
// the panels' code page come from the wire library with this header
// (UnescapePercents, EscapeSpaces, ToWindows1252, FromWindows1252), and so do
// the integer reading and the tokens (ReadInt, NextToken).

// The player id of a "player id" reply: everything after the first space of
// rest (the index field and its space are dropped); empty without a space.
QByteArray ReplyPlayerId(const QByteArray &rest);

// Percent stage (UnescapePercents), then UTF-8 to UTF-16, then UTF-16 to
// Windows-1252 (ToWindows1252, the panels' character set). The result is display
// text, one byte per character.
QByteArray UnescapeValue(const QByteArray &escaped);

// Removes the leading spaces of rest, then returns the value of its first field
// when that field carries tag (still escaped). A non-empty value is removed from
// rest together with everything before it.
QByteArray TaggedValue(QByteArrayView tag, QByteArray &rest);
