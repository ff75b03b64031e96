// The URL-safe base64 of share links and feeds: any text decodes without harm, and every text
// comes back from its own encoding unchanged.
#include "FuzzSupport.h"

#include "proxy/ShareLinks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const QString text = fuzzText(data, size);
    std::ignore = decodeURLSafeBase64(text);

    const QString encoded = encodeURLSafeBase64(text);
    for (const QChar c : encoded) {
        if (c == u'+' || c == u'/' || c == u'=')
            fuzzPropertyBroken();
    }
    if (decodeURLSafeBase64(encoded) != std::optional<QString>(text))
        fuzzPropertyBroken();
    return 0;
}
