/*
 * Sorts the command line in two stages and checks that the program can start with it.
 * TakeProgramOptions goes first, on the raw bytes, and leaves in args what it does not know; once
 * Qt has removed its own options, ParseOptions looks for the window's option texts anywhere in the
 * rest. UnknownOptions tests against the same OptionTexts table, so that it reports what no pass
 * of ParseOptions would take. StartupProblem and ReadPassword return their reasons as text and
 * leave the printing to the caller.
 */
#include "app/Options.h"

#include <QFile>

#include "slimlink/CoverArt.h"

using namespace Qt::StringLiterals;

namespace {

// The texts the window's option passes look for, in their order.
const QByteArray OptionTexts[] = { "/SlimIP"_ba, "/SlimPort"_ba, "/UserName"_ba, "/Password"_ba,
    "/Mac"_ba };

// The value of "--name=value" when arg starts with "--name=".
bool TakeValue(const QByteArray &arg, const QByteArray &name, QByteArray *value)
{
    // The "=" belongs to the prefix, so "--artist=x" does not pass for "--art". "--art=" does
    // match and yields an empty value, left to the caller to judge.
    if (!arg.startsWith(name + '='))
        return false;
    *value = arg.mid(name.size() + 1);
    return true;
}

} // namespace

QByteArray ArgumentBytes(const QString &arg)
{
    return arg.toLocal8Bit();
}

TOptions ParseOptions(const QStringList &args)
{
    TOptions options;
    struct Pass
    {
        bool *has;
        QByteArray *value;
    };
    // Entry p is filled from OptionTexts[p], so both tables must keep the same order and length; a
    // new option needs a line in each.
    const Pass passes[] = {
        { &options.HasServerIP, &options.ServerIP },
        { &options.HasServerPort, &options.ServerPort },
        { &options.HasUserName, &options.UserName },
        { &options.HasPassword, &options.Password },
        { &options.HasMac, &options.Mac },
    };
    for (size_t p = 0; p < std::size(passes); ++p) {
        // There is no early exit: a later argument overwrites an earlier one, and one argument can
        // feed several options. "/SlimIP=/Mac" sets both ServerIP and Mac to "/Mac".
        for (const QString &arg : args) {
            const QByteArray bytes = ArgumentBytes(arg);
            if (!bytes.contains(OptionTexts[p]))
                continue;
            // The first "=" of the argument counts, wherever the option's text stands: "x=/Mac=1"
            // gives "/Mac=1". Without any "=" the whole argument becomes the value, so "/SlimIP"
            // alone gives "/SlimIP".
            const qsizetype eq = bytes.indexOf('=');
            *passes[p].has = true;
            *passes[p].value = eq < 0 ? bytes : bytes.mid(eq + 1);
        }
    }
    return options;
}

// Goes through the whole list even after a mistake. A repeated option takes its last value, but
// Error is not cleared again: "--panel-port=0 --panel-port=20031" sets PanelPort and is still
// refused by StartupProblem.
TProgramOptions TakeProgramOptions(QList<QByteArray> &args)
{
    TProgramOptions options;
    QList<QByteArray> kept;
    for (const QByteArray &arg : std::as_const(args)) {
        QByteArray value;
        if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else if (arg == "--version") {
            options.Version = true;
        } else if (arg == "--headless") {
            options.Headless = true;
        } else if (arg == "--minimized") {
            options.Minimized = true;
        } else if (arg == "--panel-port" || arg == "--password-file" || arg == "--player"
                || arg == "--config" || arg == "--art") {
            // "--panel-port 20031": the value would go unseen.
            options.Error = QString::fromLocal8Bit(arg) + u" needs its value after \"=\": "_s
                    + QString::fromLocal8Bit(arg) + u"=..."_s;
        } else if (TakeValue(arg, "--panel-port"_ba, &value)) {
            bool ok = false;
            const uint port = value.toUInt(&ok);
            // Checked before the narrowing cast, which would turn 65537 into 1. An empty value, or
            // text that is no number, clears ok.
            if (!ok || port < 1 || port > 65535)
                options.Error = u"--panel-port needs a port from 1 to 65535"_s;
            else
                options.PanelPort = quint16(port);
        } else if (TakeValue(arg, "--password-file"_ba, &value)) {
            options.PasswordFile = value;
        } else if (TakeValue(arg, "--player"_ba, &value)) {
            if (value.isEmpty())
                options.Error = u"--player needs a player's name or id"_s;
            options.Player = value;
        } else if (TakeValue(arg, "--config"_ba, &value)) {
            if (value.isEmpty())
                options.Error = u"--config needs a file name"_s;
            options.ConfigFile = value;
        } else if (TakeValue(arg, "--art"_ba, &value)) {
            const std::optional<QSize> size = TCoverArt::ParseArtSize(value);
            if (!size)
                options.Error = u"invalid --art \""_s + QString::fromLocal8Bit(value)
                        + u"\": give the pictures' size as WIDTHxHEIGHT, each from 1 to "_s
                        + QString::number(TCoverArt::MaxSide) + u", such as --art=150x150"_s;
            // A bad size also wipes one taken from an earlier --art, as value_or falls back to the
            // invalid QSize().
            options.ArtSize = size.value_or(QSize());
        } else {
            kept.append(arg);
        }
    }
    args = kept;
    return options;
}

bool HasDisplay(const QList<QByteArray> &args, const QProcessEnvironment &env)
{
    for (const QByteArray &arg : args) {
        if (arg == "-platform" || arg.startsWith("-platform="))
            return true;
    }
    for (const char *name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" }) {
        if (!env.value(QString::fromLatin1(name)).isEmpty())
            return true;
    }
    return false;
}

QString StartupProblem(const TProgramOptions &options, const QList<QByteArray> &args,
        const QProcessEnvironment &env)
{
    if (!options.Error.isEmpty())
        return options.Error;
    // Comes after the Error test, so bad options stop a headless run too, and before the display
    // test, which such a run does not need.
    if (options.Headless)
        return {};
    if (!HasDisplay(args, env))
        return u"no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
               "run without a window with: morvane --headless /SlimIP=host"_s;
    return {};
}

QStringList UnknownOptions(const QStringList &args)
{
    // Qt's own options, should they still be in the list: they are not typing
    // errors. Those of the first group take the next argument as their value.
    static const QStringList withValue = { u"-platform"_s, u"-platformpluginpath"_s,
        u"-platformtheme"_s, u"-plugin"_s, u"-qwindowgeometry"_s, u"-qwindowicon"_s,
        u"-qwindowtitle"_s, u"-style"_s, u"-stylesheet"_s, u"-session"_s, u"-display"_s,
        u"-geometry"_s, u"-name"_s, u"-title"_s, u"-visual"_s, u"-qmljsdebugger"_s };
    static const QStringList flags = { u"-reverse"_s, u"-widgetcount"_s, u"-nograb"_s, u"-dograb"_s,
        u"-sync"_s };
    QStringList unknown;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg.isEmpty())
            continue; // an empty argument says nothing
        if (withValue.contains(arg)) {
            // Passes over the option's value: with "-style fusion --x" the index goes from 0 to 1
            // here and to 2 in the loop header, so "--x" is looked at next.
            ++i;
            continue;
        }
        // The text before the first "=" is compared, so "-style=fusion" is known as well and has
        // no separate value to skip.
        if (flags.contains(arg) || withValue.contains(arg.section(u'=', 0, 0)))
            continue;
        const QByteArray bytes = ArgumentBytes(arg);
        bool matches = false;
        for (const QByteArray &text : OptionTexts)
            matches = matches || bytes.contains(text);
        if (!matches)
            unknown.append(arg);
    }
    return unknown;
}

QString UnknownOptionMessage(const QString &arg)
{
    if (arg.startsWith(u'-'))
        return u"morvane: unknown option "_s + arg + u" (ignored; see morvane --help)"_s;
    // Letter case counts, and the "/" is part of the option.
    for (const QByteArray &text : OptionTexts) {
        // Compared without its "/" and in any letter case, so "SlimIP=h" and "/slimip=h" both lead
        // to the hint "/SlimIP=...". The first text of the table that fits wins.
        const QString option = QString::fromLatin1(text);
        if (arg.contains(option.mid(1), Qt::CaseInsensitive))
            return u"morvane: "_s + arg + u" changes nothing (ignored; did you mean "_s + option
                    + u"=...? Options are written as in morvane --help, letter case and \"/\" "
                      "included)"_s;
    }
    return u"morvane: "_s + arg + u" changes nothing (ignored; see morvane --help)"_s;
}

bool ReadPassword(const TProgramOptions &options, const QProcessEnvironment &env,
        QByteArray *secret, QString *error)
{
    secret->clear();
    if (options.PasswordFile.isEmpty()) {
        *secret = env.value(u"MORVANE_PASSWORD"_s).toLocal8Bit();
        return true;
    }
    QFile file(QString::fromLocal8Bit(options.PasswordFile));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read the password file "_s + file.fileName() + u": "_s
                + file.errorString();
        return false;
    }
    *secret = file.readLine(64 * 1024);
    // Drops a line end of either style, "pw\r\n" to "pw"; spaces stay part of the password. An
    // empty file gives an empty password and still succeeds.
    while (secret->endsWith('\n') || secret->endsWith('\r'))
        secret->chop(1);
    return true;
}
