// Drives the PAC server for bench/pac-server, in the temporary home the script hands it:
//   pac_server_harness free-port      a free port on 127.0.0.1
//   pac_server_harness generate       builds ~/.Orvelpath/gfwlist.js as the client does; prints its path
//   pac_server_harness serve PORT     serves it as the automatic mode does, until SIGINT or SIGTERM
#include "platform/UserDefaults.h"
#include "proxy/PACUtils.h"
#include "proxy/ProxyConfHelper.h"
#include "proxy/ProxyDefaults.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <csignal>
#include <cstdio>

namespace {

int printFreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("%u\n", unsigned(probe.serverPort()));
    return 0;
}

int generate()
{
    if (!GeneratePACFile())
        return 1;
    std::printf("%s\n", qPrintable(rulesFolderPath() + QStringLiteral("gfwlist.js")));
    return 0;
}

int serve(const QString& portText)
{
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return 2;
    // Blocked before the server makes its threads, so that only sigwait() below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    UserDefaults::standard().setInteger(port, ProxyKeys::PacServerListenPort);
    const QString url = ProxyConfHelper::startPACServer(QStringLiteral("hi"));
    std::printf("%s\n", qPrintable(url));
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    ProxyConfHelper::stopPACServer();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    registerProxyDefaults();
    if (arguments.size() == 2 && arguments.at(1) == QStringLiteral("free-port"))
        return printFreePort();
    if (arguments.size() == 2 && arguments.at(1) == QStringLiteral("generate"))
        return generate();
    if (arguments.size() == 3 && arguments.at(1) == QStringLiteral("serve"))
        return serve(arguments.at(2));
    std::fprintf(stderr, "usage: pac_server_harness free-port | generate | serve PORT\n");
    return 2;
}
