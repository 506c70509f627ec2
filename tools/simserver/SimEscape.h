#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include "wire/Percent.h"

// The music server's text rules, as its command-line interface applies them.
// Every word it receives is percent-unescaped; every word it writes is escaped
// again as UTF-8 (UriUnescape and UriEscape, wire/Percent.h).

// Words separated by runs of blanks or tabs; leading and trailing blanks give no
// empty words (the server drops them, so "a  b" is the two words a and b).
QList<QByteArray> SplitWords(QByteArrayView line);
// Each word escaped, joined with single blanks.
QByteArray JoinEscaped(const QList<QByteArray> &words);
// Seconds as the server prints them: up to 15 significant digits, no trailing
// zeros ("20", "1.5", "8.57658515167236").
QByteArray FormatSeconds(double seconds);
// A whole number in a command word ("12", "+5", "-3"); false for anything else.
bool ReadWholeNumber(QByteArrayView word, qint64 *value);
// A number with an optional fraction and sign ("8", "-5", "+2.5").
bool ReadDecimal(QByteArrayView word, double *value);
