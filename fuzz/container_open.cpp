// Opens arbitrary bytes as a sealed container, and checks that what is sealed opens unchanged.

#include "FuzzSupport.h"
#include "service/SealedContainer.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

// The seed containers of the corpus are sealed with this password.
const QString kPassword = QStringLiteral("FuzzCorpusPassword000000");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));

    const Result<QByteArray, ContainerError> opened = openContainer(input, kPassword);
    if (opened && input.size() != 66 + 16 * (opened.value().size() / 16 + 1))
        fuzzPropertyBroken();

    // Every key derivation costs 10000 rounds, so only one input in eight also makes the round trip.
    if (size % 8 == 0) {
        const Result<QByteArray, ContainerError> sealed = sealContainer(input, kPassword);
        if (!sealed)
            fuzzPropertyBroken();
        const Result<QByteArray, ContainerError> reopened = openContainer(sealed.value(), kPassword);
        if (!reopened || reopened.value() != input)
            fuzzPropertyBroken();
    }
    return 0;
}
