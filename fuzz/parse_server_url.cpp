// Share links as they come from the URL scheme, QR codes and feeds: the whole text as it stands,
// or the fuzzer's text inside an ss:// or ssr:// payload so that the decoded structure is what
// gets mutated. A profile read from a link must give a link that reads back the same.
#include "FuzzSupport.h"

#include "proxy/ServerProfile.h"
#include "proxy/ShareLinks.h"

namespace {

constexpr size_t maximumInput = 8192;

bool holdsAny(const QString& text, const char* characters)
{
    for (const char* c = characters; *c; ++c) {
        if (text.contains(QLatin1Char(*c)))
            return true;
    }
    return false;
}

bool sameProfile(const ServerProfile& a, const ServerProfile& b, bool ssrFields)
{
    const bool common = a.serverHost == b.serverHost && a.serverPort == b.serverPort && a.method == b.method
        && a.password == b.password;
    if (!ssrFields)
        return common;
    return common && a.ssrProtocol == b.ssrProtocol && a.ssrProtocolParam == b.ssrProtocolParam
        && a.ssrObfs == b.ssrObfs && a.ssrObfsParam == b.ssrObfsParam && a.remark == b.remark
        && a.ssrGroup == b.ssrGroup;
}

// The cases in which the link format itself keeps a profile from reading back: a ":" (or "?")
// inside the fields that the ssr:// main part cuts at; for ss://, a ":" in the method or host, an
// "@" in the host, or base64 holding "/", where URL parsing cuts the host.
bool shouldReadBack(const ServerProfile& profile, const LinkURL& link)
{
    if (profile.ssrObfs != QLatin1String("plain"))
        return !holdsAny(profile.serverHost, ":?") && !holdsAny(profile.ssrProtocol, ":?")
            && !holdsAny(profile.method, ":?") && !holdsAny(profile.ssrObfs, ":?");
    return !profile.method.contains(u':') && !holdsAny(profile.serverHost, ":@") && !link.toString().contains(u'/');
}

void checkReadsBack(const ServerProfile& profile)
{
    const std::optional<LinkURL> link = profile.shareURL();
    if (!link)
        fuzzPropertyBroken();
    if (!shouldReadBack(profile, *link))
        return;
    const std::optional<QVariantMap> dictionary = parseServerURL(*link);
    const ServerProfilePtr again = dictionary ? ServerProfile::fromDictionary(*dictionary) : nullptr;
    if (!again || !sameProfile(profile, *again, profile.ssrObfs != QLatin1String("plain")))
        fuzzPropertyBroken();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > maximumInput)
        return 0;
    const QString rest = fuzzText(data + 1, size - 1);
    QString text;
    switch (data[0] % 4) {
    case 0:
        text = rest;
        break;
    case 1:
        text = QStringLiteral("ss://") + QString::fromLatin1(rest.toUtf8().toBase64(QByteArray::OmitTrailingEquals));
        break;
    case 2:
        text = QStringLiteral("ssr://") + encodeURLSafeBase64(rest);
        break;
    default:
        text = QStringLiteral("ss://") + rest;
        break;
    }

    const std::optional<LinkURL> url = LinkURL::fromString(text);
    if (!url)
        return 0;
    if (url->toString() != text)
        fuzzPropertyBroken();
    const std::optional<QVariantMap> dictionary = parseServerURL(*url);
    if (!dictionary)
        return 0;
    if (dictionary->contains(QStringLiteral("Id")) || (dictionary->size() != 4 && dictionary->size() != 10))
        fuzzPropertyBroken();
    if (const ServerProfilePtr profile = ServerProfile::fromDictionary(*dictionary))
        checkReadsBack(*profile);
    return 0;
}
