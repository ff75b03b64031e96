#pragma once

#include <QMetaType>
#include <QVariant>

#include <optional>

// Whether a QVariant type id holds a whole number (booleans do not count). Shared by the writers
// of settings and property lists, which both keep whole numbers apart from reals.
inline bool isWholeNumberType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// A stored value read as a whole number: any integer kind, or a floating-point value without a
// fraction, in the signed 64-bit range. Booleans, texts and everything else are no numbers here.
std::optional<qint64> wholeNumber(const QVariant& value);
