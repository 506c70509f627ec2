#pragma once

#include <QByteArray>
#include <QString>

// Display lines carry Windows-1252 text, one byte per character.
QString Cp1252ToUnicode(const QByteArray &bytes);
