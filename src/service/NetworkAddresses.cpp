/*
 * Walks the system's interface list, turns each suitable address into numeric text and stops at
 * the first that converts.
 */
#include "NetworkAddresses.h"

#include <QStringDecoder>

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>

std::optional<QString> GetIPAddresses()
{
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return std::nullopt;

    std::optional<QString> first;
    constexpr unsigned wanted = IFF_UP | IFF_RUNNING;
    for (const ifaddrs* entry = interfaces; entry && !first; entry = entry->ifa_next) {
        // One comparison tests three flags: the result equals wanted only if up and running are
        // set and loopback is clear. An entry may also have no address at all.
        if (!entry->ifa_addr || (entry->ifa_flags & (wanted | IFF_LOOPBACK)) != wanted)
            continue;
        socklen_t length = 0;
        switch (entry->ifa_addr->sa_family) {
        case AF_INET:
            length = sizeof(sockaddr_in);
            break;
        case AF_INET6:
            length = sizeof(sockaddr_in6);
            break;
        default:
            continue;
        }
        std::array<char, 1025> host{};
        if (::getnameinfo(entry->ifa_addr, length, host.data(), socklen_t(host.size()), nullptr, 0, NI_NUMERICHOST)
            != 0)
            continue;
        // A link-local IPv6 address can end in an interface name, as in fe80::1%eth0, so the text
        // is checked as UTF-8 and an undecodable entry is passed over.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(QByteArrayView(host.data()));
        if (!utf8.hasError())
            first = text;
    }
    ::freeifaddrs(interfaces);
    return first;
}
