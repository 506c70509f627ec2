#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

// Placeholder until the bindings file lands: bindings kept in memory only.
class TBindings
{
public:
    explicit TBindings(const QString &path) : m_path(path) { }
    static QString DefaultPath(const QProcessEnvironment &env)
    {
        const QString base = env.value(QStringLiteral("XDG_CONFIG_HOME"));
        return (base.isEmpty() ? env.value(QStringLiteral("HOME")) + QStringLiteral("/.config") : base)
                + QStringLiteral("/morvane/morvane.conf");
    }
    QList<QByteArray> Load() { return {}; }
    QByteArray PlayerFor(const QByteArray &peer) const { return m_bound.value(peer); }
    static bool Names(const QByteArray &written, const QByteArray &id, const QByteArray &name)
    {
        return written == id || written == QByteArray::fromPercentEncoding(id)
                || (!name.isEmpty() && written.trimmed().toLower() == name.trimmed().toLower());
    }
    QByteArray Bind(const QByteArray &peer, const QByteArray &id, const QByteArray &)
    {
        m_bound.insert(peer, id);
        return {};
    }

private:
    QString m_path;
    QHash<QByteArray, QByteArray> m_bound;
};
