#pragma once

#include <QByteArray>
#include <QList>

class TSimLibrary;

// Answers the library requests: "info total artists|albums|genres|songs ?" and
// the pages of "artists", "albums", "genres", "playlists", "playlists tracks"
// and "songs" (start, quantity, then tagged parameters such as "artist_id:5"
// or "sort:tracknum"). words are the request's unescaped words. The reply
// repeats the request, escaped, then the items, each a run of "tag:value"
// fields, then "count:" and the number of matching items. Returns false when
// the words are not a library request.
bool AnswerLibraryQuery(
        const TSimLibrary &library, const QList<QByteArray> &words, QByteArray *reply);
