// Property lists read by agentctl and the client: any bytes give a value or an error, and a
// value read back writes out and reads in again.
#include "platform/PropertyList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Result<QVariant> root =
        PropertyList::fromXml(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!root)
        return 0;
    const Result<QByteArray> written = PropertyList::toXml(*root);
    if (written && !PropertyList::fromXml(*written))
        __builtin_trap();
    return 0;
}
