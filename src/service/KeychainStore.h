#pragma once

#include "platform/Keychain.h"
#include "service/Models.h"

#include <QHash>
#include <QLatin1String>
#include <QString>

#include <concepts>
#include <memory>
#include <optional>

// Keychain account names of what the client keeps between runs. The two records are stored
// sealed; the user name and password as plain UTF-8 text; nothing writes or reads kUser, but
// log-out removes it.
inline constexpr QLatin1String kAuth("app.orvel.macos.DeviceAuth");
inline constexpr QLatin1String kConnection("app.orvel.macos.DeviceConnection");
inline constexpr QLatin1String kUsername("app.orvel.macos.DeviceUsername");
inline constexpr QLatin1String kPassword("app.orvel.macos.DevicePassword");
inline constexpr QLatin1String kUser("app.orvel.macos.DeviceUser");

// Key name ("kAuth", "kUser", "kPassword", "kUsername", "kConnection") to account name.
const QHash<QString, QString>& kKeychainKeys();

// The process-wide keychain handle, made on first use for the build's keychain server address;
// its warnings go to the application log.
Keychain& keychain();

// Replaces the process-wide handle. Suites that share one Secret Service give it a server address
// of their own, so that they never see each other's items.
void setKeychainForTesting(std::unique_ptr<Keychain> replacement);

// The password of every sealed container, a value of the build. Empty when the build lacks it;
// sealing and opening then refuse to run.
QString dataPassword();

template <typename T>
concept KeychainRecord = std::same_as<T, Auth> || std::same_as<T, Connection>;

// Seals the record's JSON under the data password and stores it under the account of its type
// ("kAuth", "kConnection"). False, with a line on standard output, when it could not be sealed.
template <KeychainRecord T> bool saveObjectToKeychain(const T& record);

// The stored record of the type, or none (with a line on standard output saying why).
template <KeychainRecord T> [[nodiscard]] std::optional<T> loadObjectFromKeychain();

extern template bool saveObjectToKeychain<Auth>(const Auth&);
extern template bool saveObjectToKeychain<Connection>(const Connection&);
extern template std::optional<Auth> loadObjectFromKeychain<Auth>();
extern template std::optional<Connection> loadObjectFromKeychain<Connection>();
