#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Which player each wall panel controls, kept in a small UTF-8 file so that a
// panel gets its player back when it connects again, also after a restart.
// One binding per line, "panel address = player": the address is an IPv4
// address in dotted decimal or an IPv6 address, the player a name ("Living
// Room") or an id (02:00:00:00:00:01, or as the server escapes it,
// 02%3A00%3A00%3A00%3A00%3A01). Blanks around "=" are optional; blank lines and
// lines starting with "#" or ";" are comments. When an address has several
// lines, the last one counts.
//
// A person may edit the file by hand; a choice made on a panel rewrites only
// that panel's line (and the "# player: " comment this class wrote above it),
// every other line is written back as it was.
class TBindings
{
public:
    static constexpr qsizetype MaxLineBytes = 1000;
    // The comment written above a binding made on a panel: the player's name.
    static constexpr char NameCommentPrefix[] = "# player: ";

    // path: the file; empty keeps the bindings in memory only.
    explicit TBindings(const QString &path);

    const QString &Path() const { return m_path; }

    // Reads the file; what it binds replaces what was known before. A missing
    // file binds nothing; without a path, nothing changes. Returns one line per
    // problem ("<file>:<line>: ..." or "<file>: ..."), for the caller to log; no
    // problem stops the others: every good line still counts.
    QStringList Load();

    // The player written for the panel at that address, as written (trimmed);
    // empty when none. An IPv4-mapped IPv6 address ("::ffff:192.168.1.5") is
    // the IPv4 address; an IPv6 scope ("%eth0") does not count.
    QByteArray PlayerFor(const QByteArray &panelAddress) const;

    // Records a panel's choice and writes the file at once (atomically; the
    // folder is made when missing). The id is written unescaped, with the name
    // as a comment above it. When the file's line for that panel already names
    // the player, the file is left alone. Returns the problem when the file
    // cannot be read or written (the binding then holds in memory only), or
    // when the address or id cannot be written down (nothing is bound); empty
    // when all went well.
    QString Bind(
            const QByteArray &panelAddress, const QByteArray &playerId, const QString &playerName);

    // $XDG_CONFIG_HOME/morvane/morvane.conf, else $HOME/.config/morvane/morvane.conf;
    // empty when neither variable gives an absolute folder.
    static QString DefaultPath(const QProcessEnvironment &env);

private:
    QString m_path;
    QHash<QHostAddress, QByteArray> m_players;
};
