#include "bridge/Letters.h"

#include <QChar>

using namespace Qt::StringLiterals;

namespace {

// The letter an entry is filed under: its text key, or else the first
// character of its name in upper case (both in the panels' code page).
QByteArray LetterOf(const TTrack &item)
{
    if (!item.TextKey.isEmpty())
        return item.TextKey;
    if (item.Name.isEmpty())
        return "?"_ba;
    const QChar first = QChar::fromLatin1(item.Name.at(0)).toUpper();
    return QByteArray(1, first.unicode() <= 0xFF ? char(first.unicode()) : item.Name.at(0));
}

} // namespace

QList<TLetter> LettersOf(const TMusicListType &list)
{
    QList<TLetter> letters;
    for (int i = 0; i < list.Count(); ++i) {
        const QByteArray letter = LetterOf(list.Item(i));
        auto found = std::find_if(letters.begin(), letters.end(), [&letter](const TLetter &l) {
            return l.Letter == letter;
        });
        if (found == letters.end()) {
            letters.append({ letter, {} });
            found = letters.end() - 1;
        }
        found->Indices.append(i);
    }
    return letters;
}

QByteArray LetterEntry(const TLetter &letter)
{
    return letter.Letter + " ("_ba + QByteArray::number(letter.Indices.size()) + ')';
}
