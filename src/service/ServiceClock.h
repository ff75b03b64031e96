#pragma once

#include <QtGlobal>

#include <functional>

// The service client's clock: the current time as whole Unix seconds, the fraction cut off.
// Token expiry and domain start times are compared with it. Tests put a clock of their own in.
namespace ServiceClock {

[[nodiscard]] qint64 now();

using Source = std::function<qint64()>;
// An empty source brings the system clock back. Returns the previous source.
Source setSourceForTesting(Source source);

} // namespace ServiceClock
