// Subscription feed bodies: the body as it arrives, or the fuzzer's text as the decoded feed.
#include "FuzzSupport.h"

#include "proxy/FeedBody.h"
#include "proxy/ShareLinks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 16384)
        return 0;
    const QString rest = fuzzText(data + 1, size - 1);
    const QString body = data[0] % 2 == 0 ? rest : encodeURLSafeBase64(rest);

    const Result<qint64> maxCount = FeedBody::maxCount(body);
    if (maxCount && *maxCount < -1)
        fuzzPropertyBroken();
    std::ignore = FeedBody::groupName(body);
    return 0;
}
