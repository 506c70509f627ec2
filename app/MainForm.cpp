#include "app/MainForm.h"

#include <cstdio>

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTime>
#include <QTimer>

#include "panel/Client.h"

using namespace Qt::StringLiterals;

qint32 PlayingPath[3] = { -1, -1, -1 };
qint32 BrowsePath[3] = { -1, -1, -1 };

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

QLabel *MakeLabel(QWidget *parent, const QString &text, int x, int y, int w, int h)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(x, y, w, h);
    return label;
}

} // namespace

TMainForm::TMainForm(const QStringList &args, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                      | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                      | Qt::WindowCloseButtonHint)
    , PanelPort(TClient::DefaultPort)
    , m_args(args)
    , m_locale(QLocale::system())
{
    m_timeFormat = TimeFormatWithoutZone(m_locale.timeFormat(QLocale::LongFormat));
    CreateControls();

    SlimClientSocket = new QTcpSocket(this);
    ConnectTimer = new QTimer(this);
    ConnectTimer->setInterval(2500);
    ReadSocket = new QTimer(this);
    ReadSocket->setInterval(50);
    m_logTimer = new QTimer(this);
    m_logTimer->setSingleShot(true);
    m_logTimer->setInterval(100);
    connect(m_logTimer, &QTimer::timeout, this, &TMainForm::FlushLog);
    SeekTimer = new QTimer(this);
    SeekTimer->setInterval(SeekIntervalMs);
    m_attemptTimer = new QTimer(this);
    m_attemptTimer->setSingleShot(true);
    m_answerTimer = new QTimer(this);
    m_answerTimer->setSingleShot(true);
    m_idleTimer = new QTimer(this);
    m_idleTimer->setSingleShot(true);
    m_stopCheckTimer = new QTimer(this);
    m_stopCheckTimer->setSingleShot(true);

    connect(Connect, &QPushButton::clicked, this, [this] { ConnectClick(); });
    connect(ConnectTimer, &QTimer::timeout, this, &TMainForm::ConnectTimerTimer);
    connect(ReadSocket, &QTimer::timeout, this, &TMainForm::ReadSocketTimer);
    connect(SeekTimer, &QTimer::timeout, this, &TMainForm::SeekTimerTimer);
    connect(m_attemptTimer, &QTimer::timeout, this, &TMainForm::AttemptTimedOut);
    connect(m_answerTimer, &QTimer::timeout, this, &TMainForm::AnswerTimerTimer);
    connect(m_idleTimer, &QTimer::timeout, this, &TMainForm::IdleTimerTimer);
    connect(m_stopCheckTimer, &QTimer::timeout, this, &TMainForm::StopCheckTimerTimer);
    connect(SlimClientSocket, &QTcpSocket::connected, this, &TMainForm::SlimClientSocketConnected);
    // Lines are handled as soon as they arrive; the 50 ms poll stays as the
    // guarantee (a nested wait cannot get this signal again).
    connect(SlimClientSocket, &QTcpSocket::readyRead, this, &TMainForm::QueueTakeLines);
    connect(SlimClientSocket, &QTcpSocket::disconnected, this, [this] {
        m_peerClosed = true;
        QueueTakeLines();
    });
    connect(SlimClientSocket, &QTcpSocket::errorOccurred, this, &TMainForm::SlimClientSocketError);
    connect(Squeezeboxes, &QComboBox::textActivated, this, [this] { SqueezeboxesChange(); });
    connect(Squeezeboxes->lineEdit(), &QLineEdit::textEdited, this,
            [this] { SqueezeboxesChange(); });

    // Quitting ends every nested event loop at once; waits must notice.
    QCoreApplication::instance()->installEventFilter(this);
}

TMainForm::~TMainForm()
{
    FormDestroy();
    // Controls, timers and the link go first: the connection is dropped without
    // the disconnected handling, so nothing is scheduled and nothing sent.
    QCoreApplication::instance()->removeEventFilter(this);
    ConnectTimer->stop();
    ReadSocket->stop();
    SeekTimer->stop();
    SlimClientSocket->disconnect(this);
    SlimClientSocket->abort();
    // Then the panel service, which tells the panels "Disconnected"; its events
    // no longer reach the window.
    Panel.reset();
    TopMenu.reset();
    ItemNames.reset();
    Artists.reset();
    Albums.reset();
    Genres.reset();
    Playlists.reset();
    Songs.reset();
}

void TMainForm::CreateControls()
{
    setWindowTitle(u"SlimServer"_s);
    setFixedSize(545, 268);
    move(0, 0);
    QFont font(u"Tahoma"_s);
    font.setPixelSize(11);
    setFont(font);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    Label4 = MakeLabel(this, u"User Name"_s, 57, 17, 52, 13);
    UserName = new QLineEdit(this);
    UserName->setGeometry(16, 36, 145, 21);
    Label5 = MakeLabel(this, u"Password"_s, 58, 63, 46, 13);
    Password = new QLineEdit(this);
    Password->setGeometry(16, 82, 145, 21);
    Password->setEchoMode(QLineEdit::Password);
    Label2 = MakeLabel(this, u"Slimserver Server IP address"_s, 16, 109, 138, 13);
    IPAddress = new QLineEdit(u"192.168.1.10"_s, this);
    IPAddress->setGeometry(16, 128, 145, 21);
    Connect = new QPushButton(u"Connect to Slimserver"_s, this);
    Connect->setGeometry(16, 155, 145, 25);
    Label3 = MakeLabel(this, u"Clients Connected: "_s, 28, 186, 94, 13);
    NoOfClients = MakeLabel(this, u"0"_s, 124, 186, 6, 13);
    NoOfClients->adjustSize();
    Label1 = MakeLabel(this, u"Squeezeboxes"_s, 48, 205, 70, 13);
    Squeezeboxes = new QComboBox(this);
    Squeezeboxes->setEditable(true);
    Squeezeboxes->setInsertPolicy(QComboBox::NoInsert);
    Squeezeboxes->setGeometry(16, 224, 145, 21);
    Squeezeboxes->setEnabled(false);
    Log = new QPlainTextEdit(this);
    Log->setGeometry(182, 8, 353, 233);
    Log->setReadOnly(true);
    Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Log->setLineWrapMode(QPlainTextEdit::NoWrap);
    Log->setMaximumBlockCount(MaxLogLines);

    // The places are made for Tahoma at 8 points. Where another font stands
    // in for it (most Linux desktops), take it a little smaller until every
    // caption fits its place instead of being cut off.
    for (int pixels = font.pixelSize(); pixels > 8; --pixels) {
        QFont candidate = font;
        candidate.setPixelSize(pixels);
        const QFontMetrics metrics(candidate);
        const auto fits = [&metrics](const QWidget *w, const QString &text, int padding) {
            return metrics.horizontalAdvance(text) + padding <= w->width();
        };
        const bool allFit = fits(Label4, Label4->text(), 0) && fits(Label5, Label5->text(), 0)
                && fits(Label2, Label2->text(), 0) && fits(Label3, Label3->text(), 0)
                && fits(Label1, Label1->text(), 0)
                && fits(Connect, u"Disconnect from Slimserver"_s, 8);
        if (allFit || pixels == 9) {
            setFont(candidate);
            break;
        }
    }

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

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
        m_quitting = true;
    return QWidget::eventFilter(watched, event);
}

void TMainForm::FormShow()
{
    if (m_shown)
        return;
    m_shown = true;

    TopMenu = std::make_unique<QList<QByteArray>>();
    ItemNames = std::make_unique<QList<QByteArray>>();
    Artists = std::make_unique<TMusicListType>();
    Albums = std::make_unique<TMusicListType>();
    Genres = std::make_unique<TMusicListType>();
    Playlists = std::make_unique<TMusicListType>();
    Songs = std::make_unique<TMusicListType>();

    Panel = std::make_unique<TClient>(PanelPort);
    Panel->Delay = [this](double seconds, const std::function<bool()> &until) {
        Delay(seconds, until);
    };
    Panel->StopTurnSeconds = StopTurnSeconds;
    Panel->ServerName = "SlimServer"_ba;
    Panel->SetListTitle("SqueezeBox"_ba);
    Panel->DisplayFlags = 16383;

    Panel->OnPlay = [this] { PlayPause(); };
    Panel->OnStop = [this] { StopPlayback(); };
    Panel->OnNext = [this] { NextTrack(); };
    Panel->OnPrev = [this] { PrevTrack(); };
    Panel->OnFFPress = [this] { FastForwardPress(); };
    Panel->OnFFRelease = [this] { FastForwardRelease(); };
    Panel->OnFRPress = [this] { RewindPress(); };
    Panel->OnFRRelease = [this] { RewindRelease(); };
    Panel->OnRepeat = [this](qint32 mode) { RepeatChanged(mode); };
    Panel->OnShuffle = [this](qint32 mode) { ShuffleChanged(mode); };
    Panel->OnVolume = [this](qint32 level) { VolumeChanged(level); };
    Panel->OnListSelect = [this](qint32 k) { MenuSelect(k); };
    Panel->OnMenu = [this] { MenuBack(); };
    Panel->OnClientReady = [] {};
    Panel->OnPanelDisconnected = [this](const QByteArray &peer) { PanelLeft(peer); };
    Panel->OnPanelConnected = [this](const QByteArray &peer) { PanelArrived(peer); };

    Panel->OnError = [this](const QString &message) {
        // The discovery responder could not reopen: it answers nothing until
        // the link comes up again. Nobody else can take this error.
        AddLog("Panel service: "_ba + message.toLocal8Bit());
        if (ShowWindowLog) {
            auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), message,
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        }
    };

    Panel->SetList(*TopMenu);

    for (int i = 0; i < 3; ++i) {
        PlayingPath[i] = -1;
        BrowsePath[i] = -1;
    }

    ApplyOptions();

    if (m_options.StartMinimised)
        setWindowState(windowState() | Qt::WindowMinimized);
}

void TMainForm::ApplyOptions()
{
    m_options = ParseOptions(m_args);
    if (m_options.HasServerIP) {
        OptServerIP = m_options.ServerIP;
        IPAddress->setText(QString::fromLocal8Bit(OptServerIP));
        ConnectTimer->start();
    }
    if (m_options.HasServerPort)
        OptServerPort = m_options.ServerPort;
    if (m_options.HasUserName) {
        OptUserName = m_options.UserName;
        UserName->setText(QString::fromLocal8Bit(OptUserName));
    }
    if (m_options.HasPassword) {
        OptPassword = m_options.Password;
        Password->clear();
    }
    if (m_options.HasMac) {
        PlayerId = m_options.Mac;
        Squeezeboxes->setEditText(QString::fromLocal8Bit(PlayerId));
    }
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
    if (ShowWindowLog) {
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
    NoOfClients->setText(QString::number(Panel->ClientCount));
    NoOfClients->adjustSize();
}

void TMainForm::PanelArrived(const QByteArray &peer)
{
    AddLog("Panel connected: "_ba + peer + " ("_ba + QByteArray::number(Panel->ClientCount)
           + " connected)"_ba);
    PanelCountChanged(peer);
    // Its greeting carried the last position heard, which may be long ago:
    // ask, so that every panel's clock agrees.
    if (Connected && ReadSocket->isActive() && Panel->PlayState == 1)
        AskElapsed();
}

void TMainForm::PanelLeft(const QByteArray &peer)
{
    // A panel that goes while holding fast-forward never releases it.
    StopSeeking();
    AddLog("Panel disconnected: "_ba + peer + " ("_ba + QByteArray::number(Panel->ClientCount)
           + " connected)"_ba);
    PanelCountChanged(peer);
}
