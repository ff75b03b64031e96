/*
 * Keeps the client's login and connection records in the system keychain in sealed form. Saving
 * turns a record into JSON, seals it under the build's data password and stores it under the
 * account for its type; loading runs the same steps backwards and gives none if one of them fails.
 * Both go through one process-wide handle, whose creation and replacement share a mutex.
 */
#include "KeychainStore.h"

#include "platform/BuildSettings.h"
#include "platform/SystemLog.h"
#include "proxy/AppLogger.h"
#include "service/SealedContainer.h"

#include <mutex>

namespace {

// The else branch stands for Connection. A third type admitted to KeychainRecord needs its own
// branch, or it would share the connection's account and overwrite it.
template <KeychainRecord T> QString keyOf()
{
    if constexpr (std::same_as<T, Auth>)
        return QStringLiteral("kAuth");
    else
        return QStringLiteral("kConnection");
}

struct SharedKeychain {
    std::mutex mutex;
    std::unique_ptr<Keychain> keychain;
};

SharedKeychain& sharedKeychain()
{
    static SharedKeychain shared;
    return shared;
}

} // namespace

const QHash<QString, QString>& kKeychainKeys()
{
    // The names keyOf() returns must appear here, since value() yields an empty account name for
    // an unknown key.
    static const QHash<QString, QString> keys{
        {QStringLiteral("kAuth"), kAuth},
        {QStringLiteral("kUser"), kUser},
        {QStringLiteral("kPassword"), kPassword},
        {QStringLiteral("kUsername"), kUsername},
        {QStringLiteral("kConnection"), kConnection},
    };
    return keys;
}

Keychain& keychain()
{
    SharedKeychain& shared = sharedKeychain();
    std::lock_guard lock(shared.mutex);
    if (!shared.keychain)
        shared.keychain
            = std::make_unique<Keychain>(BuildSettings::string(QStringLiteral("KeychainServer")).value_or(QString()),
                [](const QString& warning) { APPLOG_WARNING(warning); });
    return *shared.keychain;
}

// Destroys the former handle, so a reference taken earlier from keychain() must not be used
// afterwards. After a null replacement the next keychain() call makes the default handle again.
void setKeychainForTesting(std::unique_ptr<Keychain> replacement)
{
    SharedKeychain& shared = sharedKeychain();
    std::lock_guard lock(shared.mutex);
    shared.keychain = std::move(replacement);
}

QString dataPassword()
{
    return BuildSettings::string(QStringLiteral("DataPassword")).value_or(QString());
}

template <KeychainRecord T> bool saveObjectToKeychain(const T& record)
{
    const QString key = keyOf<T>();
    // Encoding a record cannot fail; sealing can, when the build has no data password.
    const Result<QByteArray, ContainerError> sealed = sealContainer(record.toJson(), dataPassword());
    if (!sealed) {
        StandardOutput::printLine(
            QStringLiteral("Failde to store Auth object to Keychain ") + sealed.error().description());
        return false;
    }
    keychain().setData(kKeychainKeys().value(key), *sealed);
    return true;
}

template <KeychainRecord T> std::optional<T> loadObjectFromKeychain()
{
    const QString key = keyOf<T>();
    StandardOutput::printLine(key);
    const std::optional<QByteArray> stored = keychain().data(kKeychainKeys().value(key));
    if (!stored) {
        StandardOutput::printLine(key + QStringLiteral(" has nothing stored in Keychain"));
        return std::nullopt;
    }
    const Result<QByteArray, ContainerError> opened = openContainer(*stored, dataPassword());
    if (!opened) {
        StandardOutput::printLine(QStringLiteral("Data decode to object failed ") + opened.error().description());
        return std::nullopt;
    }
    Result<T, ModelError> decoded = T::fromJson(*opened);
    if (!decoded) {
        StandardOutput::printLine(QStringLiteral("Data decode to object failed ") + decoded.error().description());
        return std::nullopt;
    }
    return std::move(decoded).value();
}

// The template bodies are visible only here and the header declares these instances extern, so a
// new record type needs its own pair of lines.
template bool saveObjectToKeychain<Auth>(const Auth&);
template bool saveObjectToKeychain<Connection>(const Connection&);
template std::optional<Auth> loadObjectFromKeychain<Auth>();
template std::optional<Connection> loadObjectFromKeychain<Connection>();
