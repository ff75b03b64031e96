/*
 * Reduces a QVariant to a signed 64-bit integer or to nothing, and never rounds or wraps a value
 * to make it fit.
 */
#include "VariantTypes.h"

#include <cmath>
#include <limits>

std::optional<qint64> wholeNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Checked before the conversion, because 2^63 and above would wrap to negative numbers in
        // toLongLong().
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // 2^63 itself is out of range; every whole double below it converts exactly.
        if (!std::isfinite(number) || number != std::floor(number) || number < -9223372036854775808.0
            || number >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(number);
    }
    default:
        if (isWholeNumberType(value.typeId()))
            return value.toLongLong();
        return std::nullopt;
    }
}
