#pragma once

#include <QString>

#include <optional>

// The numeric text of the first IPv4 or IPv6 address of an interface that is up and running and
// not the loopback, in the order the system lists them; none when there is no such address.
[[nodiscard]] std::optional<QString> GetIPAddresses();
