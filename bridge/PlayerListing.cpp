/*
 * Keeps the list of players current from the server's lines and picks one to follow. A listing is
 * a chain: the count reply sizes the list and sends the id queries, then any name queries, whose
 * answers end in ListedAt and NameHeard. While m_choosing is set a listing may emit Chosen, and
 * m_pinnedFound keeps a pinned player from being picked twice. The chain relies on answers coming
 * in the order asked, since the last index marks its end. Notices change single entries or start
 * the chain again without a choice.
 */
#include "bridge/PlayerListing.h"

#include <QString>

#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

TPlayerListing::TPlayerListing(const QByteArray &pinned, QObject *parent)
    : QObject(parent)
    , m_pinned(pinned)
{
}

const TPlayer *TPlayerListing::NamedBy(const QByteArray &written) const
{
    return m_players.NamedBy(written);
}

void TPlayerListing::Start()
{
    m_choosing = true;
    m_pinnedFound = false;
    emit Query("player count ?"_ba);
}

void TPlayerListing::HandleReply(QByteArray &rest, QByteArray &token)
{
    token = NextToken(rest);
    if (token == "count") {
        const qint32 n = ReadInt(rest);
        if (n > MaxPlayers)
            emit Logged("The server reports "_ba + QByteArray::number(n)
                    + " players: asking for the first 256"_ba);
        // Clamped, so a count of 300 lists indexes 0 to 255 and a negative one lists nothing.
        // NameHeard compares with this value to know the last answer.
        m_listedCount = qBound(0, n, MaxPlayers);
        m_players.SetCount(m_listedCount);
        for (qint32 i = 0; i < m_listedCount; ++i)
            emit Query("player id "_ba + QByteArray::number(i) + " ?"_ba);
        // With more than one player, their names: the panels offer them.
        m_namesAsked = m_listedCount > 1 || (m_listedCount == 1 && !m_pinned.isEmpty());
        if (m_namesAsked) {
            for (qint32 i = 0; i < m_listedCount; ++i)
                emit Query("player name "_ba + QByteArray::number(i) + " ?"_ba);
        }
    } else if (token == "id") {
        const QByteArray index = NextToken(rest);
        const QByteArray id = index.isEmpty() ? QByteArray() : rest;
        if (!id.isEmpty()) {
            qint32 i = -1;
            TryReadInt(index, &i);
            ListedAt(i, id);
        }
    } else if (token == "name") {
        // "player name <index or id> <name>"
        const QByteArray which = NextToken(rest);
        if (which.isEmpty())
            return;
        // A query by id, as HandleNotice sends for a player without a name, is answered with the
        // id, which is turned into an index here. NameHeard drops an index outside the list.
        qint32 index = -1;
        if (!TryReadInt(which, &index))
            index = m_players.IndexOf(which);
        NameHeard(index, rest);
    }
}

void TPlayerListing::ListedAt(qint32 index, const QByteArray &id)
{
    m_players.SetId(index, id);
    emit Listed(id);
    if (!m_choosing) {
        // A later listing: the player is known, or comes into the list.
        emit Changed();
        return;
    }
    if (m_pinned.isEmpty()) {
        // Each reply selects its player: the last one listed stays chosen.
        emit Chosen(id);
        return;
    }
    // A pin given as a name can match only once the list holds that name, so NameHeard tests
    // again.
    if (!m_pinnedFound && IsPinned(id)) {
        m_pinnedFound = true;
        emit Chosen(id);
    }
    // With a single player and no name asked, the listing ends here.
    if (index == m_listedCount - 1 && m_listedCount == 1 && !m_pinnedFound)
        ChoosePinned();
}

void TPlayerListing::NameHeard(qint32 index, const QByteArray &name)
{
    if (index < 0 || index >= m_players.Count())
        return;
    // Copied before SetName, so that the same name heard again in a later listing adds no log
    // line.
    const QString before = m_players.At(index).Text;
    m_players.SetName(index, name);
    const TPlayer &player = m_players.At(index);
    if (player.Text != before) {
        // One log line, whatever the name holds.
        QString shown = player.Text.left(100);
        for (QChar &c : shown) {
            if (c.category() == QChar::Other_Control)
                c = u'?';
        }
        // The dots depend on the full text: 120 characters show the first 100 and "...", exactly
        // 100 show no dots.
        emit Logged("Player "_ba + QByteArray::fromPercentEncoding(player.Id) + " is named "_ba
                + shown.toUtf8() + (player.Text.size() > 100 ? "..."_ba : QByteArray()));
    }
    // This has to precede the end-of-listing test below: when the last player is the pinned one,
    // m_pinnedFound must be set before the fallback is considered.
    if (m_choosing && !m_pinned.isEmpty() && !m_pinnedFound && IsPinned(player.Id)) {
        m_pinnedFound = true;
        emit Chosen(player.Id);
    }
    if (index == m_listedCount - 1 && m_choosing) {
        // The listing is complete.
        if (!m_pinned.isEmpty() && !m_pinnedFound)
            ChoosePinned();
        m_choosing = false;
    }
    if (!player.Connected)
        emit Off(player.Id, m_players.ShownName(player.Id));
    emit Changed();
}

bool TPlayerListing::IsPinned(const QByteArray &id) const
{
    const TPlayer *player = m_players.Find(id);
    return NamesPlayer(m_pinned, id, player ? player->Text : QString());
}

void TPlayerListing::ChoosePinned()
{
    // The pinned player is not among those listed: as without the option, the
    // last one listed.
    emit Logged("The player "_ba + m_pinned
            + " is not among the server's players: following the last one listed"_ba);
    // With an empty list nothing is chosen, only logged.
    if (m_players.Count() > 0)
        emit Chosen(m_players.At(m_players.Count() - 1).Id);
}

void TPlayerListing::HandleNotice(const QByteArray &playerId, const QByteArray &rest)
{
    QByteArray words = rest;
    const QByteArray what = NextToken(words);
    if (what == "prefset" && words.startsWith("server playername ")) {
        // 18 is the length of "server playername " with its closing space, so the rest is the name
        // alone.
        m_players.SetNameOf(playerId, words.mid(18));
        emit Changed();
        return;
    }
    if (what != "client" || words.contains(' '))
        return;
    const bool known = m_players.Find(playerId) != nullptr;
    if (words == "new") {
        // A player came: list them all again, without choosing.
        emit Logged("Player "_ba + QByteArray::fromPercentEncoding(playerId) + " came"_ba);
        m_choosing = false;
        emit Query("player count ?"_ba);
        return;
    }
    if (!known) {
        if (words == "disconnect" || words == "reconnect" || words == "forget")
            emit Logged("A notice about player "_ba + QByteArray::fromPercentEncoding(playerId)
                    + ", which the server has not listed: "_ba + words);
        return;
    }
    // Taken before the branches change the list: after Forget the entry is gone, but the log line
    // still needs the name.
    const QByteArray name = m_players.ShownName(playerId);
    if (words == "disconnect") {
        m_players.SetConnected(playerId, false);
        emit Logged("Player "_ba + name + " is off"_ba);
        emit Off(playerId, name);
        // The answer comes back through NameHeard, which emits Off again, now with the name, if
        // the player still counts as not connected.
        if (m_players.Find(playerId)->Name.isEmpty())
            emit Query("player name "_ba + playerId + " ?"_ba);
    } else if (words == "reconnect") {
        m_players.SetConnected(playerId, true);
        emit Logged("Player "_ba + name + " is back"_ba);
        emit Back(playerId);
    } else if (words == "forget") {
        m_players.Forget(playerId);
        emit Logged("Player "_ba + name + " was forgotten"_ba);
        emit Forgotten(playerId);
        emit Changed();
    }
}
