#pragma once

#include <QByteArray>
#include <QList>

#include "PlayerCommands.h"

class TSimFavorites;
class TSimLibrary;
class TSimPlayer;

// What the simulated server starts with: no favourites, or the default ones
// and any of the extras (see TSimOptions::Favorites).
TSimFavorites StartingFavorites(const TSimLibrary &library, const QList<QByteArray> &sets);

// Runs a "favorites ..." request (words: the unescaped words from
// "favorites" on); player is the player it was sent to, or nullptr. The reply
// goes in outcome (with the player's id in front when there is one), and
// *changed tells whether the favourites changed (listeners then get
// "favorites changed"). Returns false for a request it does not know.
bool RunFavoritesCommand(TSimFavorites &favorites, TSimLibrary &library, TSimPlayer *player,
        const QList<QByteArray> &words, TSimOutcome *outcome, bool *changed);
