#pragma once

#include <QTcpServer>
#include <QUdpSocket>

// A port that is free on 127.0.0.1 for TCP and UDP at the moment of asking.
inline quint16 PickFreePort()
{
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
