/*
 * Fans display operations out to a set of followers. A setter first runs the base version, which
 * stores the value in the group itself, and then calls the same operation on each member; a member
 * that is itself a group passes it on in turn. The Send operations store nothing and go straight
 * to the members. The group's stored copy is what AddMember hands to a display that joins later.
 */
#include "panel/DisplayGroup.h"

void TDisplayGroup::AddMember(TDisplayState *member, TJoin join)
{
    // A second join is ignored even with another TJoin: listed twice, a member would run each
    // operation twice and send its lines twice.
    if (!member || m_members.contains(member))
        return;
    // The call is virtual, so a joining group also hands the copied track down to its own members.
    member->CopyTrackFrom(*this);
    if (join == TJoin::Everything)
        member->CopyScreenFrom(*this);
    m_members.append(member);
}

void TDisplayGroup::RemoveMember(TDisplayState *member)
{
    // The member keeps the values it last had. The group holds bare pointers and deletes none, so
    // a member has to be removed before it is destroyed.
    m_members.removeAll(member);
}

template <typename Op>
void TDisplayGroup::ForEachMember(Op op)
{
    // An operation can reach a callback that changes m_members, so the loop walks a copy of the
    // list.
    const QList<TDisplayState *> members = m_members;
    for (TDisplayState *member : members) {
        // Only the pointer is compared, so a member already removed is not touched. With A, B and
        // C listed, if A's operation removes B, C is next.
        if (m_members.contains(member))
            op(*member);
    }
}

void TDisplayGroup::SetTitle(const QByteArray &text)
{
    // Stored before the members are told: a display that joins during the loop misses this
    // operation but copies the new title.
    TDisplayState::SetTitle(text);
    ForEachMember([&](TDisplayState &m) {
        m.SetTitle(text);
    });
}

void TDisplayGroup::SetArtist(const QByteArray &text)
{
    TDisplayState::SetArtist(text);
    ForEachMember([&](TDisplayState &m) {
        m.SetArtist(text);
    });
}

void TDisplayGroup::SetAlbum(const QByteArray &text)
{
    TDisplayState::SetAlbum(text);
    ForEachMember([&](TDisplayState &m) {
        m.SetAlbum(text);
    });
}

void TDisplayGroup::SendTrackText()
{
    ForEachMember([](TDisplayState &m) {
        m.SendTrackText();
    });
}

void TDisplayGroup::SetRepeat(qint32 mode)
{
    TDisplayState::SetRepeat(mode);
    ForEachMember([&](TDisplayState &m) {
        m.SetRepeat(mode);
    });
}

void TDisplayGroup::SetShuffle(qint32 mode)
{
    TDisplayState::SetShuffle(mode);
    ForEachMember([&](TDisplayState &m) {
        m.SetShuffle(mode);
    });
}

void TDisplayGroup::SendMode()
{
    ForEachMember([](TDisplayState &m) {
        m.SendMode();
    });
}

void TDisplayGroup::SetPlayState(qint32 state)
{
    TDisplayState::SetPlayState(state);
    ForEachMember([&](TDisplayState &m) {
        m.SetPlayState(state);
    });
}

void TDisplayGroup::SetElapsed(qint32 ms)
{
    TDisplayState::SetElapsed(ms);
    ForEachMember([&](TDisplayState &m) {
        m.SetElapsed(ms);
    });
}

void TDisplayGroup::SetDuration(qint32 ms)
{
    TDisplayState::SetDuration(ms);
    ForEachMember([&](TDisplayState &m) {
        m.SetDuration(ms);
    });
}

void TDisplayGroup::SendTrackInfo()
{
    ForEachMember([](TDisplayState &m) {
        m.SendTrackInfo();
    });
}

void TDisplayGroup::SetVolume(qint32 level)
{
    TDisplayState::SetVolume(level);
    ForEachMember([&](TDisplayState &m) {
        m.SetVolume(level);
    });
}

void TDisplayGroup::SetArt(const QByteArray &picture)
{
    TDisplayState::SetArt(picture);
    ForEachMember([&](TDisplayState &m) {
        m.SetArt(picture);
    });
}

void TDisplayGroup::ForgetTrack()
{
    TDisplayState::ForgetTrack();
    ForEachMember([](TDisplayState &m) {
        m.ForgetTrack();
    });
}

void TDisplayGroup::CopyTrackFrom(const TDisplayState &other)
{
    TDisplayState::CopyTrackFrom(other);
    ForEachMember([&](TDisplayState &m) {
        // Members copy from other too, and no line is sent at either level.
        m.CopyTrackFrom(other);
    });
}

void TDisplayGroup::SetListTitle(const QByteArray &text)
{
    TDisplayState::SetListTitle(text);
    ForEachMember([&](TDisplayState &m) {
        m.SetListTitle(text);
    });
}

void TDisplayGroup::SetButtonState(qint32 mask)
{
    TDisplayState::SetButtonState(mask);
    ForEachMember([&](TDisplayState &m) {
        m.SetButtonState(mask);
    });
}

void TDisplayGroup::SetList(const QList<QByteArray> &items)
{
    TDisplayState::SetList(items);
    ForEachMember([&](TDisplayState &m) {
        m.SetList(items);
    });
}

void TDisplayGroup::SetHighlightLine(qint32 line)
{
    TDisplayState::SetHighlightLine(line);
    ForEachMember([&](TDisplayState &m) {
        m.SetHighlightLine(line);
    });
}

void TDisplayGroup::CopyScreenFrom(const TDisplayState &other)
{
    TDisplayState::CopyScreenFrom(other);
    ForEachMember([&](TDisplayState &m) {
        m.CopyScreenFrom(other);
    });
}
