#pragma once

#include <QByteArray>

// The server's trace on standard output: one line per line received ("C>") or
// sent ("S<"), with the connection's number and the line's terminator shown as
// <CR> <LF> <NUL>, like the recorded transcripts. Silent when quiet.
class TSimLog
{
public:
    explicit TSimLog(bool quiet)
        : m_quiet(quiet)
    {
    }

    bool Quiet() const { return m_quiet; }
    void Received(int connection, const QByteArray &line, const QByteArray &terminator) const;
    void Sent(int connection, const QByteArray &line, const QByteArray &terminator) const;
    // A remark about a connection ("connected", "closed", "unknown command").
    void Note(int connection, const QByteArray &text) const;

private:
    void Write(int connection, const char *direction, const QByteArray &text) const;

    bool m_quiet;
};
