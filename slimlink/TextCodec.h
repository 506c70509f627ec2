#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "wire/Percent.h"
#include "wire/Windows1252.h"

// Text operations on the lines of the music server's command-line interface.
// Every received line is bytes; values inside it are percent-escaped UTF-8.
// None of these functions keeps state between calls. The percent escaping and
// the panels' code page come from the wire library with this header
// (UnescapePercents, EscapeSpaces, ToWindows1252, FromWindows1252).

// A number in a server reply or a panel command that does not read as an integer.
class TParseError : public std::runtime_error
{
public:
    explicit TParseError(const QByteArray &text);
    QByteArray Text;
};

// Integer reading shared by the port option, server replies and panel commands:
// optional leading blanks, an optional "+" or "-", then decimal digits, or
// hexadecimal digits after "$", "x", "X", "0x" or "0X"; nothing may follow the
// digits and the value must fit in 32 bits (signed). Anything else, the empty
// text included, fails.
bool TryReadInt(QByteArrayView text, qint32 *value);
// The same reading; a failure throws TParseError.
qint32 ReadInt(QByteArrayView text);

// Takes the text before the first space off the front of rest, together with
// that space. Without a space the token is empty and rest stays whole.
QByteArray NextToken(QByteArray &rest);

// The player id of a "player id" reply: everything after the first space of
// rest (the index field and its space are dropped); empty without a space.
QByteArray ReplyPlayerId(const QByteArray &rest);

// Hexadecimal digits to a wrapping 32-bit value; *valid is cleared by any other
// character, but the scan still goes on to the end.
qint32 HexValue(QByteArrayView text, bool *valid);

// Percent stage (UnescapePercents), then UTF-8 to UTF-16, then UTF-16 to
// Windows-1252 (ToWindows1252, the panels' character set). The result is display
// text, one byte per character.
QByteArray UnescapeValue(const QByteArray &escaped);

// Removes the leading spaces of rest, then returns the value of its first field
// when that field carries tag (still escaped). A non-empty value is removed from
// rest together with everything before it.
QByteArray TaggedValue(QByteArrayView tag, QByteArray &rest);
