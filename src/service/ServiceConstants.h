#pragma once

#include "service/Models.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

class NetworkClient;

// Settings keys of the service client, addressed by these texts.
namespace ServiceKeys {
inline const QString isFirstLaunch = QStringLiteral("isFirstLaunch");
inline const QString isLoggedIn = QStringLiteral("isLoggedIn");
inline const QString isProxingDefault = QStringLiteral("isProxingDefault");
inline const QString domain = QStringLiteral("domain");
inline const QString website = QStringLiteral("website");
inline const QString isRescuing = QStringLiteral("isRescuing");
inline const QString secret = QStringLiteral("secret");
inline const QString version = QStringLiteral("version");
} // namespace ServiceKeys

// The service setting names as one enumeration, in this order; nothing reads settings through it.
enum class UserDefaultsKey {
    isLoggedIn,
    isFirstLaunch,
    isProxingDefault,
    domain,
    website,
    secret,
    isRescuing,
    pushToken,
    version
};
[[nodiscard]] QString userDefaultsKeyText(UserDefaultsKey key);

// Keys of the build settings (bundle/build-settings.json) that the service client reads.
namespace ServiceBuildKeys {
inline const QString DefaultDomainURL = QStringLiteral("DefaultDomainURL");
inline const QString DefaultWebsiteURL = QStringLiteral("DefaultWebsiteURL");
inline const QString DefaultSecretURL = QStringLiteral("DefaultSecretURL");
inline const QString DeviceKey = QStringLiteral("DeviceKey");
inline const QString PlaceholderServer = QStringLiteral("PlaceholderServer");
} // namespace ServiceBuildKeys

// The built-in addresses of the service, values of the build ending with "/". Empty, with a line
// in the system log, when the build lacks one.
const QString& kDefaultDomainURL();
const QString& kDefaultWebsiteURL();
const QString& kDefaultSecretURL();

// The device key that every request carries in its "device-key" header; none when the build lacks it.
const std::optional<QString>& kDeviceKey();

// Worked out afresh on every use from the settings "domain" (followed by "api/"), "website" and
// "secret", each falling back on its built-in address while the setting holds no text.
[[nodiscard]] QUrl kBaseAPIURL();
[[nodiscard]] QUrl kWebsiteURL();
[[nodiscard]] QUrl kSecretURL();

// The connection shown while none has been chosen.
const Connection& kDefaultConnection();

// Display names of the ISP-optimisation mask of a connection's params_add (bit 0 IPv6, bit 1 China
// Telecom, bit 2 China Unicom, bit 3 China Mobile), keys 0 to 15, translated once per run.
const QMap<qint64, QString>& kISPNames();

// Registers the service's defaults (stored values stay as they are) and prints the web site in use.
void registerServiceDefaults();

// The process-wide API client: the shared client as it was at first use, kept for the run, so a
// domain learnt later reaches the requests from the next launch on.
NetworkClient& networkClient();
