#pragma once

#include "SimLibrary.h"
#include "SimOptions.h"

// Builds the same library for the same shape every time: names with accents,
// blanks, "/", "&", "%", "|", ":" and Greek and Japanese letters; realistic
// track durations unless the shape fixes them; saved playlists of 0, 100, 150
// and 3 tracks first, then mixes.
TSimLibrary BuildLibrary(const TLibraryShape &shape);

// The last part of a file path made from a name: ASCII letters and digits kept,
// every run of other ASCII characters one "-", other letters dropped
// ("Café Müller & Ørsted Ω" -> "Caf-Mller-rsted"); "x" when nothing is left.
QByteArray PathSlug(const QByteArray &name);
