#pragma once

#include <QByteArray>

// Panel text (Windows-1252, one byte per character) as a terminal in the
// given character set shows it. Characters the set lacks become their nearest
// plain form where the C library knows one, else "?"; control characters, which
// could steer the terminal, become U+FFFD (or "?").
class TTerminalText
{
public:
    // codeset: a name iconv knows ("UTF-8", "ISO-8859-15", "ANSI_X3.4-1968").
    explicit TTerminalText(const QByteArray &codeset);
    ~TTerminalText();
    TTerminalText(const TTerminalText &) = delete;
    TTerminalText &operator=(const TTerminalText &) = delete;

    QByteArray FromPanel(const QByteArray &cp1252) const;

    // The character set of the user's locale (LC_CTYPE), as nl_langinfo names it.
    static QByteArray LocaleCodeset();

private:
    bool m_utf8 = false;
    void *m_iconv = nullptr; // iconv_t from UTF-8; null when m_utf8 or unknown
};
