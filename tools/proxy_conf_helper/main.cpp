// proxy_conf_helper: switches the desktop's system proxy for the client. Run as the user whose
// desktop it sets; see CommandLine.h for the accepted command lines.

#include "CommandLine.h"
#include "GnomeProxy.h"
#include "KdeProxy.h"
#include "NetworkManagerProxy.h"
#include "Report.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The client compares this output byte for byte, without a line end.
const char* const kVersion = "1.3.2";

int applyProxy(const ProxyRequest& request)
{
    // Every desktop is tried, even after one failed, so that as much as possible follows the client.
    const DesktopResult results[]
        = {applyGnomeProxy(request), applyKdeProxy(request), applyNetworkManagerProxy(request)};
    bool anyPresent = false;
    bool anyFailed = false;
    for (const DesktopResult result : results) {
        anyPresent = anyPresent || result != DesktopResult::absent;
        anyFailed = anyFailed || result == DesktopResult::failed;
    }
    if (!anyPresent) {
        reportProblem("no proxy settings found to change (no org.gnome.system.proxy schema, no kwriteconfig6 or "
                      "kwriteconfig5, no --network-service)");
        return 1;
    }
    return anyFailed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const Request request = parseCommandLine(arguments);

    if (const auto* usage = std::get_if<UsageError>(&request)) {
        reportProblem(usage->message);
        return 2;
    }
    if (std::holds_alternative<VersionRequest>(request)) {
        std::fputs(kVersion, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return applyProxy(std::get<ProxyRequest>(request));
}
