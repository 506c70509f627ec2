#pragma once

#include <QString>

// Where the tests find the source tree (fixtures) and the build tree (programs).
inline QString SourceDir()
{
    return QStringLiteral(MORVANE_SOURCE_DIR);
}
inline QString BinaryDir()
{
    return QStringLiteral(MORVANE_BINARY_DIR);
}
