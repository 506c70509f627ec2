#pragma once

#include <QByteArray>
#include <QStringList>

// The command-line options. Each option is applied in its own pass over all
// arguments, in the order below; an argument matches an option when the option's
// text occurs anywhere in it (letter case counts); the value is the text after
// the argument's first "=", or the whole argument when it has none. Later
// occurrences win, and one argument can feed two options.
struct TOptions
{
    bool HasServerIP = false;
    QByteArray ServerIP; // "/SlimIP"
    bool HasServerPort = false;
    QByteArray ServerPort; // "/SlimPort"
    bool HasUserName = false;
    QByteArray UserName; // "/UserName"
    bool HasPassword = false;
    QByteArray Password; // "/Password"
    bool HasMac = false;
    QByteArray Mac; // "/Mac"
    // A first argument that is present and not empty, whatever it says.
    bool StartMinimised = false;
};

// args: the arguments after the program name.
TOptions ParseOptions(const QStringList &args);

// The arguments as bytes: the local 8-bit form the program was given them in.
QByteArray ArgumentBytes(const QString &arg);
