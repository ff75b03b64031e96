#pragma once

#include "proxy/LinkURL.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// One ShadowsocksR server that ss-local can be pointed at. Profiles are shared by reference
// (ServerProfilePtr): the store's list, the app model and the editor may hold the same one, and a
// change made through one holder is seen by all.
class ServerProfile
{
public:
    // A new random uuid in its upper-case 36-character form.
    ServerProfile();
    explicit ServerProfile(QString uuid);

    // Builds a profile from its dictionary form: "Id" is kept when it is a text, else a new uuid
    // is made. A dictionary that lacks a required key or holds a value of the wrong kind gives
    // no profile (and a log line), never a half-filled one.
    static std::shared_ptr<ServerProfile> fromDictionary(const QVariantMap& dictionary);

    // The dictionary form, all eleven keys.
    QVariantMap dictionaryRepresentation() const;
    // The content of ss-local's JSON configuration; reads the listen settings on every call.
    QVariantMap ssLocalConfig() const;
    bool hasValidSettings() const;
    // The profile's share link: ss:// when the obfuscation is exactly "plain" (protocol and the
    // ShadowsocksR fields are then not carried), ssr:// otherwise. Written in ShareLinks.cpp.
    std::optional<LinkURL> shareURL() const;

    QString uuid;
    QString serverHost;
    quint16 serverPort = 8379;
    QString method = QStringLiteral("aes-128-cfb");
    QString password;
    QString remark;
    QString ssrProtocol = QStringLiteral("origin");
    QString ssrProtocolParam;
    QString ssrObfs = QStringLiteral("plain");
    QString ssrObfsParam;
    QString ssrGroup;
    // For display only; never stored or copied.
    std::optional<QString> latency;
};

using ServerProfilePtr = std::shared_ptr<ServerProfile>;

// Keys of the profile dictionary.
namespace ProfileKeys {
inline const QString Id = QStringLiteral("Id");
inline const QString ServerHost = QStringLiteral("ServerHost");
inline const QString ServerPort = QStringLiteral("ServerPort");
inline const QString Method = QStringLiteral("Method");
inline const QString Password = QStringLiteral("Password");
inline const QString Remark = QStringLiteral("Remark");
inline const QString SsrProtocol = QStringLiteral("ssrProtocol");
inline const QString SsrProtocolParam = QStringLiteral("ssrProtocolParam");
inline const QString SsrObfs = QStringLiteral("ssrObfs");
inline const QString SsrObfsParam = QStringLiteral("ssrObfsParam");
inline const QString SsrGroup = QStringLiteral("ssrGroup");
} // namespace ProfileKeys

// Copies a profile dictionary into the profile ("Id" is not looked at). Checks every key first
// and changes nothing when a required key is missing or a value has the wrong kind; the reason
// is logged and false returned.
[[nodiscard]] bool fillProfile(ServerProfile& profile, const QVariantMap& dictionary);

// Whether the text is an IPv6 or IPv4 address literal as inet_pton reads them (no brackets,
// zone or port).
bool isIPAddress(const QString& text);
