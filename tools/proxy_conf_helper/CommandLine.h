#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

// What one run of the helper is asked to do, parsed from its command line.

enum class ProxyMode { automatic, global, off };

struct VersionRequest { };

struct ProxyRequest {
    ProxyMode mode = ProxyMode::off;
    std::string pacUrl; // automatic mode
    int socksPort = 0; // global mode
    std::optional<int> httpPort; // global mode, when the local HTTP proxy follows it
    std::vector<std::string> networkServices; // NetworkManager connection UUIDs, in the given order
};

struct UsageError {
    std::string message; // one line, without a line end
};

using Request = std::variant<VersionRequest, ProxyRequest, UsageError>;

// The accepted forms, nothing else and in this order:
//   -v
//   --mode auto --pac-url URL           [--network-service ID]...
//   --mode global --port P [--privoxy-port H] [--network-service ID]...
//   --mode off                          [--network-service ID]...
[[nodiscard]] Request parseCommandLine(const std::vector<std::string>& arguments);

const char* modeName(ProxyMode mode);
