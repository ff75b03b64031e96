#include "NetworkManagerProxy.h"

#include "ChildProcess.h"

#include <string>
#include <vector>

namespace {

std::string globalPacScript(const ProxyRequest& request)
{
    const std::string socks = "SOCKS5 127.0.0.1:" + std::to_string(request.socksPort);
    const std::string proxies
        = request.httpPort ? "PROXY 127.0.0.1:" + std::to_string(*request.httpPort) + "; " + socks : socks;
    return "function FindProxyForURL(url, host) { "
           "if (host == \"localhost\" || host == \"::1\" || /^127\\.[0-9.]+$/.test(host)) return \"DIRECT\"; "
           "return \""
        + proxies + "\"; }";
}

// Every run sets all three properties: NetworkManager refuses a PAC address or script on a
// connection whose method is "none", and an old script would win over a new address.
std::vector<std::string> proxyProperties(const ProxyRequest& request)
{
    switch (request.mode) {
    case ProxyMode::automatic:
        return {"proxy.method", "auto", "proxy.pac-url", request.pacUrl, "proxy.pac-script", ""};
    case ProxyMode::global:
        return {"proxy.method", "auto", "proxy.pac-url", "", "proxy.pac-script", globalPacScript(request)};
    case ProxyMode::off:
        return {"proxy.method", "none", "proxy.pac-url", "", "proxy.pac-script", ""};
    }
    return {};
}

} // namespace

DesktopResult applyNetworkManagerProxy(const ProxyRequest& request)
{
    if (request.networkServices.empty())
        return DesktopResult::absent;

    const std::optional<std::string> nmcli = findProgram("nmcli");
    if (!nmcli) {
        reportProblem("NetworkManager: nmcli not found, the named network services were not set");
        return DesktopResult::failed;
    }

    const std::vector<std::string> properties = proxyProperties(request);
    bool ok = true;
    for (const std::string& uuid : request.networkServices) {
        // The "uuid" keyword makes nmcli take the next argument as the connection's UUID only.
        std::vector<std::string> arguments = {"connection", "modify", "uuid", uuid};
        arguments.insert(arguments.end(), properties.begin(), properties.end());
        const ChildResult modified = runProgram(*nmcli, arguments);
        if (modified.succeeded()) {
            reportApplied("NetworkManager: connection " + uuid + " proxy set for --mode " + modeName(request.mode));
        } else {
            reportProblem("NetworkManager: cannot set the proxy of connection " + uuid + ": " + modified.error);
            ok = false;
        }
    }
    return ok ? DesktopResult::applied : DesktopResult::failed;
}
