#pragma once

#include "platform/Result.h"

#include <QString>

// What a subscription feed's body announces. The body is URL-safe base64 whose decoded text holds
// ssr:// links and, anywhere, a marker "MAX=" with decimal digits. An error names why the body
// tells nothing; the subscription then takes -1 or an empty group.
namespace FeedBody {

// The number after the first "MAX=" of the decoded text; -1 when there is no marker. An error for
// a body that does not decode or digits beyond the signed 64-bit range.
[[nodiscard]] Result<qint64> maxCount(const QString& body);

// The group of the first ssr:// link of the decoded text (empty when that link carries none). An
// error for a body that does not decode, holds no ssr:// link, or whose first link does not read.
[[nodiscard]] Result<QString> groupName(const QString& body);

} // namespace FeedBody
