/*
 * Supplies the service client's addresses, default settings and fixed tables. Values from the
 * build settings are read once, at first use, and kept for the run. The three address functions
 * instead read the user settings at each call and fall back to the build's default, so a domain or
 * website written at run time shows in the next address. A missing build setting leaves a log line
 * and an empty text instead of stopping the program.
 */
#include "ServiceConstants.h"

#include "platform/BuildSettings.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "service/NetworkClient.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace {

QString requiredBuildSetting(const QString& key)
{
    const std::optional<QString> value = BuildSettings::string(key);
    // Missing and empty are treated alike, so callers need only test for an empty text. They keep
    // the result in a static, so the log line is not repeated at each use.
    if (!value || value->isEmpty()) {
        SystemLog::log(QStringLiteral("Build setting %1 is missing from build-settings.json").arg(key));
        return {};
    }
    return *value;
}

QUrl addressFromSetting(const QString& key, const QString& fallback, const QString& suffix = {})
{
    const std::optional<QString> stored = UserDefaults::standard().stringForKey(key);
    // An empty stored text counts as none, so it cannot blank out the address.
    const QString base = stored && !stored->isEmpty() ? *stored : fallback;
    return QUrl(base + suffix);
}

// The macro gives this plain struct a tr() with its own translation context. It ends in a private
// section, so the second public label is what keeps make() callable.
struct ISPNames {
    Q_DECLARE_TR_FUNCTIONS(ISPNames)

public:
    // Every combination is a text of its own in the string table; the note is the English text.
    static QMap<qint64, QString> make()
    {
        // The key is a sum of flags, 1, 2, 4 and 8, one for each single name. 11 = 1 + 2 + 8
        // therefore joins the names of 1, 2 and 8, and 0 means that no flag is set. The 16 entries
        // cover each sum from 0 to 15; a further flag would double the table.
        return {
            {0, tr("No optimization", "No optimization")},
            {1, tr("IPv6", "IPv6")},
            {2, tr("China Telecom", "China Telecom")},
            {3, tr("IPv6|China Telecom", "IPv6|China Telecom")},
            {4, tr("China Unicom", "China Unicom")},
            {5, tr("IPv6|China Unicom", "IPv6|China Unicom")},
            {6, tr("China Telecom|China Unicom", "China Telecom|China Unicom")},
            {7, tr("IPv6|China Telecom|China Unicom", "IPv6|China Telecom|China Unicom")},
            {8, tr("China Mobile", "China Mobile")},
            {9, tr("IPv6|China Mobile", "IPv6|China Mobile")},
            {10, tr("China Telecom|China Mobile", "China Telecom|China Mobile")},
            {11, tr("IPv6|China Telecom|China Mobile", "IPv6|China Telecom|China Mobile")},
            {12, tr("China Unicom|China Mobile", "China Unicom|China Mobile")},
            {13, tr("IPv6|China Unicom|China Mobile", "IPv6|China Unicom|China Mobile")},
            {14, tr("China Telecom|China Unicom|China Mobile", "China Telecom|China Unicom|China Mobile")},
            {15, tr("IPv6|China Telecom|China Unicom|China Mobile", "IPv6|China Telecom|China Unicom|China Mobile")},
        };
    }
};

} // namespace

QString userDefaultsKeyText(UserDefaultsKey key)
{
    switch (key) {
    case UserDefaultsKey::isLoggedIn:
        return ServiceKeys::isLoggedIn;
    case UserDefaultsKey::isFirstLaunch:
        return ServiceKeys::isFirstLaunch;
    case UserDefaultsKey::isProxingDefault:
        return ServiceKeys::isProxingDefault;
    case UserDefaultsKey::domain:
        return ServiceKeys::domain;
    case UserDefaultsKey::website:
        return ServiceKeys::website;
    case UserDefaultsKey::secret:
        return ServiceKeys::secret;
    case UserDefaultsKey::isRescuing:
        return ServiceKeys::isRescuing;
    case UserDefaultsKey::pushToken:
        return QStringLiteral("pushToken");
    case UserDefaultsKey::version:
        return ServiceKeys::version;
    }
    return {};
}

const QString& kDefaultDomainURL()
{
    // A static inside the function is set at the first call, not during the start-up of global
    // objects, and C++ makes that first call thread-safe. The returned reference stays valid for
    // later callers.
    static const QString value = requiredBuildSetting(ServiceBuildKeys::DefaultDomainURL);
    return value;
}

const QString& kDefaultWebsiteURL()
{
    static const QString value = requiredBuildSetting(ServiceBuildKeys::DefaultWebsiteURL);
    return value;
}

const QString& kDefaultSecretURL()
{
    static const QString value = requiredBuildSetting(ServiceBuildKeys::DefaultSecretURL);
    return value;
}

const std::optional<QString>& kDeviceKey()
{
    static const std::optional<QString> value = [] {
        const QString key = requiredBuildSetting(ServiceBuildKeys::DeviceKey);
        // NetworkClient takes the key as an optional, so an empty text becomes nullopt and "no
        // key" cannot be mistaken for a key of length zero.
        return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
    }();
    return value;
}

QUrl kBaseAPIURL()
{
    // Only this address gets a suffix. A NetworkClient keeps the address it was made with, which
    // is why OrvelAuth::updateDomain() drops the shared client after writing the setting.
    return addressFromSetting(ServiceKeys::domain, kDefaultDomainURL(), QStringLiteral("api/"));
}

QUrl kWebsiteURL()
{
    return addressFromSetting(ServiceKeys::website, kDefaultWebsiteURL());
}

QUrl kSecretURL()
{
    return addressFromSetting(ServiceKeys::secret, kDefaultSecretURL());
}

const Connection& kDefaultConnection()
{
    // Filler values for a connection that is not a real one; only the server comes from the build
    // settings. The object is built once and handed out const, so a caller that wants to change a
    // field needs a copy.
    static const Connection connection = [] {
        Connection placeholder;
        placeholder.name = QStringLiteral("noname");
        placeholder.server = requiredBuildSetting(ServiceBuildKeys::PlaceholderServer);
        placeholder.is_shared = false;
        placeholder.country = QStringLiteral("Null");
        placeholder.city = QStringLiteral("Null");
        placeholder.method = QStringLiteral("method");
        placeholder.ss_protocol = QStringLiteral("protocol");
        placeholder.obfs = QStringLiteral("obfs");
        placeholder.port = 1234;
        placeholder.password = QStringLiteral("password");
        placeholder.last_use_time = 0;
        placeholder.used_traffic = 0;
        placeholder.traffic_enabled = 0;
        placeholder.node_type = QStringLiteral("general");
        placeholder.params_add = 1;
        placeholder.node_mark = QStringLiteral("未知连接");
        placeholder.is_elite = false;
        return placeholder;
    }();
    return connection;
}

const QMap<qint64, QString>& kISPNames()
{
    // tr() runs only at the first call, so the names stay in the language active then; a
    // translator installed later does not change them.
    static const QMap<qint64, QString> names = ISPNames::make();
    return names;
}

void registerServiceDefaults()
{
    UserDefaults& defaults = UserDefaults::standard();
    // Building this map reads the three default addresses, so a missing one is logged during this
    // call at the latest. Of the keys in userDefaultsKeyText(), pushToken alone gets no default.
    defaults.registerDefaults(QVariantMap{
        {ServiceKeys::isFirstLaunch, true},
        {ServiceKeys::isLoggedIn, false},
        {ServiceKeys::isProxingDefault, false},
        {ServiceKeys::domain, kDefaultDomainURL()},
        {ServiceKeys::website, kDefaultWebsiteURL()},
        {ServiceKeys::isRescuing, false},
        {ServiceKeys::secret, kDefaultSecretURL()},
        {ServiceKeys::version, QStringLiteral("1.0.0")},
    });
    // Read back through the settings after registering, so the printed line shows what a reader of
    // the setting gets.
    const std::optional<QString> website = defaults.stringForKey(ServiceKeys::website);
    StandardOutput::printLine(QStringLiteral("website is: ") + website.value_or(QStringLiteral("(none)")));
}

NetworkClient& networkClient()
{
    // The static holds a share in the client, so the returned reference stays valid after
    // resetShared() has emptied the shared storage; it still means the client made first, with its
    // base address.
    static const std::shared_ptr<NetworkClient> client = NetworkClient::shared();
    return *client;
}
