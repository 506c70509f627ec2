/*
 * Keeps which player each panel address is bound to, in memory and in a text file of "address =
 * player" lines that people may also edit. Load() fills the map from the file, PlayerFor() answers
 * from the map alone, and Bind() changes the map first and then rewrites the file. Both readers go
 * through SplitLines() and ParseLine(), so they agree on what counts as a binding. ReadAddress()
 * brings addresses to one form before they serve as keys, whether they come from the file or from
 * a caller.
 */
#include "bridge/Bindings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include "slimlink/Players.h"

using namespace Qt::StringLiterals;

namespace {

const QByteArray Utf8Bom = "\xEF\xBB\xBF"_ba;

// A file's text as lines without their "\n" (a "\r" before it stays with the
// line), and the byte-order mark some editors put in front.
struct TFileText
{
    // Held apart from the first line, where it would hide a leading "#" or spoil the address;
    // JoinLines() puts it back.
    QByteArray Bom;
    QList<QByteArray> Lines;
};

TFileText SplitLines(QByteArray text)
{
    TFileText file;
    if (text.startsWith(Utf8Bom)) {
        file.Bom = Utf8Bom;
        text.remove(0, Utf8Bom.size());
    }
    // Splitting empty text would give one empty line, and a new file would then start with a blank
    // line.
    if (text.isEmpty())
        return file;
    file.Lines = text.split('\n');
    // "a\nb\n" splits into "a", "b" and an empty piece that is no line. Only that one piece goes,
    // so blank lines at the end of the file survive a rewrite.
    if (text.endsWith('\n'))
        file.Lines.removeLast();
    return file;
}

QByteArray JoinLines(const TFileText &file)
{
    QByteArray text = file.Bom;
    for (const QByteArray &line : file.Lines)
        text += line + '\n';
    return text;
}

// UTF-8 without control characters (a tab is a blank).
bool IsText(const QByteArray &bytes)
{
    for (const char c : bytes) {
        const auto b = uchar(c);
        if ((b < 0x20 && b != '\t') || b == 0x7f)
            return false;
    }
    // Stateless makes a sequence cut off at the end an error at once, instead of being held back
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder does its work only on this conversion to QString, so it has to come before
    // hasError().
    const QString text = decoder(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

// An IPv4 address in dotted decimal (four numbers from 0 to 255, no leading
// zeros: "010" would read as octal elsewhere), or an IPv6 address. Shorter
// IPv4 forms such as "192.168.1" are refused: they would name a different
// panel than the one a person means.
bool ReadAddress(const QByteArray &text, QHostAddress *address)
{
    if (text.contains(':')) {
        if (!address->setAddress(QString::fromLatin1(text))
                || address->protocol() != QAbstractSocket::IPv6Protocol)
            return false;
        bool mapped = false;
        const quint32 ipv4 = address->toIPv4Address(&mapped);
        if (mapped)
            address->setAddress(ipv4);
        else
            address->setScopeId(QString());
        return true;
    }
    const QList<QByteArray> parts = text.split('.');
    if (parts.size() != 4)
        return false;
    quint32 ipv4 = 0;
    for (const QByteArray &part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith('0')))
            return false;
        uint value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + uint(c - '0');
        }
        if (value > 255)
            return false;
        ipv4 = ipv4 << 8 | value;
    }
    address->setAddress(ipv4);
    return true;
}

// Some of a line's text for a problem line: quoted, and cut when long.
QString Quoted(const QByteArray &bytes)
{
    constexpr qsizetype MaxShown = 60;
    QString text = QString::fromUtf8(bytes);
    if (text.size() > MaxShown)
        text = text.left(MaxShown) + u"..."_s;
    return u'"' + text + u'"';
}

struct TLine
{
    enum TKind { Comment, Binding, Bad };
    TKind Kind = Comment;
    QHostAddress Address;
    QByteArray Player;
    QString Problem; // why a bad line is bad
};

// Blank lines and comments are sorted out first, so neither their length nor their bytes are ever
// reported as a problem. Problem is filled only for a bad line, and Address and Player count only
// for a binding.
TLine ParseLine(QByteArray line)
{
    TLine parsed;
    if (line.endsWith('\r'))
        line.chop(1);
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('#') || trimmed.startsWith(';'))
        return parsed;
    // Bad until proven otherwise: each return below reports a problem unless the last branch is
    // reached.
    parsed.Kind = TLine::Bad;
    if (line.size() > TBindings::MaxLineBytes) {
        parsed.Problem = u"the line is longer than %1 bytes"_s.arg(TBindings::MaxLineBytes);
        return parsed;
    }
    if (!IsText(line)) {
        parsed.Problem = u"the line is not text (control characters or invalid UTF-8)"_s;
        return parsed;
    }
    const qsizetype eq = trimmed.indexOf('=');
    if (eq < 0) {
        parsed.Problem = u"no \"=\" between a panel address and a player"_s;
        return parsed;
    }
    const QByteArray address = trimmed.left(eq).trimmed();
    parsed.Player = trimmed.mid(eq + 1).trimmed();
    if (address.isEmpty())
        parsed.Problem = u"no panel address before \"=\""_s;
    else if (!ReadAddress(address, &parsed.Address))
        parsed.Problem = Quoted(address) + u" is not an IPv4 or IPv6 address"_s;
    else if (parsed.Player.isEmpty())
        parsed.Problem = u"no player after \"=\""_s;
    else
        parsed.Kind = TLine::Binding;
    return parsed;
}

enum class TReadResult { Missing, Read, Failed };

TReadResult ReadFile(const QString &path, QByteArray *text, QString *problem)
{
    const QFileInfo info(path);
    if (!info.exists())
        return TReadResult::Missing;
    if (info.isDir()) {
        *problem = path + u": is a folder, not a bindings file"_s;
        return TReadResult::Failed;
    }
    // A device or a pipe could feed the reader for ever.
    if (!info.isFile()) {
        *problem = path + u": is not a regular file"_s;
        return TReadResult::Failed;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = path + u": cannot be read: "_s + file.errorString();
        return TReadResult::Failed;
    }
    *text = file.readAll();
    // readAll() returns whatever it got before an error, so only this check tells a partly read
    // file from a whole one. Bind() would otherwise write the shortened text back.
    if (file.error() != QFileDevice::NoError) {
        *problem = path + u": cannot be read: "_s + file.errorString();
        return TReadResult::Failed;
    }
    return TReadResult::Read;
}

// The id as it goes into the file: unescaped where that is plain text on one
// line, else in escaped form (the matcher takes both). Empty when the line
// would be too long.
QByteArray WrittenId(const QByteArray &playerId, qsizetype room)
{
    // "aa%3Abb" is written as "aa:bb". An id holding "%0A" stays escaped, since a real line break
    // would split the binding, and so does one with blanks at its ends, which ParseLine() would
    // trim away.
    const QByteArray plain = QByteArray::fromPercentEncoding(playerId);
    QByteArray written = plain;
    if (!IsText(plain) || plain.trimmed() != plain)
        written = plain.toPercentEncoding();
    if (written.isEmpty() || written.size() > room)
        return {};
    return written;
}

// The name comment above a binding made on a panel; empty without a name.
QByteArray NameComment(const QString &playerName)
{
    QString name = playerName;
    for (QChar &c : name) {
        // A line break in the name would otherwise end the comment early and leave the rest as a
        // line of its own.
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    name = name.trimmed();
    if (name.isEmpty())
        return {};
    QByteArray comment = TBindings::NameCommentPrefix + name.toUtf8();
    // Shortening the QString and encoding it again, rather than cutting bytes, keeps the comment
    // valid UTF-8.
    while (comment.size() > TBindings::MaxLineBytes) {
        name.chop(1);
        comment = TBindings::NameCommentPrefix + name.toUtf8();
    }
    return comment;
}

} // namespace

TBindings::TBindings(const QString &path)
    : m_path(path)
{
}

// Returns one text for each problem, and lines without a fault still count when others are bad. A
// missing file is no problem, just no bindings.
QStringList TBindings::Load()
{
    if (m_path.isEmpty())
        return {};
    // Cleared before reading, so a missing or unreadable file leaves no bindings from an earlier
    // load. Without a path the map is left alone, as it is then the only place bindings are kept.
    m_players.clear();
    QByteArray text;
    QString problem;
    switch (ReadFile(m_path, &text, &problem)) {
    case TReadResult::Missing:
        return {};
    case TReadResult::Failed:
        return { problem };
    case TReadResult::Read:
        break;
    }
    const TFileText file = SplitLines(text);
    QStringList problems;
    QHash<QHostAddress, qsizetype> boundOn;
    for (qsizetype i = 0; i < file.Lines.size(); ++i) {
        const TLine line = ParseLine(file.Lines.at(i));
        const QString where = m_path + u':' + QString::number(i + 1) + u": "_s;
        if (line.Kind == TLine::Bad) {
            problems.append(where + line.Problem + u"; the line is ignored"_s);
        } else if (line.Kind == TLine::Binding) {
            const auto earlier = boundOn.constFind(line.Address);
            if (earlier != boundOn.constEnd())
                problems.append(where + line.Address.toString() + u" is bound on line "_s
                        + QString::number(*earlier) + u" too; this line counts"_s);
            boundOn.insert(line.Address, i + 1);
            m_players.insert(line.Address, line.Player);
        }
    }
    return problems;
}

// Empty both for an unbound panel and for text that is not an address.
QByteArray TBindings::PlayerFor(const QByteArray &panelAddress) const
{
    QHostAddress address;
    if (!ReadAddress(panelAddress.trimmed(), &address))
        return {};
    return m_players.value(address);
}

// Returns an empty string on success, else the problem as text. A bad address or id changes
// nothing; a failure with the file comes after the map was set, so the binding still works while
// the program runs.
QString TBindings::Bind(
        const QByteArray &panelAddress, const QByteArray &playerId, const QString &playerName)
{
    QHostAddress address;
    if (!ReadAddress(panelAddress.trimmed(), &address))
        return u"cannot bind the panel at "_s + Quoted(panelAddress)
                + u": not an IPv4 or IPv6 address"_s;
    const QByteArray addressText = address.toString().toLatin1();
    const QByteArray separator = " = "_ba;
    const QByteArray id = WrittenId(playerId, MaxLineBytes - addressText.size() - separator.size());
    if (id.isEmpty())
        return u"cannot bind the panel at "_s + QString::fromLatin1(addressText)
                + u": the player id is empty or too long"_s;
    m_players.insert(address, id);
    if (m_path.isEmpty())
        return {};

    // The file as it is now, not as it was loaded: a person may have edited it
    // since, and those edits must not be lost.
    const QString heldOnly = u"; the binding holds until Morvane stops"_s;
    QByteArray text;
    QString problem;
    // Only a failed read stops here. A missing file goes on with empty text and is created below.
    if (ReadFile(m_path, &text, &problem) == TReadResult::Failed)
        return problem + heldOnly;
    TFileText file = SplitLines(text);
    // The search runs to the end without stopping at a match, because the last line for an address
    // is the one Load() uses. Changing an earlier one would have no effect after a restart.
    qsizetype found = -1;
    QByteArray foundPlayer;
    for (qsizetype i = 0; i < file.Lines.size(); ++i) {
        const TLine line = ParseLine(file.Lines.at(i));
        if (line.Kind == TLine::Binding && line.Address == address) {
            found = i;
            foundPlayer = line.Player;
        }
    }
    // The line in force already names this player, so the file stays untouched and the map takes
    // the player as the file spells it, as Load() would.
    if (found >= 0 && NamesPlayer(foundPlayer, playerId, playerName)) {
        m_players.insert(address, foundPlayer);
        return {};
    }

    // Keep the file's line ends: an editor on another system may have written it.
    const QByteArray eol =
            !file.Lines.isEmpty() && file.Lines.first().endsWith('\r') ? "\r"_ba : QByteArray();
    const QByteArray binding = addressText + separator + id + eol;
    QByteArray comment = NameComment(playerName);
    if (!comment.isEmpty())
        comment += eol;
    if (found >= 0) {
        file.Lines[found] = binding;
        // A name comment directly above belongs to the old player, so it is replaced, or removed
        // when the new player has no name. Other comments stay.
        const qsizetype above = found - 1;
        if (above >= 0 && file.Lines.at(above).startsWith(NameCommentPrefix)) {
            if (comment.isEmpty())
                file.Lines.removeAt(above);
            else
                file.Lines[above] = comment;
        } else if (!comment.isEmpty()) {
            // Inserting at the binding's own index pushes the binding down one line, which puts
            // the comment right above it.
            file.Lines.insert(found, comment);
        }
    } else {
        if (!comment.isEmpty())
            file.Lines.append(comment);
        file.Lines.append(binding);
    }

    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return m_path + u": cannot make the folder "_s + folder + heldOnly;
    // The text goes to a temporary file that replaces the real one only in commit(), so a failed
    // write leaves the old bindings intact. An error in write() also makes commit() fail, which is
    // why its result is not checked.
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        return m_path + u": cannot be written: "_s + out.errorString() + heldOnly;
    out.write(JoinLines(file));
    if (!out.commit())
        return m_path + u": cannot be written: "_s + out.errorString() + heldOnly;
    return {};
}

// An unset variable reads as empty, which is not absolute, so HOME is tried next: "/srv/bridge"
// gives "/srv/bridge/.config/morvane/morvane.conf". The result is empty when neither is absolute,
// and a TBindings with an empty path works in memory only.
QString TBindings::DefaultPath(const QProcessEnvironment &env)
{
    // Relative folders in these variables are to be ignored.
    QString folder = env.value(u"XDG_CONFIG_HOME"_s);
    if (!QDir::isAbsolutePath(folder)) {
        const QString home = env.value(u"HOME"_s);
        if (!QDir::isAbsolutePath(home))
            return {};
        folder = home + u"/.config"_s;
    }
    return QDir::cleanPath(folder + u"/morvane/morvane.conf"_s);
}
