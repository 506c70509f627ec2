#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include "bridge/BridgeSettings.h"

// args: the arguments after the program name.
TOptions ParseOptions(const QStringList &args);

// The arguments as bytes: the local 8-bit form the program was given them in.
QByteArray ArgumentBytes(const QString &arg);

// The program's own long options. They are taken out of the arguments before
// Qt and the window's option passes see them: a path such as
// --password-file=/srv/Mac/pw must not feed "/Mac".
struct TProgramOptions
{
    bool Help = false;
    bool Version = false;
    bool Headless = false;
    bool Minimized = false; // the window starts minimised
    quint16 PanelPort = 0; // 0: the default port
    QByteArray PasswordFile;
    // --player=NAME|ID: the player the default room follows whenever the
    // server lists it.
    QByteArray Player;
    // --config=FILE: where the panels' rooms are kept; empty: the default place.
    QByteArray ConfigFile;
    // --art=WIDTHxHEIGHT: cover pictures at this size; not valid: none.
    QSize ArtSize;
    // Why the program cannot start as asked; empty when it can.
    QString Error;
};

// Takes the program's own options out of args (the arguments after the
// program name); what is left belongs to Qt and the window.
TProgramOptions TakeProgramOptions(QList<QByteArray> &args);

// Whether Qt has a display to open the window on: a "-platform" argument,
// QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY.
bool HasDisplay(const QList<QByteArray> &args, const QProcessEnvironment &env);

// Checks that the program can start as asked: without a window it needs the
// server's address, and a window needs a display. Returns the one-line reason
// when it cannot, else an empty text. args: what TakeProgramOptions left.
QString StartupProblem(const TProgramOptions &options, const QList<QByteArray> &args,
        const QProcessEnvironment &env);

// Arguments that no option takes, and that therefore change nothing: a
// typing error the user should hear of ("--hedless", "/SlimIp=h" where letter
// case counts, "SlimIP=h" without its "/", the "20031" of "--panel-port
// 20031"). args: what is left once Qt has taken its own options.
QStringList UnknownOptions(const QStringList &args);
// What the program says of such an argument, on one line.
QString UnknownOptionMessage(const QString &arg);

// The login password from --password-file (its first line) or from
// MORVANE_PASSWORD; empty when neither gives one. False, with the reason in
// *error, when the file cannot be read.
bool ReadPassword(const TProgramOptions &options, const QProcessEnvironment &env,
        QByteArray *secret, QString *error);
