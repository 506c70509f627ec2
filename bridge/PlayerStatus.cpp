#include "bridge/PlayerStatus.h"

#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

TPlayerStatuses::TPlayerStatuses(QObject *parent)
    : QObject(parent)
{
}

void TPlayerStatuses::AskGroups()
{
    emit Query("syncgroups ?"_ba);
}

void TPlayerStatuses::Clear()
{
    m_players.clear();
    m_groups.clear();
}

bool TPlayerStatuses::HandleLine(const QByteArray &playerId, const QByteArray &rest)
{
    QByteArray words = rest;
    const QByteArray what = NextToken(words);
    const QByteArray word = what.isEmpty() ? words : what;
    const QByteArray value = what.isEmpty() ? QByteArray() : words.trimmed();
    if (word == "power") {
        // "power 0 " tells a change (whoever made it), "power 0" answers
        // "power ?"; the echo of our own "power ?" has no number.
        qint32 on = 0;
        if (!TryReadInt(value, &on))
            return true;
        TStatus &status = m_players[playerId];
        const bool changed = !status.PowerKnown || status.On != (on != 0);
        status.PowerKnown = true;
        status.On = on != 0;
        if (!status.On)
            status.SleepSeconds = 0; // a timer that fired, or a player switched off
        if (changed)
            emit PowerChanged(playerId, status.On);
        return true;
    }
    if (word == "sleep") {
        // "sleep 60" sets a timer (whoever set it), "sleep 59.59" answers
        // "sleep ?", "sleep 0" cancels.
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 1e7)
            return true;
        TStatus &status = m_players[playerId];
        status.SleepSeconds = seconds;
        status.SleepSince.start();
        emit SleepChanged(playerId);
        return true;
    }
    if (word == "sync") {
        // "X sync Y", "X sync -": a group was made or broken; which one, the
        // server tells.
        if (!value.isEmpty() && value != "%3F")
            AskGroups();
        return true;
    }
    return false;
}

void TPlayerStatuses::HandleSyncGroups(const QByteArray &rest)
{
    // "sync_members:a,b sync_member_names:A,B sync_members:c,d ..." or nothing.
    QList<QList<QByteArray>> groups;
    for (const QByteArray &word : rest.split(' ')) {
        if (!word.startsWith("sync_members%3A"))
            continue;
        QList<QByteArray> members;
        for (const QByteArray &id : QByteArray::fromPercentEncoding(word.mid(15)).split(',')) {
            // Ids as the server writes them in player lines: colons escaped.
            if (!id.isEmpty())
                members.append(QByteArray(id).replace(":", "%3A"));
        }
        if (members.size() > 1)
            groups.append(members);
    }
    if (groups == m_groups)
        return;
    m_groups = groups;
    emit GroupsChanged();
}

const TPlayerStatuses::TStatus *TPlayerStatuses::Find(const QByteArray &playerId) const
{
    const auto found = m_players.find(playerId);
    return found == m_players.end() ? nullptr : &found->second;
}

bool TPlayerStatuses::IsOff(const QByteArray &playerId) const
{
    const TStatus *status = Find(playerId);
    return status && status->PowerKnown && !status->On;
}

double TPlayerStatuses::SleepLeft(const QByteArray &playerId) const
{
    const TStatus *status = Find(playerId);
    if (!status || status->SleepSeconds <= 0 || !status->SleepSince.isValid())
        return 0;
    return qMax(0.0, status->SleepSeconds - double(status->SleepSince.elapsed()) / 1000.0);
}

QList<QByteArray> TPlayerStatuses::GroupOf(const QByteArray &playerId) const
{
    for (const QList<QByteArray> &group : m_groups) {
        if (group.contains(playerId))
            return group;
    }
    return {};
}

QList<QByteArray> TPlayerStatuses::FollowersOf(const QByteArray &playerId) const
{
    const QList<QByteArray> group = GroupOf(playerId);
    if (group.isEmpty() || group.first() != playerId)
        return {};
    return group.mid(1);
}
