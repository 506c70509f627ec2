/*
 * Converts Windows-1252 bytes to a terminal's character set by way of UTF-8. The constructor picks
 * the route: UTF-8 is returned directly, a set that iconv opens goes through its descriptor, and
 * any other set gets ASCII with question marks. Control characters are replaced before the routes
 * part, so that holds on each of them. The descriptor belongs to the object and carries conversion
 * state, which is why FromPanel resets it and the object cannot be copied.
 */
#include "TerminalText.h"

#include <cerrno>

#include <iconv.h>
#include <langinfo.h>

#include <QString>

#include "wire/Windows1252.h"

namespace {

const iconv_t NoIconv = reinterpret_cast<iconv_t>(-1);

bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

TTerminalText::TTerminalText(const QByteArray &codeset)
{
    const QByteArray upper = codeset.toUpper();
    m_utf8 = upper == "UTF-8" || upper == "UTF8";
    if (m_utf8)
        return;
    const iconv_t cd = ::iconv_open((codeset + "//TRANSLIT").constData(), "UTF-8");
    if (cd != NoIconv)
        m_iconv = cd;
}

TTerminalText::~TTerminalText()
{
    if (m_iconv)
        ::iconv_close(static_cast<iconv_t>(m_iconv));
}

QByteArray TTerminalText::FromPanel(const QByteArray &cp1252) const
{
    QString text = FromWindows1252(cp1252);
    for (QChar &c : text) {
        if (IsControl(c.unicode()))
            c = QChar::ReplacementCharacter;
    }
    const QByteArray utf8 = text.toUtf8();
    if (m_utf8)
        return utf8;
    if (!m_iconv) {
        // A character set iconv does not know: plain ASCII is safe anywhere.
        QByteArray ascii;
        ascii.reserve(text.size());
        for (const QChar c : std::as_const(text))
            ascii.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
        return ascii;
    }

    const auto cd = static_cast<iconv_t>(m_iconv);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    QByteArray out;
    char buffer[256];
    char *in = const_cast<char *>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    while (inLeft > 0) {
        char *to = buffer;
        size_t toLeft = sizeof buffer;
        const size_t done = ::iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buffer, qsizetype(to - buffer));
        // iconv has moved in and inLeft past what it converted. E2BIG only means the buffer is
        // full, so the next round goes on from there.
        if (done != size_t(-1) || errno == E2BIG)
            continue;
        // Not even a nearest form exists: skip that one character.
        out.append('?');
        // Continuation bytes have the form 10xxxxxx, so U+FFFD (EF BF BD) is skipped whole and
        // gives one "?".
        do {
            ++in;
            --inLeft;
        } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    }
    // Writes the closing shift sequence that a stateful character set may need.
    char *to = buffer;
    size_t toLeft = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &to, &toLeft);
    out.append(buffer, qsizetype(to - buffer));
    return out;
}

QByteArray TTerminalText::LocaleCodeset()
{
    // QCoreApplication has set the locale from the environment by now.
    return QByteArray(::nl_langinfo(CODESET));
}
