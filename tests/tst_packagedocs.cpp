// What the package ships beside the programs stays true to them: every option
// a program's --help prints has its entry in the program's manual page
// (packaging/man/*.1), the page documents no option the program has dropped,
// the simulated server's typed commands are all described, and the example
// bindings file (docs/morvane.conf.example) reads without a problem.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "bridge/Bindings.h"
#include "slimlink/Players.h"
#include "support/Paths.h"

using namespace Qt::StringLiterals;

namespace {

// One line of a manual page as the reader sees it.
struct TManLine
{
    QString Section; // the .SH heading it stands under
    bool Tag = false; // the tag of a .TP or .IP paragraph
    QString Text; // plain text: escapes resolved, font changes dropped
};

// The end of an escape's name starting at pos: "\fB", "\f(CW", "\f[CW]".
qsizetype EscapeNameEnd(QStringView text, qsizetype pos)
{
    if (pos >= text.size())
        return text.size() - 1;
    if (text[pos] == u'(')
        return std::min(pos + 2, text.size() - 1);
    if (text[pos] == u'[') {
        const qsizetype close = text.indexOf(u']', pos);
        return close < 0 ? text.size() - 1 : close;
    }
    return pos;
}

QString SpecialCharacter(QStringView name)
{
    if (name == u"hy" || name == u"mi" || name == u"en")
        return u"-"_s;
    if (name == u"aq")
        return u"'"_s;
    if (name == u"dq")
        return u"\""_s;
    return QString(QChar::ReplacementCharacter);
}

// Troff text with its escapes resolved: "\-" is "-", fonts and sizes vanish,
// "\(xx" and "\[xx]" become a character, "\"" starts a comment.
QString Unescape(QStringView text)
{
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const QChar escape = text[++i];
        switch (escape.unicode()) {
        case u'"':
            return plain;
        case u'e':
        case u'\\':
            plain += u'\\';
            break;
        case u' ':
        case u'~':
        case u'0':
            plain += u' ';
            break;
        case u'&':
        case u'%':
        case u'|':
        case u'^':
        case u'c':
        case u':':
        case u'/':
        case u',':
        case u')':
            break;
        case u'f':
        case u'*':
        case u'n':
            i = EscapeNameEnd(text, i + 1);
            break;
        case u's':
            ++i;
            if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
                ++i;
            while (i + 1 < text.size() && text[i + 1].isDigit())
                ++i;
            break;
        case u'(':
        case u'[': {
            const qsizetype end = EscapeNameEnd(text, i);
            plain += SpecialCharacter(text.mid(i + 1, end - i - (escape == u'[' ? 1 : 0)));
            i = end;
            break;
        }
        default:
            plain += escape;
        }
    }
    return plain;
}

// A request's arguments: separated by blanks, grouped by double quotes ("" in
// quotes is a quote), each with its escapes resolved.
QStringList RequestArguments(QStringView rest)
{
    QStringList arguments;
    QString argument;
    bool started = false;
    bool quoted = false;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest[i];
        if (c == u'\\' && i + 1 < rest.size()) {
            if (rest[i + 1] == u'"')
                break;
            argument += c;
            argument += rest[++i];
            started = true;
        } else if (quoted) {
            if (c != u'"')
                argument += c;
            else if (i + 1 < rest.size() && rest[i + 1] == u'"')
                argument += rest[++i];
            else
                quoted = false;
        } else if (c == u'"' && !started) {
            quoted = true;
            started = true;
        } else if (c == u' ' || c == u'\t') {
            if (started)
                arguments.append(Unescape(argument));
            argument.clear();
            started = false;
        } else {
            argument += c;
            started = true;
        }
    }
    if (started)
        arguments.append(Unescape(argument));
    return arguments;
}

// The lines of a manual page's troff source that carry text, with the
// section each stands in and whether it is a paragraph's tag.
QList<TManLine> ReadTroff(const QString &source)
{
    static const QStringList joinedWithBlanks = { u"B"_s, u"I"_s, u"R"_s, u"SM"_s, u"SB"_s };
    static const QStringList alternating = { u"BI"_s, u"BR"_s, u"IB"_s, u"IR"_s, u"RB"_s, u"RI"_s };
    QList<TManLine> lines;
    QString section;
    bool tagNext = false;
    for (const QString &raw : source.split(u'\n')) {
        if (raw.trimmed().isEmpty())
            continue;
        QString text;
        if (raw.startsWith(u'.') || raw.startsWith(u'\'')) {
            const QString body = raw.mid(1).trimmed();
            const qsizetype blank = body.indexOf(u' ');
            const QString name = blank < 0 ? body : body.left(blank);
            const QStringList arguments =
                    RequestArguments(blank < 0 ? QStringView() : QStringView(body).mid(blank + 1));
            if (name == u"SH") {
                section = arguments.join(u' ').toUpper();
                tagNext = false;
                continue;
            }
            if (name == u"TP") {
                tagNext = true;
                continue;
            }
            if (name == u"IP") {
                if (!arguments.isEmpty())
                    lines.append({ section, true, arguments.first() });
                continue;
            }
            // A font request without arguments sets the next line's font.
            if (arguments.isEmpty())
                continue;
            if (joinedWithBlanks.contains(name))
                text = arguments.join(u' ');
            else if (alternating.contains(name))
                text = arguments.join(QString());
            else
                continue;
        } else {
            text = Unescape(raw);
        }
        lines.append({ section, tagNext, text });
        tagNext = false;
    }
    return lines;
}

// The options named in a text: "--name", "-x", and morvane's "/Name=".
QStringList OptionsIn(const QString &text)
{
    // Not inside a word ("comma-separated") or a path; a trailing "-" is no part of it.
    static const QRegularExpression option(
            uR"((?<![\w/.-])(--?[A-Za-z][A-Za-z0-9]*(?:-[A-Za-z0-9]+)*))"
            uR"(|(?<![\w/.])(/[A-Z][A-Za-z]*)(?==))"_s);
    QStringList options;
    for (const QRegularExpressionMatch &match : option.globalMatch(text))
        options.append(match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
    return options;
}

QStringList Sorted(QStringList list)
{
    list.removeDuplicates();
    list.sort();
    return list;
}

// The options a --help text offers: those at the start of its option lines
// ("  -h, --help    Show ...", "  /SlimIP=host  connect ..."; a meaning's
// further lines are indented deeper), and those in the usage lines' brackets
// ("[--headless]", but not "[Qt options such as -platform offscreen]").
QStringList HelpOptions(const QString &help)
{
    static const QRegularExpression optionLine(uR"(^ {1,6}([-/].*?)(?: {2,}|\s*$))"_s);
    static const QRegularExpression usageGroup(uR"(\[([-/][^\]]*)\])"_s);
    QStringList options;
    bool usage = false;
    for (const QString &line : help.split(u'\n')) {
        if (line.startsWith(u"Usage:"))
            usage = true;
        else if (line.trimmed().isEmpty())
            usage = false;
        if (usage) {
            for (const QRegularExpressionMatch &group : usageGroup.globalMatch(line))
                options += OptionsIn(group.captured(1));
        }
        const QRegularExpressionMatch match = optionLine.match(line);
        if (match.hasMatch())
            options += OptionsIn(match.captured(1));
    }
    return Sorted(options);
}

// The commands a --help text lists under a heading such as "Control commands,
// one a line on standard input:", each at the start of an indented line.
QStringList HelpCommands(const QString &help)
{
    static const QRegularExpression heading(
            uR"(^\S.*\bcommands\b.*:\s*$)"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression commandLine(uR"(^ {1,6}([A-Za-z][\w-]*))"_s);
    QStringList commands;
    bool listed = false;
    for (const QString &line : help.split(u'\n')) {
        if (heading.match(line).hasMatch()) {
            listed = true;
            continue;
        }
        if (!line.startsWith(u' ')) {
            listed = false;
            continue;
        }
        const QRegularExpressionMatch match = commandLine.match(line);
        if (listed && match.hasMatch())
            commands.append(match.captured(1));
    }
    return Sorted(commands);
}

// The options named in the tags of a page's section, such as OPTIONS.
QStringList TaggedOptions(const QList<TManLine> &page, const QString &section)
{
    QStringList options;
    for (const TManLine &line : page) {
        if (line.Tag && line.Section == section)
            options += OptionsIn(line.Text);
    }
    return Sorted(options);
}

// The options named anywhere in a page's section, such as SYNOPSIS.
QStringList SectionOptions(const QList<TManLine> &page, const QString &section)
{
    QStringList options;
    for (const TManLine &line : page) {
        if (line.Section == section)
            options += OptionsIn(line.Text);
    }
    return Sorted(options);
}

// The first word of each tag in a page's section: the commands of COMMANDS.
QStringList TaggedWords(const QList<TManLine> &page, const QString &section)
{
    QStringList words;
    for (const TManLine &line : page) {
        if (line.Tag && line.Section == section)
            words.append(line.Text.section(u' ', 0, 0, QString::SectionSkipEmpty));
    }
    return Sorted(words);
}

QString ProgramPath(const QString &program)
{
    return BinaryDir() + u"/bin/"_s + program;
}

// The failure message: Qt Test cuts long ones short, so each problem is also
// a warning of its own.
QString Report(const QStringList &problems)
{
    if (problems.size() < 2)
        return problems.value(0);
    for (const QString &problem : problems)
        qWarning().noquote() << problem;
    return problems.first()
            + u"\n(%1 problems in all, each in a warning above)"_s.arg(problems.size());
}

QString ManPagePath(const QString &page)
{
    return u"packaging/man/"_s + page;
}

QString ReadSource(const QString &relativePath)
{
    QFile file(SourceDir() + u'/' + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TestPackageDocs : public QObject
{
    Q_OBJECT
private slots:
    void troffText_data();
    void troffText();
    void helpOptions_data();
    void helpOptions();
    void manPageOptions_data();
    void manPageOptions();
    void simserverCommands();
    void exampleBindings();

private:
    // The --help text of the program at path; fails the test when it does not run.
    void RunHelp(const QString &path, QString *help);
};

void TestPackageDocs::RunHelp(const QString &path, QString *help)
{
    QProcess process;
    process.setProgram(path);
    process.setArguments({ u"--help"_s });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    QVERIFY2(process.error() == QProcess::UnknownError,
            qPrintable(path + u": "_s + process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    *help = QString::fromLocal8Bit(process.readAllStandardOutput());
}

void TestPackageDocs::troffText_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("section");
    QTest::addColumn<bool>("tag");
    QTest::addColumn<QString>("text");

    QTest::newRow("bold, then italic") << u".SH OPTIONS\n.TP\n.BI \\-\\-host \" addr\"\n"_s
                                       << u"OPTIONS"_s << true << u"--host addr"_s;
    QTest::newRow("alternating fonts join") << u".SH OPTIONS\n.TP\n.BI /SlimIP= host\n"_s
                                            << u"OPTIONS"_s << true << u"/SlimIP=host"_s;
    QTest::newRow("quoted argument with blanks")
            << u".SH OPTIONS\n.TP\n.BI /UserName= name \" /Password=\" secret\n"_s << u"OPTIONS"_s
            << true << u"/UserName=name /Password=secret"_s;
    QTest::newRow("bold joins with blanks") << u".SH OPTIONS\n.TP\n.B \\-h, \\-\\-help\n"_s
                                            << u"OPTIONS"_s << true << u"-h, --help"_s;
    QTest::newRow("inline fonts") << u".SH SYNOPSIS\n[\\fB\\-\\-port\\fR \\fIn\\fR]\n"_s
                                  << u"SYNOPSIS"_s << false << u"[--port n]"_s;
    QTest::newRow("long font names and escapes")
            << u".SH X\n\\f(CW\\-\\-a\\fP \\f[B]\\-\\-b\\f[] \\&\\-\\-c\\e\\ d\n"_s << u"X"_s
            << false << u"--a --b --c\\ d"_s;
    QTest::newRow("special characters") << u".SH X\nCaf\\('e \\(aqx\\(aq \\[u00E9]\n"_s << u"X"_s
                                        << false << u"Caf\uFFFD 'x' \uFFFD"_s;
    QTest::newRow("comment") << u".SH X\n.\\\" --gone\nkept \\\" --gone too\n"_s << u"X"_s << false
                             << u"kept "_s;
    QTest::newRow("font request without text sets the next line")
            << u".SH X\n.TP\n.B\n\\-\\-flag\n"_s << u"X"_s << true << u"--flag"_s;
}

void TestPackageDocs::troffText()
{
    QFETCH(QString, source);
    QFETCH(QString, section);
    QFETCH(bool, tag);
    QFETCH(QString, text);

    const QList<TManLine> lines = ReadTroff(source);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last().Text, text);
    QCOMPARE(lines.last().Section, section);
    QCOMPARE(lines.last().Tag, tag);
}

void TestPackageDocs::helpOptions_data()
{
    QTest::addColumn<QString>("help");
    QTest::addColumn<QStringList>("options");

    QTest::newRow("Qt's option list")
            << u"Usage: ./simserver [options]\nText.\n\nOptions:\n"
               "  -h, --help          Show this help.\n"
               "  --port <n>          TCP port (default 9090; 0 picks\n"
               "                      a free one; see --no-such).\n"
               "  --exact-timing      Fixed timing: newsong\n"
               "                      --newsong-delay after open.\n"_s
            << QStringList{ u"--exact-timing"_s, u"--help"_s, u"--port"_s, u"-h"_s };
    QTest::newRow("morvane's usage and list")
            << u"Usage: morvane [/SlimIP=host] [--headless]\n"
               "               [--player=NAME|ID] [Qt options such as -platform offscreen]\n"
               "\n"
               "  /SlimIP=host          connect to this server by itself\n"
               "  /UserName=name        log in with this user name ...\n"
               "  --config=FILE         where the choices are kept (default\n"
               "                        $XDG_CONFIG_HOME/morvane/morvane.conf)\n"
               "  --minimized           start with the window minimized\n"_s
            << QStringList{ u"--config"_s, u"--headless"_s, u"--minimized"_s, u"--player"_s,
                   u"/SlimIP"_s, u"/UserName"_s };
    QTest::newRow("an option only in the usage line")
            << u"Usage: panel [--host ADDR | --discover-at ADDR...] [options]\n"_s
            << QStringList{ u"--discover-at"_s, u"--host"_s };
    QTest::newRow("dashes inside words")
            << u"Usage: x [--top-left X-Y] [-v] [comma-separated -5]\n"_s
            << QStringList{ u"--top-left"_s, u"-v"_s };
}

void TestPackageDocs::helpOptions()
{
    QFETCH(QString, help);
    QFETCH(QStringList, options);

    QCOMPARE(HelpOptions(help), options);
}

void TestPackageDocs::manPageOptions_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("page");

    QTest::newRow("morvane") << u"morvane"_s << u"morvane.1"_s;
    QTest::newRow("simserver") << u"simserver"_s << u"morvane-simserver.1"_s;
    QTest::newRow("panel") << u"panel"_s << u"morvane-panel.1"_s;
    QTest::newRow("panelsim") << u"panelsim"_s << u"morvane-panelsim.1"_s;
}

// Each option --help prints has a tagged paragraph under OPTIONS, and every
// option the page tags there, or shows in its synopsis, is one --help prints.
void TestPackageDocs::manPageOptions()
{
    QFETCH(QString, program);
    QFETCH(QString, page);

    const QString path = ProgramPath(program);
    if (!QFile::exists(path))
        QSKIP(qPrintable(path + u" is not built"_s));
    QString help;
    RunHelp(path, &help);
    if (QTest::currentTestFailed())
        return;
    const QStringList offered = HelpOptions(help);
    QVERIFY2(offered.contains(u"--help"_s),
            qPrintable(program + u" --help: no option list found in:\n"_s + help));

    const QString file = ManPagePath(page);
    const QString source = ReadSource(file);
    QVERIFY2(!source.isEmpty(), qPrintable(u"cannot read "_s + file));
    const QList<TManLine> troff = ReadTroff(source);
    const QStringList documented = TaggedOptions(troff, u"OPTIONS"_s);

    QStringList problems;
    for (const QString &option : offered) {
        if (!documented.contains(option))
            problems.append(u"%1 --help prints %2, but %3 does not document it (add a .TP "
                            "paragraph for it under .SH OPTIONS, saying what it does)"_s.arg(
                                    program, option, file));
    }
    for (const QString &option : documented) {
        if (!offered.contains(option))
            problems.append(u"%3 documents %2 under .SH OPTIONS, but %1 --help does not print "
                            "it (remove it from the page, or list it in --help if %1 still "
                            "takes it)"_s.arg(program, option, file));
    }
    for (const QString &option : SectionOptions(troff, u"SYNOPSIS"_s)) {
        if (!offered.contains(option))
            problems.append(u"%3 shows %2 in its SYNOPSIS, but %1 --help does not print "
                            "it (remove it from the SYNOPSIS)"_s.arg(program, option, file));
    }
    QVERIFY2(problems.isEmpty(), qPrintable(Report(problems)));
}

// The simulated server's typed commands, as its --help lists them, each have
// a tagged paragraph under COMMANDS in its page, and the page lists no other.
void TestPackageDocs::simserverCommands()
{
    const QString path = ProgramPath(u"simserver"_s);
    if (!QFile::exists(path))
        QSKIP(qPrintable(path + u" is not built"_s));
    QString help;
    RunHelp(path, &help);
    if (QTest::currentTestFailed())
        return;
    const QStringList listed = HelpCommands(help);
    QVERIFY2(listed.contains(u"players"_s),
            qPrintable(u"simserver --help: no command list found in:\n"_s + help));

    const QString file = ManPagePath(u"morvane-simserver.1"_s);
    const QString source = ReadSource(file);
    QVERIFY2(!source.isEmpty(), qPrintable(u"cannot read "_s + file));
    const QStringList described = TaggedWords(ReadTroff(source), u"COMMANDS"_s);

    QStringList problems;
    for (const QString &command : listed) {
        if (!described.contains(command))
            problems.append(u"simserver --help lists the typed command \"%1\", but %2 does not "
                            "describe it (add a .TP paragraph for it under .SH COMMANDS, its "
                            "tag starting with %1)"_s.arg(command, file));
    }
    for (const QString &command : described) {
        if (!listed.contains(command))
            problems.append(u"%2 describes the typed command \"%1\" under .SH COMMANDS, but "
                            "simserver --help does not list it"_s.arg(command, file));
    }
    QVERIFY2(problems.isEmpty(), qPrintable(Report(problems)));
}

// The example the package installs reads without a problem and binds what
// its comments say.
void TestPackageDocs::exampleBindings()
{
    TBindings bindings(SourceDir() + u"/docs/morvane.conf.example"_s);
    const QStringList problems = bindings.Load();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    QCOMPARE(bindings.PlayerFor("192.168.1.51"_ba), "02:00:00:00:00:02"_ba);
    QCOMPARE(bindings.PlayerFor("192.168.1.52"_ba), "Bedroom"_ba);
    QCOMPARE(bindings.PlayerFor("fd00::53"_ba), "Living Room"_ba);
    QVERIFY(NamesPlayer(
            bindings.PlayerFor("192.168.1.51"_ba), "02%3A00%3A00%3A00%3A00%3A02"_ba, u"Kitchen"_s));
    QVERIFY(NamesPlayer(
            bindings.PlayerFor("192.168.1.52"_ba), "02%3A00%3A00%3A00%3A00%3A03"_ba, u"bedroom"_s));
}

QTEST_GUILESS_MAIN(TestPackageDocs)
#include "tst_packagedocs.moc"
