#pragma once

#include <QString>

// Masks what looks like a credential in a log message, so that no destination of the logger ever
// writes one: JSON web tokens, Authorization header values, bearer tokens, share links (they carry
// the server password), passwords in URLs, and the values of password, token, secret and key
// fields in JSON, query strings and "name: value" lines. Callers still never pass a secret; this
// is the net under them.
namespace LogScrubber {

// What a masked value is replaced with.
inline constexpr QLatin1String mask{"<redacted>"};

[[nodiscard]] QString scrub(const QString& message);

} // namespace LogScrubber
