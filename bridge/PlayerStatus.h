#pragma once

#include <map>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>

// What the server tells of its players beyond what plays: whether each is on,
// its sleep timer, and the groups of players that play in sync. It reads the
// lines that say so ("<id> power 0 ", "<id> sleep 60", "<id> sync -" and the
// answer to "syncgroups ?"), whoever caused them, and asks the server again
// when a group may have changed.
class TPlayerStatuses : public QObject
{
    Q_OBJECT
public:
    struct TStatus
    {
        bool PowerKnown = false;
        bool On = true;
        double SleepSeconds = 0; // left when SleepSince started; 0: no timer
        QElapsedTimer SleepSince;
    };

    explicit TPlayerStatuses(QObject *parent = nullptr);

    // A line of a player; rest: what follows its id. True when it was about
    // power, sleep or sync (the routing goes on all the same).
    bool HandleLine(const QByteArray &playerId, const QByteArray &rest);
    // The answer to "syncgroups ?": rest is what follows "syncgroups".
    void HandleSyncGroups(const QByteArray &rest);
    // Asks for the groups (at start, and whenever a player comes or goes).
    void AskGroups();
    // The link is gone: nothing is known any more.
    void Clear();

    const TStatus *Find(const QByteArray &playerId) const;
    bool IsOff(const QByteArray &playerId) const;
    // Seconds left on the player's sleep timer; 0 for none.
    double SleepLeft(const QByteArray &playerId) const;
    // The players of the player's group, the master first; empty when alone.
    QList<QByteArray> GroupOf(const QByteArray &playerId) const;
    // The players that follow this one as their group's master.
    QList<QByteArray> FollowersOf(const QByteArray &playerId) const;
    const QList<QList<QByteArray>> &Groups() const { return m_groups; }

signals:
    void Query(const QByteArray &line);
    void PowerChanged(const QByteArray &playerId, bool on);
    void SleepChanged(const QByteArray &playerId);
    void GroupsChanged();

private:
    std::map<QByteArray, TStatus> m_players;
    QList<QList<QByteArray>> m_groups; // each group's ids (escaped), the master first
};
