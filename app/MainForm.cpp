// The window: its controls, the activity log it shows, and the hand-overs of
// its named methods to the bridge.
#include "app/MainForm.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "bridge/Rooms.h"
#include "slimlink/Players.h"
#include "slimlink/SlimLink.h"

using namespace Qt::StringLiterals;

namespace {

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
    , m_bridge(std::make_unique<TBridge>(ParseOptions(args), settings))
    , m_logTimer(new QTimer(this))
{
    LayOutControls();
    m_logTimer->setSingleShot(true);
    m_logTimer->setInterval(100);
    connect(m_logTimer, &QTimer::timeout, this, &TMainForm::FlushLog);
    WireBridge();
}

TMainForm::~TMainForm()
{
    FormDestroy();
    // The controls go with the window; what they signal on the way (the combo
    // box's text taken as it loses the focus) must not reach the bridge.
    for (QObject *control : { static_cast<QObject *>(Connect), static_cast<QObject *>(Squeezeboxes),
                 static_cast<QObject *>(Squeezeboxes->lineEdit()),
                 static_cast<QObject *>(IPAddress), static_cast<QObject *>(UserName),
                 static_cast<QObject *>(Password) })
        control->disconnect(this);
    // The bridge drops the link without the disconnected handling and tells
    // the panels "Disconnected"; what it signals on the way is not shown.
    m_bridge->disconnect(this);
    m_bridge.reset();
}

void TMainForm::WireBridge()
{
    TBridge *bridge = m_bridge.get();
    connect(bridge, &TBridge::Logged, this, &TMainForm::ShowLog);
    connect(bridge, &TBridge::LinkChanged, this, &TMainForm::ShowLink);
    connect(bridge, &TBridge::AddressFound, this, [this](const QByteArray &address) {
        IPAddress->setText(QString::fromLatin1(address));
    });
    connect(bridge, &TBridge::AddressForgotten, IPAddress, &QLineEdit::clear);
    connect(bridge, &TBridge::PlayerListed, this, [this](const QByteArray &id) {
        // Each player once, however often it is listed.
        if (Squeezeboxes->findData(id) < 0)
            Squeezeboxes->addItem(QString(), id);
        ShowPlayerNames();
    });
    connect(bridge, &TBridge::PlayerForgotten, this, [this](const QByteArray &id) {
        const int item = Squeezeboxes->findData(id);
        if (item >= 0)
            Squeezeboxes->removeItem(item);
    });
    connect(bridge, &TBridge::PlayersChanged, this, &TMainForm::ShowPlayerNames);
    connect(bridge, &TBridge::DefaultPlayerChosen, this, &TMainForm::ShowDefaultPlayer);
    connect(bridge, &TBridge::PanelCountChanged, this, &TMainForm::PanelCountChanged);
    connect(bridge, &TBridge::ServiceError, this, [this](const QString &message) {
        if (!Settings().ShowWindowLog)
            return;
        auto *box = new QMessageBox(
                QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    });

    // What a person types is what the bridge reads at its next attempt.
    connect(IPAddress, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_bridge->SetTypedAddress(text.toLocal8Bit(), false);
    });
    connect(IPAddress, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_bridge->SetTypedAddress(text.toLocal8Bit(), true);
    });
    for (QLineEdit *box : { UserName, Password }) {
        connect(box, &QLineEdit::textChanged, this, [this] {
            m_bridge->SetTypedLogin(UserName->text().toLocal8Bit(), Password->text().toLocal8Bit());
        });
    }
    connect(Connect, &QPushButton::clicked, this, &TMainForm::ConnectClick);
    connect(Squeezeboxes, &QComboBox::textActivated, this, &TMainForm::SqueezeboxesChange);
    connect(Squeezeboxes->lineEdit(), &QLineEdit::textEdited, this, &TMainForm::SqueezeboxesChange);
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

const TRoom *TMainForm::RoomOf(const QByteArray &playerId) const
{
    return m_bridge->Rooms().Find(playerId);
}

void TMainForm::FormShow()
{
    if (m_shown)
        return;
    m_shown = true;
    m_bridge->Start();
    const TOptions &options = Options();
    if (options.HasServerIP)
        IPAddress->setText(QString::fromLocal8Bit(options.ServerIP));
    if (options.HasUserName)
        UserName->setText(QString::fromLocal8Bit(options.UserName));
    if (options.HasPassword)
        Password->clear();
    if (options.HasMac)
        Squeezeboxes->setEditText(QString::fromLocal8Bit(options.Mac));
    if (Settings().StartMinimised)
        setWindowState(windowState() | Qt::WindowMinimized);
}

void TMainForm::FormDestroy()
{
    // Nothing to send: the connection is dropped as the window goes (the
    // bridge says "Morvane stopping").
}

void TMainForm::AddLog(const QByteArray &message)
{
    m_bridge->AddLog(message);
}

void TMainForm::ShowLog(const QString &time, const QByteArray &message)
{
    if (!Settings().ShowWindowLog)
        return;
    // A CR inside a line would break it in two in the window: show it as a
    // symbol. A long line (a page of the library) is shown in part; standard
    // output has it whole.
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

void TMainForm::FlushLog()
{
    m_logTimer->stop();
    if (m_pendingLog.isEmpty())
        return;
    // The window holds at most MaxLogLines lines: the oldest go first. The
    // view follows the newest line unless the user has scrolled away from
    // it. (The text edit's own following is lost when a burst of lines pushes
    // the oldest out: it is done here, once the lines are laid out.)
    QScrollBar *bar = Log->verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    Log->appendPlainText(m_pendingLog.join(u'\n'));
    m_pendingLog.clear();
    if (following) {
        bar->setValue(bar->maximum());
        QTimer::singleShot(0, Log, [bar] {
            bar->setValue(bar->maximum());
        });
    }
}

void TMainForm::PanelCountChanged(int count)
{
    NoOfClients->setText(QString::number(count));
}

void TMainForm::ShowLink(bool up)
{
    Connect->setText(up ? u"Disconnect from Slimserver"_s : u"Connect to Slimserver"_s);
    Squeezeboxes->setEnabled(up);
}

void TMainForm::ShowPlayerNames()
{
    // Each player by its name, its id (as a person writes it) on the tooltip.
    const TPlayers &players = Players();
    for (int item = 0; item < Squeezeboxes->count(); ++item) {
        const QByteArray id = Squeezeboxes->itemData(item).toByteArray();
        const TPlayer *player = players.Find(id);
        const QString readableId = QString::fromUtf8(QByteArray::fromPercentEncoding(id));
        const QString name = player && !player->Text.isEmpty() ? player->Text : readableId;
        Squeezeboxes->setItemText(item, name);
        Squeezeboxes->setItemData(item, readableId, Qt::ToolTipRole);
    }
    const int current = Squeezeboxes->findData(PlayerId());
    Squeezeboxes->setToolTip(
            current >= 0 ? Squeezeboxes->itemData(current, Qt::ToolTipRole).toString() : QString());
}

void TMainForm::ShowDefaultPlayer(const QByteArray &playerId)
{
    // The bridge follows it already: the box only shows it.
    const QSignalBlocker blocker(Squeezeboxes);
    const int item = Squeezeboxes->findData(playerId);
    if (item >= 0)
        Squeezeboxes->setCurrentIndex(item);
    else
        Squeezeboxes->setEditText(QString::fromLatin1(playerId));
    ShowPlayerNames();
}

// ---- the hand-overs ----

void TMainForm::ConnectClick()
{
    m_bridge->ConnectClick();
}

void TMainForm::ConnectTimerTimer()
{
    m_bridge->ConnectTimerTimer();
}

void TMainForm::ScheduleReconnect()
{
    m_bridge->ScheduleReconnect();
}

void TMainForm::SlimClientSocketConnected()
{
    m_bridge->SlimClientSocketConnected();
}

void TMainForm::SlimClientSocketDisconnected()
{
    m_bridge->SlimClientSocketDisconnected();
}

void TMainForm::ReadSocketTimer()
{
    m_bridge->ReadSocketTimer();
}

void TMainForm::SendCommand(const QByteArray &line)
{
    m_bridge->SendCommand(line);
}

void TMainForm::Login()
{
    m_bridge->Login();
}

void TMainForm::Delay(double seconds, const std::function<bool()> &until)
{
    m_bridge->Delay(seconds, until);
}

void TMainForm::HandleResponse(const QByteArray &line)
{
    m_bridge->HandleResponse(line);
}

void TMainForm::SqueezeboxesChange()
{
    // A player of the list by its name; anything else typed is taken as an
    // id, as the server writes it.
    const QString text = Squeezeboxes->currentText();
    const int item = Squeezeboxes->findText(text);
    m_bridge->ChooseDefaultPlayer(
            item >= 0 ? Squeezeboxes->itemData(item).toByteArray() : text.toLatin1());
    ShowPlayerNames();
}

void TMainForm::SelectPlayer()
{
    m_bridge->SelectPlayer();
}

void TMainForm::PlayPause()
{
    m_bridge->PlayPause();
}

void TMainForm::StopPlayback()
{
    m_bridge->StopPlayback();
}

void TMainForm::NextTrack()
{
    m_bridge->NextTrack();
}

void TMainForm::PrevTrack()
{
    m_bridge->PrevTrack();
}

void TMainForm::FastForwardPress()
{
    m_bridge->FastForwardPress();
}

void TMainForm::FastForwardRelease()
{
    m_bridge->FastForwardRelease();
}

void TMainForm::RewindPress()
{
    m_bridge->RewindPress();
}

void TMainForm::RewindRelease()
{
    m_bridge->RewindRelease();
}

void TMainForm::RepeatChanged(qint32 mode)
{
    m_bridge->RepeatChanged(nullptr, mode);
}

void TMainForm::ShuffleChanged(qint32 mode)
{
    m_bridge->ShuffleChanged(nullptr, mode);
}

void TMainForm::VolumeChanged(qint32 level)
{
    m_bridge->VolumeChanged(nullptr, level);
}

void TMainForm::MenuSelect(qint32 k)
{
    m_bridge->MenuSelect(nullptr, k);
}

void TMainForm::MenuBack()
{
    m_bridge->MenuBack();
}

void TMainForm::ShowTopMenu()
{
    m_bridge->ShowTopMenu();
}
