#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// The fuzzer's bytes as the text a link or a feed arrives in: invalid UTF-8 becomes replacement
// characters, as it does where the client reads outside text.
inline QString fuzzText(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Ends the run as a crash: a property that must hold did not.
[[noreturn]] inline void fuzzPropertyBroken()
{
    __builtin_trap();
}
