#pragma once

#include <QByteArray>
#include <QObject>

#include "slimlink/Players.h"

// The server's players as the bridge learns them: the listing after each
// connection ("player count ?", then each player's id and, with more than one
// player or a pinned one, its name), which chooses the player the default
// room follows, and the notices of players that come and go. A later listing,
// after a player came, only brings the list up to date.
class TPlayerListing : public QObject
{
    Q_OBJECT
public:
    // No home has more players than this: a faulty count must not keep the
    // bridge asking for ever.
    static constexpr qint32 MaxPlayers = 256;

    // pinned: the player the default room follows when the server lists it
    // (name or id, as --player gives it); empty: the last one listed.
    explicit TPlayerListing(const QByteArray &pinned, QObject *parent = nullptr);

    const TPlayers &Players() const { return m_players; }
    // The listing under way asked for the players' names (it does with more
    // than one player, or a pinned one).
    bool NamesAsked() const { return m_namesAsked; }
    // The listed player that a value written by a person names (its name or
    // id); null when none does.
    const TPlayer *NamedBy(const QByteArray &written) const;

    // After each connection: lists the players and chooses one.
    void Start();
    // A "player ..." reply; rest: the words after "player". Takes its second
    // word into token.
    void HandleReply(QByteArray &rest, QByteArray &token);
    // Every line of the server: "<id> client new|disconnect|reconnect|forget"
    // and "<id> prefset server playername <name>" concern the list.
    void HandleNotice(const QByteArray &playerId, const QByteArray &rest);

signals:
    void Query(const QByteArray &line); // for the server
    void Logged(const QByteArray &message);
    // A player came into the list (the window's player box offers it).
    void Listed(const QByteArray &id);
    // The default room is to follow this player.
    void Chosen(const QByteArray &id);
    // The list or a name changed: the menus and the panels' bindings follow.
    void Changed();
    // The player was turned off (name: as the panels show it), came back, or
    // was forgotten by the server (it has left the list already).
    void Off(const QByteArray &id, const QByteArray &name);
    void Back(const QByteArray &id);
    void Forgotten(const QByteArray &id);

private:
    void ListedAt(qint32 index, const QByteArray &id);
    void NameHeard(qint32 index, const QByteArray &name);
    bool IsPinned(const QByteArray &id) const;
    void ChoosePinned();

    QByteArray m_pinned;
    TPlayers m_players;
    qint32 m_listedCount = 0; // of the listing under way
    bool m_namesAsked = false;
    bool m_choosing = false; // this listing chooses the default room's player
    bool m_pinnedFound = false;
};
