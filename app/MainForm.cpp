// The window: its controls, the activity log, start-up and the wiring of the
// homes to the hub's named methods.
#include "app/MainForm.h"

#include <cstdio>

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTime>
#include <QTimer>

#include "bridge/Bindings.h"
#include "bridge/BrowseMenu.h"
#include "bridge/NowPlaying.h"
#include "bridge/Room.h"
#include "bridge/Rooms.h"
#include "bridge/Transport.h"
#include "panel/Client.h"
#include "slimlink/Catalogue.h"
#include "slimlink/ServerFinder.h"

using namespace Qt::StringLiterals;

namespace {

// The locale's long time format without its time-zone part: "HH:mm:ss t"
// becomes "HH:mm:ss". Quoted literal text is kept as it is.
QString TimeFormatWithoutZone(const QString &format)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == u't') {
            // drop the zone and the blanks that joined it to the rest
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
        } else {
            out += c;
        }
    }
    return out.trimmed();
}

QLabel *MakeLabel(QWidget *parent, const QString &text)
{
    return new QLabel(text, parent);
}

} // namespace

TMainForm::TMainForm(const QStringList &args, const TBridgeSettings &settings, QWidget *parent)
    : QWidget(parent)
    , Label4(MakeLabel(this, u"User Name"_s))
    , UserName(new QLineEdit(this))
    , Label5(MakeLabel(this, u"Password"_s))
    , Password(new QLineEdit(this))
    , Label2(MakeLabel(this, u"Music server address"_s))
    , IPAddress(new QLineEdit(this))
    , Connect(new QPushButton(u"Connect to Slimserver"_s, this))
    , Label3(MakeLabel(this, u"Panels connected:"_s))
    , NoOfClients(MakeLabel(this, u"0"_s))
    , Label1(MakeLabel(this, u"Players"_s))
    , Squeezeboxes(new QComboBox(this))
    , Log(new QPlainTextEdit(this))
    , m_settings(settings)
    , m_args(args)
    , m_locale(QLocale::system())
    , m_logTimer(new QTimer(this))
    , m_releaseTimer(new QTimer(this))
    , m_link(std::make_unique<TSlimLink>(settings.Link))
    , m_catalogue(std::make_unique<TCatalogue>())
{
    m_timeFormat = TimeFormatWithoutZone(m_locale.timeFormat(QLocale::LongFormat));
    LayOutControls();

    m_logTimer->setSingleShot(true);
    m_logTimer->setInterval(100);
    connect(m_logTimer, &QTimer::timeout, this, &TMainForm::FlushLog);
    m_releaseTimer->setSingleShot(true);
    m_releaseTimer->setInterval(3000);
    connect(m_releaseTimer, &QTimer::timeout, this, [this] {
        if (m_panel)
            m_panel->ReleaseHeld();
    });

    m_link->SetEvents({
            .OnLog =
                    [this](const QByteArray &message) {
                        AddLog(message);
                    },
            .OnLine =
                    [this](const QByteArray &line) {
                        HandleResponse(line);
                    },
            .OnConnected =
                    [this] {
                        SlimClientSocketConnected();
                    },
            .OnAnswered =
                    [this] {
                        SlimServerAnswered();
                    },
            .OnDisconnected =
                    [this] {
                        SlimClientSocketDisconnected();
                    },
            .OnAttemptDue =
                    [this] {
                        ConnectTimerTimer();
                    },
            .OnAttemptFailed =
                    [this] {
                        // A server found on the network that cannot be reached
                        // any more is looked for again, once the quick retries
                        // of a restart are over.
                        if (m_addressFound && !m_link->RetryingQuickly()) {
                            IPAddress->clear();
                            m_addressFound = false;
                        }
                    },
    });
    WirePlayers();
    m_finder = std::make_unique<TServerFinder>();
    m_finder->SetTarget(m_settings.ServerDiscoveryAddress, m_settings.ServerDiscoveryPort);
    m_finder->SetEvents({ .OnFinished = [this](const TFindResult &result) {
        ServerSearchDone(result);
    } });
    connect(IPAddress, &QLineEdit::textEdited, this, [this] {
        m_addressFound = false;
    });
    connect(Connect, &QPushButton::clicked, this, [this] {
        ConnectClick();
    });
    connect(Squeezeboxes, &QComboBox::textActivated, this, [this] {
        SqueezeboxesChange();
    });
    connect(Squeezeboxes->lineEdit(), &QLineEdit::textEdited, this, [this] {
        SqueezeboxesChange();
    });
}

TMainForm::~TMainForm()
{
    FormDestroy();
    // The controls go with the window; what they signal on the way (the combo
    // box's text taken as it loses the focus) must not reach the hub.
    for (QObject *control : { static_cast<QObject *>(Connect), static_cast<QObject *>(Squeezeboxes),
                 static_cast<QObject *>(Squeezeboxes->lineEdit()) })
        control->disconnect(this);
    // The link goes first: the connection is dropped without the disconnected
    // handling, so nothing is scheduled and nothing sent. Then the panel
    // service, which tells the panels "Disconnected"; its events no longer
    // reach the window. The rooms go with it.
    m_link.reset();
    m_panel.reset();
    m_rooms.reset();
}

void TMainForm::LayOutControls()
{
    // The program's own name: the music server is another program.
    setWindowTitle(u"Morvane"_s);

    Password->setEchoMode(QLineEdit::Password);
    // Empty: the server is looked for on the local network.
    IPAddress->setPlaceholderText(u"found on the network"_s);
    Squeezeboxes->setEditable(true);
    Squeezeboxes->setInsertPolicy(QComboBox::NoInsert);
    Squeezeboxes->setEnabled(false);
    Squeezeboxes->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Squeezeboxes->setMinimumContentsLength(14);
    Log->setReadOnly(true);
    Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Log->setLineWrapMode(QPlainTextEdit::NoWrap);
    Log->setMaximumBlockCount(MaxLogLines);
    Log->setMinimumWidth(300);
    Log->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // The controls in a column on the left; the log takes the rest of the
    // window, however it is sized.
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    for (QWidget *w : { static_cast<QWidget *>(Label4), static_cast<QWidget *>(UserName),
                 static_cast<QWidget *>(Label5), static_cast<QWidget *>(Password),
                 static_cast<QWidget *>(Label2), static_cast<QWidget *>(IPAddress),
                 static_cast<QWidget *>(Connect) })
        column->addWidget(w);
    auto *count = new QHBoxLayout;
    count->addWidget(Label3);
    count->addWidget(NoOfClients, 1);
    column->addSpacing(6);
    column->addLayout(count);
    column->addSpacing(6);
    column->addWidget(Label1);
    column->addWidget(Squeezeboxes);
    column->addStretch(1);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(column);
    layout->addWidget(Log, 1);
    // The column keeps its width; the log has what is left.
    const int width = qMax(180, column->sizeHint().width());
    for (QWidget *w : { static_cast<QWidget *>(UserName), static_cast<QWidget *>(Password),
                 static_cast<QWidget *>(IPAddress), static_cast<QWidget *>(Connect),
                 static_cast<QWidget *>(Squeezeboxes) })
        w->setFixedWidth(width);
    // At the screen's top-left corner, as it always was: the demo puts the
    // virtual panel to its right.
    resize(600, 400);
    move(0, 0);

    // Tab order: Squeezeboxes, Log, IPAddress, Connect, UserName, Password.
    setTabOrder(Squeezeboxes, Log);
    setTabOrder(Log, IPAddress);
    setTabOrder(IPAddress, Connect);
    setTabOrder(Connect, UserName);
    setTabOrder(UserName, Password);
    Label1->setFocusPolicy(Qt::NoFocus);
}

void TMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shown)
        FormShow();
}

const TDisplayState &TMainForm::Display() const
{
    return m_panel->Display();
}

const TBrowseMenu &TMainForm::Browse() const
{
    return m_rooms->Default().Browse();
}

const TTransport &TMainForm::Transport() const
{
    return m_rooms->Default().Transport();
}

const TRoom *TMainForm::RoomOf(const QByteArray &playerId) const
{
    return m_rooms->Find(playerId);
}

void TMainForm::FormShow()
{
    if (m_shown)
        return;
    m_shown = true;

    m_panel = std::make_unique<TClient>(m_settings.PanelPort);
    m_panel->SetDelay([this](double seconds, const std::function<bool()> &until) {
        Delay(seconds, until);
    });
    m_panel->SetStopTurnSeconds(m_settings.StopTurnSeconds);
    m_panel->SetServerName("SlimServer"_ba);
    m_panel->Display().SetListTitle("SqueezeBox"_ba);
    m_panel->SetDisplayFlags(16383);
    WireHomes();

    // The list starts empty: no panel is connected yet, so nothing is sent.
    m_panel->Display().SetList({});

    ApplyOptions();

    if (m_settings.StartMinimised)
        setWindowState(windowState() | Qt::WindowMinimized);
}

void TMainForm::WireHomes()
{
    m_rooms = std::make_unique<TRooms>(*m_panel, *m_catalogue,
            TRoomSinks{
                    .Send =
                            [this](const QByteArray &line) {
                                SendCommand(line);
                            },
                    .LinkUp =
                            [this] {
                                return m_link->IsUp();
                            },
                    .PlayerNames =
                            [this] {
                                return m_listing->Players().Names();
                            },
                    .PlayerIndex =
                            [this](const QByteArray &id) {
                                return m_listing->Players().IndexOf(id);
                            },
                    .ChoosePlayer =
                            [this](qint32 index) {
                                ChoosePlayer(index);
                            },
                    .StateFresh = {}, // each room's own (TRooms)
            },
            TRoomSettings{ .StopCheckMs = m_settings.StopCheckMs,
                    .SeekIntervalMs = m_settings.SeekIntervalMs });
    m_rooms->Default().SetPlayerId(m_playerId);

    m_bindings = std::make_unique<TBindings>(m_settings.BindingsPath);
    for (const QString &problem : m_bindings->Load())
        AddLog(problem.toLocal8Bit());
    m_panel->SetDisplayChooser([this](const QByteArray &peer) {
        return DisplayFor(peer);
    });

    m_panel->SetEvents({
            .OnPlay =
                    [this] {
                        PlayPause();
                    },
            .OnStop =
                    [this] {
                        StopPlayback();
                    },
            .OnNext =
                    [this] {
                        NextTrack();
                    },
            .OnPrev =
                    [this] {
                        PrevTrack();
                    },
            .OnFFPress =
                    [this] {
                        FastForwardPress();
                    },
            .OnFFRelease =
                    [this] {
                        FastForwardRelease();
                    },
            .OnFRPress =
                    [this] {
                        RewindPress();
                    },
            .OnFRRelease =
                    [this] {
                        RewindRelease();
                    },
            .OnMenu =
                    [this] {
                        MenuBack();
                    },
            .OnClientReady = [] {},
            .OnRepeat =
                    [this](qint32 mode) {
                        RepeatChanged(mode);
                    },
            .OnShuffle =
                    [this](qint32 mode) {
                        ShuffleChanged(mode);
                    },
            .OnVolume =
                    [this](qint32 level) {
                        VolumeChanged(level);
                    },
            .OnListSelect =
                    [this](qint32 k) {
                        MenuSelect(k);
                    },
            .OnPanelDisconnected =
                    [this](const QByteArray &peer) {
                        PanelLeft(peer);
                    },
            .OnPanelConnected =
                    [this](const QByteArray &peer) {
                        PanelArrived(peer);
                    },
            .OnError =
                    [this](const QString &message) {
                        // The discovery responder could not reopen: it answers
                        // nothing until the link comes up again. Nobody else can
                        // take this error.
                        AddLog("Panel service: "_ba + message.toLocal8Bit());
                        if (m_settings.ShowWindowLog) {
                            auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                    message, QMessageBox::Ok, this);
                            box->setAttribute(Qt::WA_DeleteOnClose);
                            box->show();
                        }
                    },
    });
}

void TMainForm::WirePlayers()
{
    m_listing = std::make_unique<TPlayerListing>(m_settings.PinnedPlayer,
            TPlayerListingSinks{
                    .Send =
                            [this](const QByteArray &line) {
                                SendCommand(line);
                            },
                    .Log =
                            [this](const QByteArray &message) {
                                AddLog(message);
                            },
                    .Added =
                            [this](const QByteArray &id) {
                                // Each player once, however often it is listed.
                                if (Squeezeboxes->findData(id) < 0)
                                    Squeezeboxes->addItem(QString(), id);
                                ShowPlayerNames();
                            },
                    .Choose =
                            [this](const QByteArray &id) {
                                SelectListed(id);
                            },
                    .Changed =
                            [this] {
                                PlayersChanged();
                            },
                    .Off =
                            [this](const QByteArray &id, const QByteArray &name) {
                                for (TRoom *room : m_rooms->All()) {
                                    if (room->PlayerId() == id)
                                        room->ShowPlayerOff(name);
                                }
                            },
                    .Back =
                            [this](const QByteArray &id) {
                                for (TRoom *room : m_rooms->All()) {
                                    if (room->PlayerId() == id)
                                        room->AskAboutPlayer();
                                }
                            },
                    .Forgotten =
                            [this](const QByteArray &id) {
                                const int item = Squeezeboxes->findData(id);
                                if (item >= 0)
                                    Squeezeboxes->removeItem(item);
                                m_rooms->Close(id);
                                // The default room follows another player when
                                // it followed this one.
                                const TPlayers &players = m_listing->Players();
                                if (m_rooms->Default().PlayerId() == id && players.Count() > 0)
                                    SelectListed(players.At(0).Id);
                            },
            });
}

void TMainForm::ApplyOptions()
{
    m_options = ParseOptions(m_args);
    if (m_options.HasServerIP) {
        IPAddress->setText(QString::fromLocal8Bit(m_options.ServerIP));
        m_link->ArmFirstAttempt();
    } else if (m_settings.ConnectAtStart) {
        m_link->ArmFirstAttempt();
    }
    if (m_options.HasUserName)
        UserName->setText(QString::fromLocal8Bit(m_options.UserName));
    if (m_options.HasPassword)
        Password->clear();
    if (m_options.HasMac) {
        m_playerId = m_options.Mac;
        Squeezeboxes->setEditText(QString::fromLocal8Bit(m_playerId));
        m_rooms->Default().SetPlayerId(m_playerId);
    }
}

void TMainForm::ShowPlayerNames()
{
    // Each player by its name, its id (as a person writes it) on the tooltip.
    const TPlayers &players = m_listing->Players();
    for (int item = 0; item < Squeezeboxes->count(); ++item) {
        const QByteArray id = Squeezeboxes->itemData(item).toByteArray();
        const TPlayer *player = players.Find(id);
        const QString readableId = QString::fromUtf8(QByteArray::fromPercentEncoding(id));
        const QString name = player && !player->Text.isEmpty() ? player->Text : readableId;
        Squeezeboxes->setItemText(item, name);
        Squeezeboxes->setItemData(item, readableId, Qt::ToolTipRole);
    }
    const int current = Squeezeboxes->findData(m_playerId);
    Squeezeboxes->setToolTip(
            current >= 0 ? Squeezeboxes->itemData(current, Qt::ToolTipRole).toString() : QString());
}

void TMainForm::FormDestroy()
{
    // Nothing to send: the connection is dropped as the window goes.
    if (m_shown)
        AddLog("Morvane stopping"_ba);
}

void TMainForm::AddLog(const QByteArray &message)
{
    const QString time = m_locale.toString(QTime::currentTime(), m_timeFormat);
    QByteArray out = time.toLocal8Bit();
    out.reserve(out.size() + message.size() + 2);
    out += ' ';
    out += message;
    out += '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    if (m_settings.ShowWindowLog) {
        // A CR inside a line would break it in two in the window: show it as a
        // symbol. A long line (a page of the library) is shown in part;
        // standard output has it whole.
        constexpr qsizetype MaxShown = 300;
        QString text = QString::fromLatin1(message.left(MaxShown));
        if (message.size() > MaxShown)
            text += u"… ("_s + QString::number(message.size()) + u" bytes)"_s;
        text.replace(u'\r', QChar(0x240D));
        m_pendingLog.append(time + u' ' + text);
        if (m_pendingLog.size() > MaxLogLines)
            m_pendingLog.removeFirst();
        if (!m_logTimer->isActive())
            m_logTimer->start();
    }
}

void TMainForm::FlushLog()
{
    m_logTimer->stop();
    if (m_pendingLog.isEmpty())
        return;
    // The window holds at most MaxLogLines lines: the oldest go first.
    Log->appendPlainText(m_pendingLog.join(u'\n'));
    m_pendingLog.clear();
}

void TMainForm::PanelCountChanged(const QByteArray &)
{
    NoOfClients->setText(QString::number(m_panel->ClientCount()));
}

void TMainForm::PanelArrived(const QByteArray &peer)
{
    AddLog("Panel connected: "_ba + peer + " ("_ba + QByteArray::number(m_panel->ClientCount())
            + " connected)"_ba);
    PanelCountChanged(peer);
    // Its greeting carried the last position heard, which may be long ago:
    // ask, so that every panel's clock agrees.
    TRoom &room = EventRoom();
    if (m_link->IsPolling() && room.Display().PlayState() == TDisplayState::Playing)
        room.NowPlaying().AskElapsed();
}

void TMainForm::PanelLeft(const QByteArray &peer)
{
    // A panel that goes while holding fast-forward never releases it.
    EventRoom().Transport().StopSeeking();
    AddLog("Panel disconnected: "_ba + peer + " ("_ba + QByteArray::number(m_panel->ClientCount())
            + " connected)"_ba);
    PanelCountChanged(peer);
}
