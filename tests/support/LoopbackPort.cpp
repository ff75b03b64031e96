/*
 * Finds or tests loopback TCP ports by listening briefly; the port is released on return, so
 * callers should bind it soon.
 */
#include "LoopbackPort.h"

#include <QHostAddress>
#include <QTcpServer>

quint16 freeLoopbackPort(quint16 floor)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        if (probe.serverPort() > floor)
            return probe.serverPort();
    }
    return 0;
}

bool loopbackPortIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}
