#include "KdeProxy.h"

#include "ChildProcess.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kConfigFile = "kioslaverc";
const char* const kGroup = "Proxy Settings";

struct KdeTools {
    std::string writer;
    std::string reader; // empty when the matching kreadconfig is missing
};

// Plasma 6 sessions get kwriteconfig6 first, every other session kwriteconfig5 first; either
// writes the same file in the same format, so the other one serves when the first is missing.
std::optional<KdeTools> findKdeTools()
{
    const char* session = std::getenv("KDE_SESSION_VERSION");
    const bool plasma6 = session && std::string(session) == "6";
    const std::vector<std::string> versions
        = plasma6 ? std::vector<std::string>{"6", "5"} : std::vector<std::string>{"5", "6"};
    for (const std::string& version : versions) {
        if (const std::optional<std::string> writer = findProgram("kwriteconfig" + version))
            return KdeTools{*writer, findProgram("kreadconfig" + version).value_or(std::string())};
    }
    return std::nullopt;
}

// KDE's own proxy settings keep the port after a blank ("socks://127.0.0.1 1086").
std::string loopbackProxy(const char* scheme, int port)
{
    return std::string(scheme) + "://127.0.0.1 " + std::to_string(port);
}

std::vector<std::pair<std::string, std::string>> entriesFor(const ProxyRequest& request)
{
    // ProxyType goes last, so that a program rereading in between never finds a type without its values.
    switch (request.mode) {
    case ProxyMode::automatic:
        return {{"Proxy Config Script", request.pacUrl}, {"ProxyType", "2"}};
    case ProxyMode::global: {
        const std::string http = request.httpPort ? loopbackProxy("http", *request.httpPort) : std::string();
        return {{"socksProxy", loopbackProxy("socks", request.socksPort)}, {"httpProxy", http}, {"httpsProxy", http},
            {"ProxyType", "1"}};
    }
    case ProxyMode::off:
        return {{"ProxyType", "0"}};
    }
    return {};
}

// The session bus is named by DBUS_SESSION_BUS_ADDRESS or found at $XDG_RUNTIME_DIR/bus; nothing
// else is tried, so no bus daemon is ever launched on the helper's behalf.
std::string sessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        if (g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) {
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return {};
}

// Running KIO programs reread kioslaverc on this signal; new ones read it anyway, so a session
// without a bus loses nothing and is not a failure of the setting.
void announceReparse()
{
    const std::string address = sessionBusAddress();
    if (address.empty())
        return;
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus) {
        if (g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                "reparseSlaveConfiguration", g_variant_new("(s)", ""), &error)) {
            g_dbus_connection_flush_sync(bus, nullptr, &error);
        }
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    if (error) {
        reportProblem(
            std::string("KDE: settings written, but running programs were not told to reread them: ") + error->message);
        g_error_free(error);
    }
}

} // namespace

DesktopResult applyKdeProxy(const ProxyRequest& request)
{
    const std::optional<KdeTools> tools = findKdeTools();
    if (!tools)
        return DesktopResult::absent;

    const std::vector<std::pair<std::string, std::string>> entries = entriesFor(request);
    for (const auto& entry : entries) {
        // "--" ends the options: the value is never read as one, whatever it holds.
        const ChildResult written = runProgram(
            tools->writer, {"--file", kConfigFile, "--group", kGroup, "--key", entry.first, "--", entry.second});
        if (!written.succeeded()) {
            reportProblem("KDE: cannot write " + entry.first + " to " + kConfigFile + ": " + written.error);
            return DesktopResult::failed;
        }
    }

    // kwriteconfig reports success even when the file could not be saved, so read the values back.
    bool ok = true;
    if (!tools->reader.empty()) {
        for (const auto& entry : entries) {
            const ChildResult read
                = runProgram(tools->reader, {"--file", kConfigFile, "--group", kGroup, "--key", entry.first}, true);
            std::string value = read.output;
            if (!value.empty() && value.back() == '\n')
                value.pop_back();
            if (!read.succeeded() || value != entry.second) {
                reportProblem("KDE: " + entry.first + " in " + kConfigFile + " did not keep the new value");
                ok = false;
            }
        }
    }
    if (!ok)
        return DesktopResult::failed;

    announceReparse();
    reportApplied(std::string("KDE: system proxy set for --mode ") + modeName(request.mode));
    return DesktopResult::applied;
}
