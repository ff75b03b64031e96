// Decodes arbitrary bytes as each of the service records; whatever decodes must encode, decode
// back to an equal record and encode to the same bytes again.

#include "FuzzSupport.h"
#include "service/Models.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

template <typename R> void roundTrip(const QByteArray& json)
{
    const Result<R, ModelError> decoded = R::fromJson(json);
    if (!decoded) {
        if (decoded.error().description().isEmpty())
            fuzzPropertyBroken();
        return;
    }
    const QByteArray encoded = decoded.value().toJson();
    const Result<R, ModelError> again = R::fromJson(encoded);
    if (!again || !(again.value() == decoded.value()) || again.value().toJson() != encoded)
        fuzzPropertyBroken();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray json = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    roundTrip<Profile>(json);
    roundTrip<Contact>(json);
    roundTrip<Connection>(json);
    roundTrip<User>(json);
    roundTrip<Auth>(json);
    roundTrip<Domain>(json);
    roundTrip<Rescue>(json);
    return 0;
}
