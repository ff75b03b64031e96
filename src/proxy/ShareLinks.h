#pragma once

#include "proxy/LinkURL.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The two share-link forms of a server profile, "ss://" and "ssr://", in both directions, and the
// URL-safe base64 that the ssr:// form and the subscription feeds share.

namespace ShareLinkNotifications {
// Posted when an ssr:// link decodes to nothing; user info {"urls": a fixed message, "source": "qrcode"}.
inline const QString InvalidQR = QStringLiteral("NOTIFY_INVALIDE_QR");
// Posted with share links found; user info {"urls": QList<LinkURL>, "source": where they came from}.
inline const QString FoundSSURL = QStringLiteral("NOTIFY_FOUND_SS_URL");
} // namespace ShareLinkNotifications

// The UTF-8 bytes in base64 with "-" for "+", "_" for "/" and no "=" padding, on one line.
QString encodeURLSafeBase64(const QString& text);

class ServerProfile;
// The ssr:// link text of a profile, whatever its obfuscation (shareURL() gives it for every
// obfuscation but "plain").
QString ssrLinkText(const ServerProfile& profile);

// The reverse of encodeURLSafeBase64: padding is added up to a multiple of four and the base64 is
// read strictly (whitespace included makes it invalid). The empty text when the input is not
// valid base64; none when the bytes are not UTF-8.
std::optional<QString> decodeURLSafeBase64(const QString& text);

// Reads an ss:// or ssr:// link into a profile dictionary (the keys of ServerProfile's dictionary,
// never "Id"; texts as they stand). "ServerPort" is the port text read like strtol, so it may lie
// outside 0 to 65535; ServerProfile::fromDictionary refuses such a port. None for a URL without a
// host, another scheme, or a link that does not read.
std::optional<QVariantMap> parseServerURL(const LinkURL& url);

// Every match of the pattern, left to right: each match found is cut out of the text before the
// next search, so the text on both sides of it is joined. An invalid pattern gives no matches.
QStringList regexMatches(const QString& pattern, const QString& text);

// The share links of a text that begins with "ss://" or "ssr://", each up to the first character
// outside letters, digits, "_" and "-"; a list holding one empty text for any other text.
QStringList extractServerLinks(const QString& text);
