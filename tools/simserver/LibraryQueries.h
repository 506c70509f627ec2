#pragma once

#include <QByteArray>
#include <QList>

class TSimLibrary;
struct TSimSong;

// A song's fields as the library pages give them: " id:… title:… genre:…
// artist:… album:… duration:…", each escaped.
QByteArray SongFields(const TSimLibrary &library, const TSimSong &song);

// Answers the library requests: "info total artists|albums|genres|songs ?" and
// the pages of "artists", "albums", "genres", "playlists", "playlists tracks"
// and "songs" (start, quantity, then tagged parameters such as "artist_id:5"
// or "sort:tracknum"). words are the request's unescaped words. The reply
// repeats the request, escaped (a blank for each page argument not given),
// then the items, each a run of "tag:value" fields, then "count:" and the
// number of matching items. Songs come by title unless "sort:tracknum" (track
// number across the albums, then title) or "sort:albumtrack" (album, track
// number) is asked for, which add "tracknum:". Returns false when
// the words are not a library request.
bool AnswerLibraryQuery(
        const TSimLibrary &library, const QList<QByteArray> &words, QByteArray *reply);
