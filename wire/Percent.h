#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The music server's percent escaping. Every word on its command-line interface
// is percent-escaped UTF-8: the server writes each byte other than letters,
// digits and - _ . ! ~ * ' ( ) as "%" and two hex digits, and unescapes every
// word it receives. The two sides read a "%" that is not followed by two hex
// digits differently; each reading is here under its own name.

// 0-15 for a hexadecimal digit (either case), -1 for any other character.
// Inline: the integer reading and the decoders call it for every digit.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A word as the server writes it: "Café: A/B" -> "Caf%C3%A9%3A%20A%2FB"; hex
// digits upper case.
QByteArray UriEscape(QByteArrayView raw);
// A word as the server reads it: "%XX" with two hex digits becomes that byte; a
// "%" without them stays.
QByteArray UriUnescape(QByteArrayView escaped);

// A value as the bridge reads it from the server. Each "%" and the two
// characters after it become the byte they give in hex; when they are not both
// hex digits, the "%" stays and the scan goes on after it. An escape cut short
// by the end uses the one or no characters that remain: "%4" at the end gives
// the byte 4, a "%" that ends the text the byte 0. A byte made by an escape is
// never read again: "%2541" gives "%41". A text without "%" comes back as it
// is, without a copy.
QByteArray UnescapePercents(const QByteArray &escaped);

// Every blank written as "%20"; all else unchanged, "%" included.
QByteArray EscapeSpaces(const QByteArray &text);
// A word of the login line (the name or the password): blanks written as "%20"
// as the server expects, and the bytes at which the server ends a line ("|",
// CR, LF, NUL) escaped too, so that a password holding one cannot cut the login
// line short. Everything else, "%" included, goes as it is.
QByteArray EscapeLoginWord(const QByteArray &text);
