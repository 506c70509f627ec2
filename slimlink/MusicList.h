#pragma once

#include <memory>
#include <vector>

#include <QByteArray>

// A catalogue item: the id exactly as the server wrote it (still escaped, sent
// back unchanged in later commands) and the decoded display name.
struct TMusicItem
{
    QByteArray Id;
    QByteArray Name;
    // The first letter of the name as the server sorts it (its "textkey":
    // "The Beatles" under B), decoded; empty when the server gave none.
    QByteArray TextKey;
};

// Every item of every catalogue list is a track; only song pages fill the
// three added fields.
struct TTrack : TMusicItem
{
    QByteArray Duration;
    QByteArray Artist;
    QByteArray Album;
};

// An ordered list that owns its tracks.
class TMusicListType
{
public:
    void Add(TTrack track) { m_items.push_back(std::move(track)); }
    int Count() const { return int(m_items.size()); }
    void Clear() { m_items.clear(); }
    bool Contains(qint64 index) const { return index >= 0 && index < qint64(m_items.size()); }
    // Throws std::out_of_range for an index outside the list.
    const TTrack &Item(qint64 index) const { return m_items.at(size_t(index)); }

private:
    std::vector<TTrack> m_items;
};
