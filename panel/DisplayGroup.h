#pragma once

#include <QList>

#include "panel/DisplayState.h"

// A display that others follow: what it is told it keeps, as any display does,
// and passes on to each of its members, which send their lines to their
// panels. The panels of a room are the members of the room's group; the rooms
// that show a player are the members of that player's group. A group sends no
// line of its own.
class TDisplayGroup : public TDisplayState
{
public:
    // What a member takes over from the group when it joins: what plays only
    // (a room joining a player), or the screen too (a panel joining a room).
    enum class TJoin { Track, Everything };

    TDisplayGroup() = default;
    TDisplayGroup(const TDisplayGroup &) = delete;
    TDisplayGroup &operator=(const TDisplayGroup &) = delete;

    // The member takes over what the group holds, without a line sent, and
    // from then on follows it. A member belongs to one group at a time.
    void AddMember(TDisplayState *member, TJoin join);
    void RemoveMember(TDisplayState *member);
    const QList<TDisplayState *> &Members() const { return m_members; }

    void SetTitle(const QByteArray &text) override;
    void SetArtist(const QByteArray &text) override;
    void SetAlbum(const QByteArray &text) override;
    void SendTrackText() override;
    void SetRepeat(qint32 mode) override;
    void SetShuffle(qint32 mode) override;
    void SendMode() override;
    void SetPlayState(qint32 state) override;
    void SetElapsed(qint32 ms) override;
    void SetDuration(qint32 ms) override;
    void SendTrackInfo() override;
    void SetVolume(qint32 level) override;
    void SetArt(const QByteArray &picture) override;
    void ForgetTrack() override;
    void CopyTrackFrom(const TDisplayState &other) override;
    void SetListTitle(const QByteArray &text) override;
    void SetButtonState(qint32 mask) override;
    void SetList(const QList<QByteArray> &items) override;
    void SetHighlightLine(qint32 line) override;
    void CopyScreenFrom(const TDisplayState &other) override;

private:
    // Runs op on every member; a member that leaves while it runs is passed over.
    template <typename Op>
    void ForEachMember(Op op);

    QList<TDisplayState *> m_members;
};
