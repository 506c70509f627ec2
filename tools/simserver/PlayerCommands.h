#pragma once

#include <QByteArray>
#include <QList>

class TSimLibrary;
class TSimPlayer;

// What one player command gives: the line for the connection that sent it,
// whether the other listening connections see that line too (the server echoes
// commands that change a player to its listeners, but not queries), and the
// notifications that follow, for every listener.
struct TSimOutcome
{
    QByteArray Reply;
    bool Broadcast = false;
    QList<QByteArray> Events;
    // The events go out once the requests that came in with this one are
    // answered (as after a load).
    bool DeferEvents = false;
};

// Runs a command addressed to player; words are the unescaped words after the
// player id. Returns false for a command the server does not know, which gets
// no reply.
bool RunPlayerCommand(TSimPlayer &player, TSimLibrary &library, const QList<QByteArray> &words,
        TSimOutcome *outcome);

// The song index of what "playlist play" is given: a library file (by URL or
// path), a stream or a file that is gone (added to the library's Remote).
int ItemSong(TSimLibrary &library, const QByteArray &url);
