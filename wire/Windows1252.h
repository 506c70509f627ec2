#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The panels' character set: Windows-1252, one byte per character. Display
// lines to and from the panels carry their text in it.

// Each character that Windows-1252 holds becomes its byte; any other becomes its
// closest plain letter where there is one (ā -> a, ł -> l) and "?" otherwise.
QByteArray ToWindows1252(const QString &text);
// Windows-1252 bytes back to Unicode, for showing panel text in a window. The
// five bytes the code page leaves undefined (81, 8D, 8F, 90, 9D) stand for the
// control characters of the same number, so every byte round-trips.
QString FromWindows1252(QByteArrayView bytes);
