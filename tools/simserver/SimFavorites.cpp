/*
 * Keeps a tree of favourites addressed by index paths. Indexes turns a path into numbers, LevelOf
 * follows all but the last through the folders, and Find, Add and Remove then use the last one in
 * the list reached. PathOf goes the other way, from a url to a path. Find returns a pointer into
 * the tree, so it must not be kept across a later Add or Remove.
 */
#include "SimFavorites.h"

namespace {

// Takes lower-case digits alone, which is how NewPrefix writes them. "12345678" is refused because
// it could be an index.
bool IsPrefix(const QByteArray &part)
{
    if (part.size() != 8)
        return false;
    bool letter = false;
    for (const char c : part) {
        const bool digit = c >= '0' && c <= '9';
        const bool hex = c >= 'a' && c <= 'f';
        if (!digit && !hex)
            return false;
        letter = letter || hex;
    }
    return letter;
}

// The list that holds the favourite at indexes (all but the last index lead
// through folders), or nullptr.
template <typename List>
List *LevelOf(List *top, const QList<int> &indexes)
{
    List *level = top;
    for (qsizetype i = 0; i + 1 < indexes.size(); ++i) {
        const int index = indexes[i];
        if (index < 0 || index >= level->size() || !(*level)[index].Folder)
            return nullptr;
        level = &(*level)[index].Items;
    }
    return level;
}

QByteArray Search(const QList<TSimFavorite> &level, const QByteArray &url, const QByteArray &base)
{
    for (qsizetype i = 0; i < level.size(); ++i) {
        // The base is empty at the top level alone, so the third entry there is "2" and its first
        // item "2.0".
        const QByteArray path =
                (base.isEmpty() ? QByteArray() : base + '.') + QByteArray::number(i);
        if (!level[i].Folder && level[i].Url == url)
            return path;
        if (level[i].Folder) {
            const QByteArray found = Search(level[i].Items, url, path);
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

} // namespace

QList<int> TSimFavorites::Indexes(const QByteArray &path, bool *ok)
{
    QList<QByteArray> parts = path.split('.');
    // The prefix is dropped when a path follows it: "2923ec6c.2.0" gives 2 and 0. A prefix on its
    // own stays and fails as a number below.
    if (parts.size() > 1 && IsPrefix(parts.first()))
        parts.removeFirst();
    QList<int> indexes;
    *ok = !path.isEmpty();
    for (const QByteArray &part : parts) {
        // An empty part, as in "1..2" or an empty path, is no number either. So whenever *ok is
        // true there is at least one index, and callers may use last().
        bool number = false;
        const int index = part.toInt(&number);
        if (!number || index < 0) {
            *ok = false;
            return {};
        }
        indexes.append(index);
    }
    return indexes;
}

const TSimFavorite *TSimFavorites::Find(const QByteArray &path) const
{
    bool ok = false;
    const QList<int> indexes = Indexes(path, &ok);
    if (!ok)
        return nullptr;
    const QList<TSimFavorite> *level = LevelOf(&Top, indexes);
    if (!level || indexes.last() >= level->size())
        return nullptr;
    return &(*level)[indexes.last()];
}

bool TSimFavorites::Add(const QByteArray &path, const TSimFavorite &entry)
{
    if (path.isEmpty()) {
        Top.append(entry);
        return true;
    }
    bool ok = false;
    const QList<int> indexes = Indexes(path, &ok);
    if (!ok)
        return false;
    QList<TSimFavorite> *level = LevelOf(&Top, indexes);
    // An index equal to the size is allowed here, unlike in Find and Remove: in a list of three,
    // "3" appends and "4" fails. Inserting earlier moves the later entries up by one, which
    // changes their paths.
    if (!level || indexes.last() > level->size())
        return false;
    level->insert(indexes.last(), entry);
    return true;
}

bool TSimFavorites::Remove(const QByteArray &path)
{
    bool ok = false;
    const QList<int> indexes = Indexes(path, &ok);
    if (!ok)
        return false;
    QList<TSimFavorite> *level = LevelOf(&Top, indexes);
    if (!level || indexes.last() >= level->size())
        return false;
    level->removeAt(indexes.last());
    return true;
}

QByteArray TSimFavorites::PathOf(const QByteArray &url) const
{
    return Search(Top, url, QByteArray());
}

QByteArray TSimFavorites::NewPrefix()
{
    for (;;) {
        // The state starts from a fixed value, so the prefixes come in the same order in every
        // run. A value without a letter is skipped and the next one tried.
        m_next = m_next * 1664525u + 1013904223u;
        const QByteArray prefix = QByteArray::number(m_next, 16).rightJustified(8, '0');
        if (IsPrefix(prefix))
            return prefix;
    }
}
