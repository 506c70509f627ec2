#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QByteArrayView>

// The integers and words of a line, for the music server's replies and the
// panels' commands alike.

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

// Hexadecimal digits to a wrapping 32-bit value; *valid is cleared by any other
// character, but the scan still goes on to the end.
qint32 HexValue(QByteArrayView text, bool *valid);
