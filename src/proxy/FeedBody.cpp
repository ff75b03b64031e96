#include "FeedBody.h"

#include "ServerProfile.h"
#include "ShareLinks.h"

#include <QRegularExpression>

namespace {

Result<QString> decodedBody(const QString& body)
{
    const std::optional<QString> text = decodeURLSafeBase64(body);
    if (!text)
        return Result<QString>::failure(QStringLiteral("the feed's decoded body is not UTF-8 text"));
    // Only invalid base64 decodes to the empty text here: the bodies handed in are never empty.
    if (text->isEmpty())
        return Result<QString>::failure(QStringLiteral("the feed's body is not URL-safe base64"));
    return *text;
}

} // namespace

Result<qint64> FeedBody::maxCount(const QString& body)
{
    const Result<QString> text = decodedBody(body);
    if (!text)
        return Result<qint64>::failure(text.error());
    static const QRegularExpression marker(QStringLiteral("MAX=([0-9]+)"));
    const QRegularExpressionMatch match = marker.match(*text);
    if (!match.hasMatch())
        return qint64(-1);
    bool ok = false;
    const qint64 number = match.capturedView(1).toLongLong(&ok);
    if (!ok)
        return Result<qint64>::failure(QStringLiteral("the number after \"MAX=\" is beyond the 64-bit range"));
    return number;
}

Result<QString> FeedBody::groupName(const QString& body)
{
    const Result<QString> text = decodedBody(body);
    if (!text)
        return text;
    // The first link that the match list would give is the first match in the text; finding just
    // that one keeps a long feed from being searched once per link.
    static const QRegularExpression ssrLink(QStringLiteral("ssr://([A-Za-z0-9_-]+)"));
    const QRegularExpressionMatch match = ssrLink.match(*text);
    if (!match.hasMatch())
        return Result<QString>::failure(QStringLiteral("the feed holds no ssr:// link"));
    const std::optional<LinkURL> url = LinkURL::fromString(match.captured());
    const std::optional<QVariantMap> dictionary = url ? parseServerURL(*url) : std::nullopt;
    const ServerProfilePtr profile = dictionary ? ServerProfile::fromDictionary(*dictionary) : nullptr;
    if (!profile)
        return Result<QString>::failure(QStringLiteral("the feed's first ssr:// link does not read"));
    return profile->ssrGroup;
}
