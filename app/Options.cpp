#include "app/Options.h"

using namespace Qt::StringLiterals;

QByteArray ArgumentBytes(const QString &arg)
{
    return arg.toLocal8Bit();
}

TOptions ParseOptions(const QStringList &args)
{
    TOptions options;
    struct Pass
    {
        QByteArray text;
        bool *has;
        QByteArray *value;
    };
    const Pass passes[] = {
        { "/SlimIP"_ba, &options.HasServerIP, &options.ServerIP },
        { "/SlimPort"_ba, &options.HasServerPort, &options.ServerPort },
        { "/UserName"_ba, &options.HasUserName, &options.UserName },
        { "/Password"_ba, &options.HasPassword, &options.Password },
        { "/Mac"_ba, &options.HasMac, &options.Mac },
    };
    for (const Pass &pass : passes) {
        for (const QString &arg : args) {
            const QByteArray bytes = ArgumentBytes(arg);
            if (!bytes.contains(pass.text))
                continue;
            const qsizetype eq = bytes.indexOf('=');
            *pass.has = true;
            *pass.value = eq < 0 ? bytes : bytes.mid(eq + 1);
        }
    }
    options.StartMinimised = !args.isEmpty() && !args.first().isEmpty();
    return options;
}
