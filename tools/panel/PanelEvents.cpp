/*
 * Turns the signals of the link and its display into lines of text, emitted through Told. Commands
 * are told at once, while changes of track or connection first wait for m_settle. Settled then
 * compares what is shown with m_toldLive and m_toldTrack, which hold what was told last, and tells
 * only the differences.
 */
#include "PanelEvents.h"

#include <QStringList>

#include "PanelLink.h"

using namespace Qt::StringLiterals;

TPanelEvents::TPanelEvents(TPanelLink *link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, &TPanelEvents::Settled);
    const TPanelDisplay *display = &link->Display();
    connect(link, &TPanelLink::StatusChanged, this, &TPanelEvents::LinkChanged);
    connect(link, &TPanelLink::CommandSent, this, &TPanelEvents::CommandSent);
    connect(display, &TPanelDisplay::LiveChanged, this, &TPanelEvents::LinkChanged);
    connect(display, &TPanelDisplay::TrackTextChanged, this, &TPanelEvents::TrackChanged);
    connect(display, &TPanelDisplay::TrackInfoChanged, this, &TPanelEvents::TrackChanged);
}

void TPanelEvents::LinkChanged()
{
    if (m_link->Display().State().Live) {
        // Told with the track once it has settled: a greeting from a Morvane
        // without its server ends in "Disconnected" at once.
        TrackChanged();
        return;
    }
    // A greeting followed by "Disconnected" before the timer fires is dropped here, so no
    // "connected to" is told for it.
    m_settle.stop();
    if (m_toldLive == 0)
        return;
    m_toldLive = 0;
    // Forgetting the track makes Settled tell it again after the next connection, even if it is
    // the same one.
    m_toldTrack.clear();
    // Still connected: Morvane has said "Disconnected".
    const QString reason = m_link->State() == TPanelLink::TState::Connected
            ? u"Morvane has no music server"_s
            : m_link->StatusText();
    emit Told(u"Not connected (%1)"_s.arg(reason));
}

void TPanelEvents::TrackChanged()
{
    // A running timer is not restarted, so steady updates cannot put off the telling: with a title
    // at 0 ms and times at 50 ms, the track is told at 300 ms.
    if (m_link->Display().State().Live && !m_settle.isActive())
        m_settle.start();
}

void TPanelEvents::Settled()
{
    if (!m_link->Display().State().Live)
        return;
    if (m_toldLive != 1) {
        m_toldLive = 1;
        const QString name = m_link->ServerName();
        emit Told(name.isEmpty() ? u"connected to %1"_s.arg(m_link->Where())
                                 : u"connected to %1 (%2)"_s.arg(m_link->Where(), name));
    }
    const QString track = TrackText();
    // The times are not part of the text, so a TrackInfo that changes only Elapsed tells nothing.
    if (track != m_toldTrack) {
        m_toldTrack = track;
        emit Told(track);
    }
}

QString TPanelEvents::TrackText() const
{
    const TPanelState &state = m_link->Display().State();
    QString text;
    switch (state.PlayState) {
    case 0:
        text = u"STOPPED"_s;
        break;
    case 1:
        text = u"PLAYING"_s;
        break;
    case 2:
        text = u"PAUSED"_s;
        break;
    default:
        text = u"STATE %1"_s.arg(state.PlayState);
    }
    QStringList parts;
    // Empty parts are left out with their dash: title "A", no artist and album "B" give "PLAYING:
    // A — B".
    for (const QString &part : { state.Title, state.Artist, state.Album }) {
        if (!part.isEmpty())
            parts << part;
    }
    if (!parts.isEmpty())
        text += u": "_s + parts.join(u" — "_s);
    return text;
}

void TPanelEvents::CommandSent(const QByteArray &command)
{
    if (command == "Client Ready")
        return; // the panel's own greeting, not a person's doing
    QString text = QString::fromLatin1(command);
    if (command.startsWith("ListSelect ")) {
        // What was touched, as the list showed it.
        const TPanelState &state = m_link->Display().State();
        bool ok = false;
        // The number starts after the 11 characters of "ListSelect " and counts from 0, so
        // "ListSelect 2" names the third item. If it does not read or is out of range, the command
        // is told without a name.
        const qsizetype line = command.mid(11).toLongLong(&ok);
        if (ok && line >= 0 && line < state.Items.size()) {
            text += state.ListTitle.isEmpty()
                    ? u" (%1)"_s.arg(state.Items.at(line))
                    : u" (%1 > %2)"_s.arg(state.ListTitle, state.Items.at(line));
        }
    }
    emit Told(text);
}
