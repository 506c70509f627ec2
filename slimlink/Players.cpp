/*
 * Keeps the server's players in a list whose positions stand for the server's indexes. SetId
 * places or moves an entry, SetName and SetConnected fill it in, and Find, NamedBy and ShownName
 * read it. Ids are stored and looked up escaped; NamesPlayer and ShownName decode them. Pointers
 * handed out lead into the list, so a change to it can invalidate them.
 */
#include "slimlink/Players.h"

#include "slimlink/TextCodec.h"

int TPlayers::IndexOf(const QByteArray &id) const
{
    for (qsizetype i = 0; i < m_players.size(); ++i) {
        if (m_players.at(i).Id == id)
            return int(i);
    }
    return -1;
}

const TPlayer *TPlayers::Find(const QByteArray &id) const
{
    const int index = IndexOf(id);
    return index < 0 ? nullptr : &m_players.at(index);
}

QList<QByteArray> TPlayers::Names() const
{
    QList<QByteArray> names;
    for (const TPlayer &player : m_players)
        names.append(ShownName(player.Id));
    return names;
}

QByteArray TPlayers::ShownName(const QByteArray &id) const
{
    const TPlayer *player = Find(id);
    if (player && !player->Name.isEmpty())
        return player->Name;
    return QByteArray::fromPercentEncoding(id);
}

void TPlayers::SetCount(int count)
{
    if (count < 0)
        count = 0;
    if (m_players.size() > count)
        m_players.resize(count);
}

void TPlayers::SetId(int index, const QByteArray &id)
{
    // Bounds the padding below, so that a stray large index cannot grow the list without limit.
    if (index < 0 || index > 1024)
        return;
    // The same player under another index: it moved up when one before it was forgotten.
    const int was = IndexOf(id);
    TPlayer player;
    if (was >= 0 && was != index) {
        // The copy carries the name and connection state along; removing the old entry keeps the
        // id from standing twice.
        player = m_players.at(was);
        m_players.removeAt(was);
    }
    // Ids may come out of order: index 2 on an empty list first adds three blank entries, 0 to 2.
    while (m_players.size() <= index)
        m_players.append(TPlayer{});
    // An entry that already has this id keeps its name; another player's entry is replaced whole.
    if (m_players.at(index).Id != id) {
        player.Id = id;
        m_players[index] = player;
    }
}

void TPlayers::SetName(int index, const QByteArray &name)
{
    if (index < 0 || index >= m_players.size())
        return;
    m_players[index].Name = UnescapeValue(name);
    m_players[index].Text = QString::fromUtf8(QByteArray::fromPercentEncoding(name));
}

void TPlayers::SetNameOf(const QByteArray &id, const QByteArray &name)
{
    // An unknown id gives -1, which SetName ignores.
    SetName(IndexOf(id), name);
}

bool TPlayers::SetConnected(const QByteArray &id, bool connected)
{
    const int index = IndexOf(id);
    if (index < 0)
        return false;
    m_players[index].Connected = connected;
    return true;
}

bool TPlayers::Forget(const QByteArray &id)
{
    const int index = IndexOf(id);
    if (index < 0)
        return false;
    m_players.removeAt(index);
    return true;
}

bool NamesPlayer(const QByteArray &written, const QByteArray &playerId, const QString &playerName)
{
    const QByteArray value = written.trimmed();
    if (value.isEmpty())
        return false;
    const QByteArray id = QByteArray::fromPercentEncoding(playerId);
    // Both sides are decoded, so 02:00 matches 02%3A00.
    if (!id.isEmpty() && QByteArray::fromPercentEncoding(value) == id)
        return true;
    const QString name = playerName.trimmed();
    return !name.isEmpty()
            && QString::fromUtf8(value).trimmed().compare(name, Qt::CaseInsensitive) == 0;
}

const TPlayer *TPlayers::NamedBy(const QByteArray &written) const
{
    if (written.isEmpty())
        return nullptr;
    for (const TPlayer &player : m_players) {
        if (NamesPlayer(written, player.Id, player.Text))
            return &player;
    }
    return nullptr;
}
