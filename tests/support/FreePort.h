#pragma once

#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUdpSocket>

// The lowest port the kernel hands out for a socket bound to port 0.
inline int FirstEphemeralPort()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int first = range.readAll().simplified().split(' ').value(0).toInt(&ok);
        if (ok)
            return first;
    }
    return 32768;
}

inline bool PortIsFree(quint16 port)
{
    QTcpServer tcp;
    if (!tcp.listen(QHostAddress::Any, port))
        return false;
    QUdpSocket udp;
    return udp.bind(QHostAddress::AnyIPv4, port);
}

// A port that is free on 127.0.0.1 for TCP and UDP at the moment of asking.
// It is taken below the kernel's ephemeral range where there is room, so that
// a fake server or a client socket opened afterwards on port 0 cannot be given
// the same port before the bridge binds it.
inline quint16 PickFreePort()
{
    const int below = FirstEphemeralPort();
    if (below > 12000) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto port = quint16(QRandomGenerator::global()->bounded(10000, below));
            if (port != 20030 && PortIsFree(port))
                return port;
        }
    }
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer tcp;
        if (!tcp.listen(QHostAddress::Any, 0))
            continue;
        const quint16 port = tcp.serverPort();
        QUdpSocket udp;
        if (udp.bind(QHostAddress::AnyIPv4, port))
            return port;
    }
    return 0;
}
