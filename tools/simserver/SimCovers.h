#pragma once

#include <QByteArray>

class TSimLibrary;
struct TSimSong;

// Cover pictures, as the server's web port gives them: each album with a
// cover has a picture of its own (a colour and a pattern drawn from its
// name), scaled to the size asked for; a song without one (an album the
// library leaves without, a stream) gets the server's default picture,
// 150×150 whatever the size asked for.
namespace SimCovers {

// Sizes outside this are cut to it.
constexpr int MaxSide = 2000;

// The cover id of a song ("coverid:" in pages with tags c), an 8-digit
// hexadecimal number; empty when the song has no cover.
QByteArray CoverId(const TSimLibrary &library, const TSimSong &song);
// Whether an album has a cover: all but every seventh (by id) and the
// second album of the artist of two albums ("Side B | Encore") have one.
bool HasCover(const TSimLibrary &library, int album);
// The album of a cover id, or of a song id given instead; -1 for neither.
int AlbumOfCover(const TSimLibrary &library, const QByteArray &coverId);
// The PNG of an album's cover at width × height.
QByteArray AlbumPng(const TSimLibrary &library, int album, int width, int height);
// The default picture, 150×150.
QByteArray DefaultPng();
// The PNG with an ancillary chunk that makes it over 1 MB, still a valid PNG.
QByteArray Oversized(const QByteArray &png);

} // namespace SimCovers
