#pragma once

#include <QVariant>

#include <optional>

// A stored value read as a whole number: any integer kind, or a floating-point value without a
// fraction, in the signed 64-bit range. Booleans, texts and everything else are no numbers here.
std::optional<qint64> wholeNumber(const QVariant& value);
