/*
 * Draws the state held by the link's display and turns touches into commands for the link. The
 * display's signals lead to the Show methods, which mostly read the state afresh instead of
 * keeping copies, so they can be called at any time once the widgets exist. The controls do not
 * change that state themselves: they send a command, and the panel follows when the display
 * reports a change. The state's Live flag decides whether track, time and cover are shown and
 * whether the controls are enabled. Between messages m_clock supplies the running position.
 */
#include "PanelWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include "ElidedLabel.h"
#include "PanelLink.h"
#include "PanelLook.h"

using namespace Qt::StringLiterals;

namespace {

// Takes milliseconds and drops the fraction of a second: 65000 gives "1:05", and 3725000 is 3725
// seconds, giving "1:02:05". Negative input shows as "0:00".
QString FormatTime(qint64 ms)
{
    const qint64 seconds = qMax<qint64>(ms, 0) / 1000;
    const qint64 hours = seconds / 3600;
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3")
                .arg(hours)
                .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
                .arg(seconds % 60, 2, 10, QChar(u'0'));
    }
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

// A state outside 0 to 2 is shown by its number, so an unexpected value stays visible on the
// panel.
QString PlayStateText(qint32 state)
{
    switch (state) {
    case 0:
        return QStringLiteral("STOPPED");
    case 1:
        return QStringLiteral("PLAYING");
    case 2:
        return QStringLiteral("PAUSED");
    }
    return QStringLiteral("STATE %1").arg(state);
}

// Mode 1 takes the first name and mode 2 the second: "Repeat" with "One" and "All" gives "Repeat
// All" for 2. Any mode beyond these shows its number, such as "Repeat 3".
QString ModeText(const QString &what, qint32 mode, const QString &one, const QString &two)
{
    switch (mode) {
    case 0:
        return what + QStringLiteral(" Off");
    case 1:
        return what + u' ' + one;
    case 2:
        return what + u' ' + two;
    }
    return what + u' ' + QString::number(mode);
}

// A style property read by the style sheet; the widget is polished again so
// that the change shows.
void SetStyleFlag(QWidget *widget, const char *name, bool on)
{
    // Polishing again is costly and ShowTrackText runs often, so an unchanged flag ends here. A
    // property never set reads as false, so a first call with false does nothing either.
    if (widget->property(name).toBool() == on)
        return;
    widget->setProperty(name, on);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QLabel *MakeLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

} // namespace

// The link is kept as a plain pointer and is not owned, so it must outlive the window; main
// declares it first for that reason. The two Build calls must come before the connections and the
// first Show calls, which use the widgets they create.
TPanelWindow::TPanelWindow(TPanelLink *link, QWidget *parent)
    : QWidget(parent)
    , m_link(link)
    , m_clock(this)
    , m_volumeTimer(this)
{
    setObjectName(QStringLiteral("panelWindow"));
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(PanelStyleSheet());
    resize(800, 480);

    m_statusDot = MakeLabel(QStringLiteral("statusDot"), this);
    m_statusDot->setText(QStringLiteral(u"\u25CF"));
    m_status = MakeLabel(QStringLiteral("statusLabel"), this);
    m_buttonState = MakeLabel(QStringLiteral("buttonStateLabel"), this);
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(m_statusDot);
    top->addWidget(m_status, 1);
    top->addWidget(m_buttonState);

    auto *body = new QHBoxLayout;
    body->setSpacing(18);
    // The stretch factors share out the width 11 to 8: at 800 pixels, less the margins (40) and
    // the gap (18), 742 remain, about 430 for the track side and 312 for the list.
    body->addWidget(BuildNowPlaying(), 11);
    body->addWidget(BuildList(), 8);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 12, 20, 18);
    root->setSpacing(12);
    root->addLayout(top);
    root->addLayout(body, 1);

    m_volumeTimer.setSingleShot(true);
    m_volumeTimer.setInterval(VolumeDebounceMs);
    connect(&m_volumeTimer, &QTimer::timeout, this, &TPanelWindow::SendVolume);
    connect(&m_clock, &TElapsedClock::Ticked, this, &TPanelWindow::ShowTime);

    const TPanelDisplay *display = &link->Display();
    connect(link, &TPanelLink::StatusChanged, this, &TPanelWindow::ShowStatus);
    connect(display, &TPanelDisplay::TrackTextChanged, this, &TPanelWindow::ShowTrackText);
    connect(display, &TPanelDisplay::TrackInfoChanged, this, &TPanelWindow::ShowTrackInfo);
    connect(display, &TPanelDisplay::ModeChanged, this, &TPanelWindow::ShowMode);
    connect(display, &TPanelDisplay::VolumeChanged, this, &TPanelWindow::ShowVolume);
    connect(display, &TPanelDisplay::ButtonStateChanged, this, &TPanelWindow::ShowButtonState);
    connect(display, &TPanelDisplay::ListCleared, this, &TPanelWindow::ClearList);
    connect(display, &TPanelDisplay::ListItemAdded, this, &TPanelWindow::AddListItem);
    connect(display, &TPanelDisplay::HighlightChanged, this, &TPanelWindow::ShowHighlight);
    connect(display, &TPanelDisplay::LiveChanged, this, &TPanelWindow::ShowLive);
    connect(display, &TPanelDisplay::ArtChanged, this, &TPanelWindow::ReadArt);
    // Tells "no music server" apart from "still waiting" in ShowTrackText. The text is redrawn
    // here as well as in ShowLive, so it comes out the same whichever of the two signals arrives
    // first.
    connect(display, &TPanelDisplay::DisconnectedReceived, this, [this] {
        m_toldDisconnected = true;
        ShowTrackText();
    });

    // The signals report changes only, so what the display already holds is drawn once by hand.
    // The items go in before the highlight, which needs its row to exist, and ShowLive also sets
    // whether the controls are enabled.
    ShowStatus();
    ShowTrackText();
    ShowTrackInfo();
    ShowMode();
    ShowVolume();
    ShowButtonState();
    for (const QString &item : display->State().Items)
        AddListItem(item);
    ShowHighlight(display->State().Highlight);
    ReadArt();
    ShowLive();
}

QWidget *TPanelWindow::BuildNowPlaying()
{
    auto *page = new QWidget(this);
    m_playState = MakeLabel(QStringLiteral("playStateLabel"), page);
    m_title = new TElidedLabel(QStringLiteral("titleLabel"), page);
    m_artist = new TElidedLabel(QStringLiteral("artistLabel"), page);
    m_album = new TElidedLabel(QStringLiteral("albumLabel"), page);

    m_elapsed = MakeLabel(QStringLiteral("elapsedLabel"), page);
    m_duration = MakeLabel(QStringLiteral("durationLabel"), page);
    m_duration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A minimum width on both time labels keeps the ends of the bar from shifting as the digits
    // change.
    m_elapsed->setMinimumWidth(52);
    m_duration->setMinimumWidth(52);
    m_progress = new QProgressBar(page);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(8);
    auto *times = new QHBoxLayout;
    times->setSpacing(10);
    times->addWidget(m_elapsed);
    times->addWidget(m_progress, 1);
    times->addWidget(m_duration);

    // Sends the same "Play" whether it shows the play or the pause symbol; ShowTrackInfo swaps the
    // icon and leaves the command alone.
    m_play = TransportButton(QStringLiteral("playButton"), TIcon::Play, "Play"_ba);
    m_play->setMinimumWidth(96);
    auto *transport = new QHBoxLayout;
    transport->setSpacing(10);
    transport->addWidget(TransportButton(QStringLiteral("prevButton"), TIcon::Prev, "Prev"_ba));
    transport->addWidget(
            HoldButton(QStringLiteral("frButton"), TIcon::Rewind, "FRPress"_ba, "FRRelease"_ba));
    transport->addWidget(m_play);
    transport->addWidget(TransportButton(QStringLiteral("stopButton"), TIcon::Stop, "Stop"_ba));
    transport->addWidget(
            HoldButton(QStringLiteral("ffButton"), TIcon::Forward, "FFPress"_ba, "FFRelease"_ba));
    transport->addWidget(TransportButton(QStringLiteral("nextButton"), TIcon::Next, "Next"_ba));

    m_repeat = new QPushButton(page);
    m_repeat->setObjectName(QStringLiteral("repeatButton"));
    m_shuffle = new QPushButton(page);
    m_shuffle->setObjectName(QStringLiteral("shuffleButton"));
    for (QPushButton *button : { m_repeat, m_shuffle }) {
        button->setMinimumHeight(52);
        button->setFocusPolicy(Qt::NoFocus);
    }
    // Each press asks for the next mode; the display follows when Morvane
    // answers with SetMode.
    connect(m_repeat, &QPushButton::clicked, this, [this] {
        // Steps 0 to 1, 1 to 2, and 2 or any unknown mode to 0. The mode is the one last reported,
        // so two quick presses at mode 0, before an answer, both send "Repeat 1".
        const qint32 mode = m_link->Display().State().RepeatMode;
        Send("Repeat "_ba + QByteArray::number(mode >= 0 && mode < 2 ? mode + 1 : 0));
    });
    connect(m_shuffle, &QPushButton::clicked, this, [this] {
        const qint32 mode = m_link->Display().State().ShuffleMode;
        Send("Shuffle "_ba + QByteArray::number(mode >= 0 && mode < 2 ? mode + 1 : 0));
    });

    m_volume = new QSlider(Qt::Horizontal, page);
    m_volume->setObjectName(QStringLiteral("volumeSlider"));
    m_volume->setRange(0, 100);
    m_volume->setPageStep(10);
    m_volume->setMinimumHeight(40);
    m_volume->setFocusPolicy(Qt::NoFocus);
    m_volumeText = MakeLabel(QStringLiteral("volumeLabel"), page);
    m_volumeText->setMinimumWidth(34);
    m_volumeText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(m_volume, &QSlider::valueChanged, this, &TPanelWindow::VolumeSliderChanged);
    // Letting go sends the final level at once instead of waiting for the timer. If the timer has
    // just sent that level, SendVolume drops the repeat, unless ShowVolume has cleared
    // m_sentVolume in between.
    connect(m_volume, &QSlider::sliderReleased, this, [this] {
        m_volumeTimer.stop();
        SendVolume();
    });
    auto *volumeName = new QLabel(QStringLiteral("Vol"), page);
    volumeName->setObjectName(QStringLiteral("volumeName"));
    // ShowLive enables and disables what is in this list. The transport buttons are missing here
    // because IconButton has already added them.
    m_controls << m_repeat << m_shuffle << volumeName << m_volume << m_volumeText;
    auto *modes = new QHBoxLayout;
    modes->setSpacing(10);
    modes->addWidget(m_repeat, 3);
    modes->addWidget(m_shuffle, 4);
    modes->addSpacing(6);
    modes->addWidget(volumeName);
    modes->addWidget(m_volume, 5);
    modes->addWidget(m_volumeText);

    m_cover = MakeLabel(QStringLiteral("coverLabel"), page);
    m_cover->setFixedSize(CoverSize, CoverSize);
    m_cover->setAlignment(Qt::AlignCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(m_playState);
    texts->addSpacing(4);
    texts->addWidget(m_title);
    texts->addWidget(m_artist);
    texts->addWidget(m_album);
    texts->addStretch(1);
    auto *track = new QHBoxLayout;
    track->setSpacing(18);
    track->addWidget(m_cover, 0, Qt::AlignTop);
    track->addLayout(texts, 1);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(track);
    layout->addStretch(1);
    layout->addLayout(times);
    layout->addSpacing(14);
    layout->addLayout(transport);
    layout->addSpacing(12);
    layout->addLayout(modes);
    return page;
}

QWidget *TPanelWindow::BuildList()
{
    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("listCard"));
    card->setAttribute(Qt::WA_StyledBackground);

    auto *menu = new QPushButton(QStringLiteral("Menu"), card);
    menu->setObjectName(QStringLiteral("menuButton"));
    menu->setMinimumHeight(40);
    menu->setFocusPolicy(Qt::NoFocus);
    connect(menu, &QPushButton::clicked, this, [this] {
        Send("Menu"_ba);
    });
    m_listTitle = new TElidedLabel(QStringLiteral("listTitleLabel"), card);
    auto *head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(m_listTitle, 1);
    head->addWidget(menu);

    m_list = new QListWidget(card);
    m_list->setObjectName(QStringLiteral("list"));
    // The highlight is Morvane's (HighlightLine), shown as the selection; a
    // touch only sends ListSelect.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideRight);
    // The view measures one row and uses its size for the rest, which holds as long as every entry
    // has the same height; the bold highlighted row gets that size too.
    m_list->setUniformItemSizes(true);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // Rows count from 0, so a touch on the first entry sends "ListSelect 0".
        Send("ListSelect "_ba + QByteArray::number(m_list->row(item)));
    });

    // Disabling a widget disables its children, so this one entry covers the list, its title and
    // the Menu button.
    m_controls << card;
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 8, 10);
    layout->setSpacing(8);
    layout->addLayout(head);
    layout->addWidget(m_list, 1);
    return card;
}

// The window is the parent only at first: once the row is added to the page's layout in
// BuildNowPlaying, the page becomes the parent.
QPushButton *TPanelWindow::IconButton(const QString &name, TIcon icon)
{
    auto *button = new QPushButton(this);
    button->setObjectName(name);
    button->setIcon(MakeIcon(icon));
    button->setIconSize(QSize(30, 30));
    button->setMinimumSize(56, 68);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFocusPolicy(Qt::NoFocus);
    m_controls << button;
    return button;
}

QPushButton *TPanelWindow::TransportButton(
        const QString &name, TIcon icon, const QByteArray &command)
{
    QPushButton *button = IconButton(name, icon);
    // The command is captured by value because the connection lives on after the caller's
    // temporary is gone.
    connect(button, &QPushButton::clicked, this, [this, command] {
        Send(command);
    });
    return button;
}

// Held down: one command when pressed, another when let go.
QPushButton *TPanelWindow::HoldButton(
        const QString &name, TIcon icon, const QByteArray &press, const QByteArray &release)
{
    // Uses pressed and released rather than clicked, which would come only after letting go. Qt
    // also reports a release when the pointer slides off the held button, so the release command
    // goes out then too.
    QPushButton *button = IconButton(name, icon);
    connect(button, &QPushButton::pressed, this, [this, press] {
        Send(press);
    });
    connect(button, &QPushButton::released, this, [this, release] {
        Send(release);
    });
    return button;
}

void TPanelWindow::ShowStatus()
{
    const bool connected = m_link->State() == TPanelLink::TState::Connected;
    // "Disconnected" was said over the connection now gone; with the flag cleared, the next
    // connection starts again at "Waiting for Morvane…".
    if (!connected)
        m_toldDisconnected = false;
    m_status->setText(m_link->StatusText());
    // Green needs both an open link and current state; a link that is up but still waiting stays
    // amber.
    const bool up = connected && m_link->Display().State().Live;
    m_statusDot->setStyleSheet(
            up ? QStringLiteral("color: #3ecf6e;") : QStringLiteral("color: #e0a030;"));
    if (!m_link->Display().State().Live)
        ShowTrackText(); // the reason under "Not connected"
}

// Whether what the panel holds is Morvane's current word: with it the panel
// shows the track and runs its clock; without it, "Not connected".
void TPanelWindow::ShowLive()
{
    // Redraws what depends on Live. Repeat, shuffle and volume are not among it: they keep their
    // last values and are merely greyed out. The flag falls once the state is current, so a later
    // loss of it starts without the old reason.
    const bool live = m_link->Display().State().Live;
    if (live)
        m_toldDisconnected = false;
    for (QWidget *control : std::as_const(m_controls))
        control->setEnabled(live);
    ShowStatus();
    ShowTrackText();
    ShowTrackInfo();
    ShowButtonState();
    ShowCover();
}

void TPanelWindow::ShowTrackText()
{
    const TPanelState &state = m_link->Display().State();
    // Set before the test for Live, so the list keeps its title while the track texts are
    // replaced.
    m_listTitle->SetFullText(state.ListTitle);
    SetStyleFlag(m_title, "offline", !state.Live);
    SetStyleFlag(m_artist, "offline", !state.Live);
    if (!state.Live) {
        // The last track heard is not shown: it would read as playing now.
        m_title->SetFullText(QStringLiteral("Not connected"));
        // The link is asked first, since m_toldDisconnected says something only about a connection
        // that is open.
        if (m_link->State() != TPanelLink::TState::Connected)
            m_artist->SetFullText(QStringLiteral("No link to Morvane"));
        else if (m_toldDisconnected)
            m_artist->SetFullText(QStringLiteral("Morvane has no music server"));
        else
            m_artist->SetFullText(QStringLiteral(u"Waiting for Morvane…"));
        m_album->SetFullText(QString());
        return;
    }
    m_title->SetFullText(state.Title);
    m_artist->SetFullText(state.Artist);
    m_album->SetFullText(state.Album);
}

void TPanelWindow::ShowTrackInfo()
{
    const TPanelState &state = m_link->Display().State();
    if (!state.Live) {
        // Stops the clock at zero, so that it does not run on for a track that is no longer shown.
        m_clock.Reset(0, 0, false);
        m_playState->clear();
        m_play->setIcon(MakeIcon(TIcon::Play));
        ShowTime();
        return;
    }
    // Without a length (a live stream) there is no clock to run.
    m_clock.Reset(state.Elapsed, state.Duration, state.PlayState == 1 && state.Duration > 0);
    m_playState->setText(PlayStateText(state.PlayState));
    // Only state 1 gets the pause symbol; stopped, paused and unknown states show play.
    m_play->setIcon(MakeIcon(state.PlayState == 1 ? TIcon::Pause : TIcon::Play));
    // Shows the new position at once rather than at the clock's next tick.
    ShowTime();
}

void TPanelWindow::ShowTime()
{
    if (!m_link->Display().State().Live) {
        // Range 0 to 1 with value 0 draws an empty bar; a range of 0 to 0 would turn QProgressBar
        // into a moving busy indicator.
        m_progress->setRange(0, 1);
        m_progress->setValue(0);
        m_elapsed->clear();
        m_duration->clear();
        return;
    }
    const qint32 duration = m_link->Display().State().Duration;
    if (duration <= 0) {
        // A live stream: neither a position nor a length to show.
        m_progress->setRange(0, 1);
        m_progress->setValue(0);
        m_elapsed->clear();
        m_duration->clear();
        return;
    }
    // The position comes from the clock, not from the state, whose Elapsed is only the value last
    // received. Both times are in milliseconds: 60000 of 240000 fills a quarter of the bar, beside
    // "1:00" and "4:00".
    const qint32 elapsed = m_clock.Elapsed();
    m_progress->setRange(0, qMax(duration, 1));
    // QProgressBar ignores a value outside its range, so the range is set first and the position
    // is held within it; a clock past the end leaves the bar full.
    m_progress->setValue(qBound(0, elapsed, qMax(duration, 0)));
    m_elapsed->setText(FormatTime(elapsed));
    m_duration->setText(FormatTime(duration));
}

void TPanelWindow::ShowMode()
{
    const TPanelState &state = m_link->Display().State();
    m_repeat->setText(ModeText(QStringLiteral("Repeat"), state.RepeatMode, QStringLiteral("One"),
            QStringLiteral("All")));
    m_shuffle->setText(ModeText(QStringLiteral("Shuffle"), state.ShuffleMode,
            QStringLiteral("Songs"), QStringLiteral("Albums")));
    // Any mode but 0 counts as active, an unknown one included.
    SetStyleFlag(m_repeat, "active", state.RepeatMode != 0);
    SetStyleFlag(m_shuffle, "active", state.ShuffleMode != 0);
}

void TPanelWindow::ShowVolume()
{
    // -1 is outside the slider's 0 to 100 and so matches no level. Without this, after the panel
    // sent 40 and Morvane reported 55, moving back to 40 would be dropped by SendVolume as already
    // sent.
    m_sentVolume = -1;
    if (m_volume->isSliderDown())
        return; // the user's hand wins; the release sends its value
    // setValue calls VolumeSliderChanged before it returns; the flag stops that from starting the
    // timer and sending Morvane's own level back to it.
    m_showingVolume = true;
    m_volume->setValue(m_link->Display().State().Volume);
    m_showingVolume = false;
    // Written here too because setValue signals nothing when the value stays the same: a first
    // volume of 0 would otherwise leave the label empty. Reading the slider gives the level after
    // its limits are applied.
    m_volumeText->setText(QString::number(m_volume->value()));
}

void TPanelWindow::ShowButtonState()
{
    const TPanelState &state = m_link->Display().State();
    if (!state.Live)
        m_buttonState->clear();
    else
        m_buttonState->setText(QStringLiteral("Buttons %1").arg(state.ButtonState));
}

// Decoded once, as it comes; the picture's own format says what it is.
void TPanelWindow::ReadArt()
{
    // Empty or unreadable data leaves m_art null, which makes ShowCover use the drawn cover. The
    // proportions are kept, so a 600 by 300 picture becomes 144 by 72 and sits centred in the
    // square.
    QPixmap picture;
    if (picture.loadFromData(m_link->Display().State().Art))
        m_art = picture.scaled(CoverSize, CoverSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    else
        m_art = QPixmap();
    ShowCover();
}

void TPanelWindow::ShowCover()
{
    // Like the title, the picture is the current track's only while live.
    const bool shown = !m_art.isNull() && m_link->Display().State().Live;
    m_cover->setPixmap(shown ? m_art : MakeCover(CoverSize));
    m_cover->setProperty("showsArt", shown);
}

void TPanelWindow::ClearList()
{
    m_list->clear();
    // The old line number belongs to the list just emptied; kept, it would make AddListItem mark
    // an entry of the next list.
    m_highlight = -1;
}

void TPanelWindow::AddListItem(const QString &text)
{
    m_list->addItem(text);
    // The highlight may arrive before its line. With highlight 3 and two entries nothing can be
    // marked yet; when the fourth entry is added, count - 1 is 3 and the mark is made.
    if (m_list->count() - 1 == m_highlight)
        ShowHighlight(m_highlight);
}

void TPanelWindow::ShowHighlight(qint32 line)
{
    // The old row is put back first, while m_highlight still names it; item() gives null for -1 or
    // a row not there. An empty QVariant removes the bold font, so the row uses the list's own
    // again.
    if (QListWidgetItem *old = m_list->item(m_highlight))
        old->setData(Qt::FontRole, QVariant());
    m_list->selectionModel()->clear();
    // Stored even if the row does not exist yet, since AddListItem compares new rows with it.
    m_highlight = line;
    QListWidgetItem *item = m_list->item(line);
    if (!item)
        return; // -1, or a line still to come
    QFont bold = m_list->font();
    bold.setBold(true);
    // Straight to the selection model: the view takes no selection from the user.
    m_list->selectionModel()->select(
            m_list->indexFromItem(item), QItemSelectionModel::ClearAndSelect);
    item->setData(Qt::FontRole, bold);
    m_list->scrollToItem(item);
}

void TPanelWindow::Send(const QByteArray &command)
{
    m_link->SendCommand(command);
}

void TPanelWindow::VolumeSliderChanged()
{
    // The number follows the slider at once, while the command waits. Each start() begins the wait
    // anew: moves at 0, 100 and 200 ms lead to one command at 350 ms. The timer also serves wheel
    // steps, which come without a release.
    m_volumeText->setText(QString::number(m_volume->value()));
    if (!m_showingVolume)
        m_volumeTimer.start();
}

void TPanelWindow::SendVolume()
{
    const int level = m_volume->value();
    // The timer and the slider's release can both arrive with the same level; the second is
    // dropped here.
    if (level == m_sentVolume)
        return;
    m_sentVolume = level;
    Send("Volume "_ba + QByteArray::number(level));
}
