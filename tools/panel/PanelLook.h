#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The panel's look: a dark screen, large type, drawn symbols.

enum class TIcon { Play, Pause, Stop, Prev, Next, Rewind, Forward };

// Transport symbols drawn rather than taken from a font, so they look the same
// wherever the panel runs.
QIcon MakeIcon(TIcon icon);
// The picture the panel would show (Morvane sends none): a plain cover.
QPixmap MakeCover(int size);
QString PanelStyleSheet();
