#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One of the server's players.
struct TPlayer
{
    QByteArray Id; // as the server writes it, escaped: 02%3A00%3A00%3A00%3A00%3A01
    QByteArray Name; // display text, in the panels' code page; empty until known
    QString Text; // the name as the server spells it, for a person to write
    bool Connected = true;
};

// Whether a value written by a person (a bindings file, --player) names this
// player. playerId: the id as the server writes it (escaped); playerName: its
// name as text. Ids compare exactly, escaped or not; names without regard to
// letter case and surrounding blanks.
bool NamesPlayer(const QByteArray &written, const QByteArray &playerId, const QString &playerName);

// The players the server knows, in the order of their indexes (the order in
// which they first connected). A player that disconnects stays listed until
// the server forgets it.
class TPlayers
{
public:
    int Count() const { return int(m_players.size()); }
    const TPlayer &At(int index) const { return m_players.at(index); }
    int IndexOf(const QByteArray &id) const;
    const TPlayer *Find(const QByteArray &id) const;
    // The player that a value written by a person names (its name or id, see
    // NamesPlayer); null when none does.
    const TPlayer *NamedBy(const QByteArray &written) const;
    // The names in index order; a player whose name is not known yet shows its id.
    QList<QByteArray> Names() const;
    // The name of the player, or its id (unescaped) when the name is not known.
    QByteArray ShownName(const QByteArray &id) const;

    // "player count N": the list is cut to N entries.
    void SetCount(int count);
    // "player id i <id>" / "player name i <name>".
    void SetId(int index, const QByteArray &id);
    // name: as the server writes it, escaped.
    void SetName(int index, const QByteArray &name);
    void SetNameOf(const QByteArray &id, const QByteArray &name);
    // "client disconnect" / "client reconnect" / "client forget"; false for an
    // id the list does not hold.
    bool SetConnected(const QByteArray &id, bool connected);
    bool Forget(const QByteArray &id);

private:
    QList<TPlayer> m_players;
};
