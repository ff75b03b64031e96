/*
 * Turns the helper's arguments into a version request, a proxy request or a usage error. A reader
 * walks the list once from front to back, and each mode takes its own options in a fixed order
 * before a shared loop takes the network services. Ports, addresses and IDs are checked as they
 * are read, and the first problem ends parsing, so a proxy request is returned only when every
 * argument was accepted.
 */
#include "CommandLine.h"

#include <cstddef>

namespace {

// Arguments are quoted back in messages; keep those messages on one line whatever was passed.
std::string printable(const std::string& text)
{
    std::string out;
    // The cast keeps bytes from 0x80 up from comparing as negative, so UTF-8 text passes unchanged
    // while control characters become '?'.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += (byte < 0x20 || byte == 0x7f) ? '?' : c;
    }
    return "'" + out + "'";
}

std::optional<int> parsePort(const std::string& text)
{
    // The length limit comes before the arithmetic, so value cannot exceed 99999 and the int
    // cannot overflow. Leading zeros are accepted: "00080" gives 80.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

// Only the text is lowered, so the prefix must be given in lower case. Just A to Z are converted,
// independent of the locale.
bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// An http or https address with a host, free of blanks and control characters: the address ends
// up in desktop configuration files, where a line end would start a new entry.
bool isPacUrl(const std::string& text)
{
    std::size_t rest = 0;
    if (startsWithNoCase(text, "http://"))
        rest = 7;
    else if (startsWithNoCase(text, "https://"))
        rest = 8;
    else
        return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return false;
    }
    const std::size_t authorityEnd = text.find_first_of("/?#", rest);
    const std::size_t authorityLength = (authorityEnd == std::string::npos ? text.size() : authorityEnd) - rest;
    return authorityLength > 0;
}

// NetworkManager names its connections by UUID (8-4-4-4-12 hex digits). Holding the ID to that
// shape also keeps it from ever reading as an option of nmcli.
bool isConnectionUuid(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The groups of 8, 4, 4 and 4 digits put the dashes at 8, 13, 18 and 23, leaving 24 to 35
        // for the last twelve digits.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// A cursor over the arguments that moves only forward. peek and take do not check the range, so
// callers test atEnd first; the vector is held by reference and must outlive the reader.
class Reader {
public:
    explicit Reader(const std::vector<std::string>& arguments) : m_arguments(arguments) { }

    bool atEnd() const { return m_next >= m_arguments.size(); }
    const std::string& peek() const { return m_arguments[m_next]; }
    const std::string& take() { return m_arguments[m_next++]; }

    // The value after an option, when there is one.
    std::optional<std::string> value()
    {
        if (atEnd())
            return std::nullopt;
        // Taken whatever it looks like: in "--pac-url --port" the second word becomes the value,
        // and the caller's check then refuses it.
        return take();
    }

private:
    const std::vector<std::string>& m_arguments;
    std::size_t m_next = 0;
};

UsageError missingValue(const std::string& option)
{
    return UsageError{"missing value after " + option};
}

// The port after `option`, which the reader has just taken.
std::variant<int, UsageError> portAfter(Reader& reader, const std::string& option)
{
    const std::optional<std::string> text = reader.value();
    if (!text)
        return missingValue(option);
    if (const std::optional<int> port = parsePort(*text))
        return *port;
    return UsageError{option + " needs a port from 1 to 65535, not " + printable(*text)};
}

} // namespace

// Gives the same words that --mode accepts. The return after the switch covers a value outside the
// enumeration.
const char* modeName(ProxyMode mode)
{
    switch (mode) {
    case ProxyMode::automatic:
        return "auto";
    case ProxyMode::global:
        return "global";
    case ProxyMode::off:
        return "off";
    }
    return "off";
}

Request parseCommandLine(const std::vector<std::string>& arguments)
{
    Reader reader(arguments);
    if (reader.atEnd())
        return UsageError{"no arguments: expected -v or --mode auto|global|off"};

    const std::string first = reader.take();
    if (first == "-v") {
        if (!reader.atEnd())
            return UsageError{"unexpected argument after -v: " + printable(reader.peek())};
        return VersionRequest{};
    }
    if (first != "--mode")
        return UsageError{"unknown option " + printable(first) + ": expected -v or --mode"};

    const std::optional<std::string> mode = reader.value();
    if (!mode)
        return missingValue("--mode");

    // Filled in step by step, but it leaves this function only through the last return; an error
    // on the way discards it.
    ProxyRequest request;
    if (*mode == "auto") {
        request.mode = ProxyMode::automatic;
        // The address must follow the mode directly, so a --network-service placed before
        // --pac-url is refused here.
        if (reader.atEnd() || reader.peek() != "--pac-url")
            return UsageError{"--mode auto needs --pac-url URL"};
        reader.take();
        const std::optional<std::string> url = reader.value();
        if (!url)
            return missingValue("--pac-url");
        if (!isPacUrl(*url))
            return UsageError{"--pac-url needs an http or https address, not " + printable(*url)};
        request.pacUrl = *url;
    } else if (*mode == "global") {
        request.mode = ProxyMode::global;
        if (reader.atEnd() || reader.peek() != "--port")
            return UsageError{"--mode global needs --port P"};
        reader.take();
        const std::variant<int, UsageError> socksPort = portAfter(reader, "--port");
        // get_if gives null when the variant holds a port, so the std::get after it cannot throw.
        if (const auto* error = std::get_if<UsageError>(&socksPort))
            return *error;
        request.socksPort = std::get<int>(socksPort);
        // Optional: if another argument comes next, httpPort stays empty and that argument is left
        // for the loop below.
        if (!reader.atEnd() && reader.peek() == "--privoxy-port") {
            reader.take();
            const std::variant<int, UsageError> httpPort = portAfter(reader, "--privoxy-port");
            if (const auto* error = std::get_if<UsageError>(&httpPort))
                return *error;
            request.httpPort = std::get<int>(httpPort);
        }
    } else if (*mode == "off") {
        request.mode = ProxyMode::off;
    } else {
        return UsageError{"unknown mode " + printable(*mode) + ": expected auto, global or off"};
    }

    // Shared by the three modes, this loop also catches options that belong to another mode:
    // "--mode off --port 1080" fails here at "--port". Repeated IDs are kept, in the order given.
    while (!reader.atEnd()) {
        const std::string option = reader.take();
        if (option != "--network-service")
            return UsageError{"unexpected argument " + printable(option) + " for --mode " + *mode};
        const std::optional<std::string> id = reader.value();
        if (!id)
            return missingValue("--network-service");
        // One malformed ID rejects the whole command line, even if the IDs before it were valid.
        if (!isConnectionUuid(*id))
            return UsageError{"--network-service needs a NetworkManager connection UUID, not " + printable(*id)};
        request.networkServices.push_back(*id);
    }
    return request;
}
