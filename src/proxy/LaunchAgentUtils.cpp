/*
 * Keeps two launchd agents in step with the settings: it works out their paths, writes their
 * property lists and configuration files, and runs the bundle scripts that control them. The two
 * refresh functions tie this together. Each writes the property list first, because its result
 * decides whether the configuration is written in the same pass, and runs the control scripts
 * afterwards. The writers compare a file's SHA-1 before and after, so false can mean an unchanged
 * file as well as a failed write. Nothing is cached here; settings and profiles are read again on
 * each call.
 */
#include "LaunchAgentUtils.h"

#include "PACUtils.h"
#include "ProxyDefaults.h"
#include "ServerProfileManager.h"
#include "platform/Bundle.h"
#include "platform/Crypto.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

namespace LaunchAgents {

QString supportFolderPath()
{
    return QDir::homePath() + QStringLiteral("/Library/Application Support/Orvelpath/");
}

QString launchAgentsFolderPath()
{
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents/");
}

// The property list runs the program from this path without a version, while the install check
// looks into a folder named after the version.
QString ssLocalProgramPath()
{
    return supportFolderPath() + QStringLiteral("ss-local");
}

QStringList ssLocalInstallCheckPaths()
{
    // With the version in the folder name, a build that names another version does not find its
    // program here and runs the install script again.
    return {supportFolderPath() + QStringLiteral("ss-local-") + QStringLiteral("2.5.6.12.static") +
                QStringLiteral("/ss-local"),
            supportFolderPath() + QStringLiteral("libcrypto.1.0.0.dylib")};
}

QString privoxyProgramPath()
{
    return supportFolderPath() + QStringLiteral("privoxy");
}

QString privoxyInstallCheckPath()
{
    return supportFolderPath() + QStringLiteral("privoxy-") + QStringLiteral("3.0.26.static") +
           QStringLiteral("/privoxy");
}

QString ssLocalConfigPath()
{
    return supportFolderPath() + SSLocalConfigFileName;
}

QString privoxyConfigPath()
{
    return supportFolderPath() + PrivoxyConfigFileName;
}

QString ssLocalAgentPlistPath()
{
    return launchAgentsFolderPath() + SSLocalLabel + QStringLiteral(".plist");
}

QString privoxyAgentPlistPath()
{
    return launchAgentsFolderPath() + PrivoxyLabel + QStringLiteral(".plist");
}

QString ssLocalLogPath()
{
    return QDir::homePath() + QStringLiteral("/Library/Logs/ss-local.log");
}

QString privoxyLogPath()
{
    return QDir::homePath() + QStringLiteral("/Library/Logs/privoxy.log");
}

// Built from the settings at the time of the call, so switching UDP relay, verbose mode or the
// running mode changes the list, which writeAgentPlist() then reports.
QVariantMap ssLocalAgentDictionary()
{
    const UserDefaults& defaults = UserDefaults::standard();
    // The configuration file is given by name alone; it resolves against the WorkingDirectory
    // entry below, so the two must stay together.
    QStringList arguments{ssLocalProgramPath(), QStringLiteral("-c"), SSLocalConfigFileName};
    if (defaults.boolForKey(ProxyKeys::LocalSocks5EnableUDPRelay))
        arguments << QStringLiteral("-u");
    if (defaults.boolForKey(ProxyKeys::LocalSocks5EnableVerboseMode))
        arguments << QStringLiteral("-v");
    // Only the white list mode passes a rules file. In every other mode the option is left out
    // altogether.
    if (defaults.stringForKey(ProxyKeys::ShadowsocksRunningMode) == RunningModeValue::WhiteList) {
        arguments << QStringLiteral("--acl")
                  << rulesFolderPath() + defaults.stringForKey(ProxyKeys::ACLFileName).value_or(QString());
    }
    // KeepAlive makes launchd start the program again whenever it exits, so killing the process
    // does not stop the agent. DYLD_LIBRARY_PATH lets ss-local load libraries that lie in the
    // support folder.
    return {
        {QStringLiteral("Label"), SSLocalLabel},
        {QStringLiteral("WorkingDirectory"), supportFolderPath()},
        {QStringLiteral("KeepAlive"), true},
        {QStringLiteral("StandardOutPath"), ssLocalLogPath()},
        {QStringLiteral("StandardErrorPath"), ssLocalLogPath()},
        {QStringLiteral("ProgramArguments"), arguments},
        {QStringLiteral("EnvironmentVariables"),
         QVariantMap{{QStringLiteral("DYLD_LIBRARY_PATH"), supportFolderPath()}}},
    };
}

QVariantMap privoxyAgentDictionary()
{
    // No setting goes into this list, only paths under the home folder and fixed names.
    // "--no-daemon" keeps privoxy in the foreground; if it detached itself, launchd would take the
    // agent for ended and start it again.
    return {
        {QStringLiteral("Label"), PrivoxyLabel},
        {QStringLiteral("WorkingDirectory"), supportFolderPath()},
        {QStringLiteral("KeepAlive"), true},
        {QStringLiteral("StandardOutPath"), privoxyLogPath()},
        {QStringLiteral("StandardErrorPath"), privoxyLogPath()},
        {QStringLiteral("ProgramArguments"),
         QStringList{privoxyProgramPath(), QStringLiteral("--no-daemon"), PrivoxyConfigFileName}},
    };
}

} // namespace LaunchAgents

using namespace LaunchAgents;

namespace {

// The support folder holds the server password (in ss-local's configuration), so it is made
// private to the user.
bool ensureSupportFolder()
{
    const QString path = supportFolderPath();
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkpath(path))
        return false;
    // A folder needs the execute bit to be entered; without it the owner could not open the files
    // inside.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Replaces the file whole, readable by the user alone.
bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure before
    // that leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Done before the first byte is written, so the password does not reach the disk under wider
    // permissions.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    // A short write counts as a failure too, so a truncated configuration never replaces a whole
    // one.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool writeAgentPlist(const QString& path, const QVariantMap& dictionary)
{
    if (!QDir().mkpath(launchAgentsFolderPath())) {
        SystemLog::log(QStringLiteral("Cannot create the launch agents folder %1").arg(launchAgentsFolderPath()));
        return false;
    }
    // A file that does not exist yet gives "", so its first successful write counts as a change.
    const QString before = fileSHA1Hex(path);
    // A failed write shows as an unchanged digest; the old file, if any, is left whole.
    (void)PropertyList::writeFile(path, dictionary);
    return before != fileSHA1Hex(path);
}

bool isOn(const QString& key)
{
    return UserDefaults::standard().boolForKey(key);
}

QString listenAddress(const QString& addressKey, const QString& portKey)
{
    const UserDefaults& defaults = UserDefaults::standard();
    return defaults.stringForKey(addressKey).value_or(QString()) + u':' +
           QString::number(defaults.integerForKey(portKey));
}

} // namespace

void installSSLocalBinaries()
{
    const QStringList checks = ssLocalInstallCheckPaths();
    // One missing path is enough to run the install script again.
    if (std::all_of(checks.cbegin(), checks.cend(), [](const QString& path) { return QFileInfo::exists(path); }))
        return;
    runBundledScript(QStringLiteral("install_ss_local.sh"), QStringLiteral("Install ss-local succeeded."),
                     QStringLiteral("Install ss-local failed."));
}

void installPrivoxyBinaries()
{
    if (QFileInfo::exists(privoxyInstallCheckPath()))
        return;
    runBundledScript(QStringLiteral("install_privoxy.sh"), QStringLiteral("Install privoxy succeeded."),
                     QStringLiteral("Install privoxy failed."));
}

void runBundledScript(const QString& name, const QString& successMessage, const QString& failureMessage)
{
    const std::optional<QString> path = Bundle::main().pathForResource(name);
    if (!path) {
        SystemLog::log(QStringLiteral("The application bundle has no %1").arg(name));
        SystemLog::log(failureMessage);
        return;
    }
    // Blocks until the script ends, so callers can rely on the order in which they run several
    // scripts.
    const Result<int> status = ProcessRunner::run(*path, {QString()});
    if (status && *status == 0) {
        SystemLog::log(successMessage);
        return;
    }
    // Without a status the run itself failed, and its reason is logged ahead of the general
    // message. A script that ran and exited with 1, say, gives the failure message alone.
    if (!status)
        SystemLog::log(status.error());
    SystemLog::log(failureMessage);
}

void startSSLocalAgent()
{
    runBundledScript(QStringLiteral("start_ss_local.sh"), QStringLiteral("Start ss-local succeeded."),
                     QStringLiteral("Start ss-local failed."));
}

void reloadSSLocalAgent()
{
    runBundledScript(QStringLiteral("reload_conf_ss_local.sh"), QStringLiteral("Start ss-local succeeded."),
                     QStringLiteral("Start ss-local failed."));
}

void stopSSLocalAgent()
{
    runBundledScript(QStringLiteral("stop_ss_local.sh"), QStringLiteral("Stop ss-local succeeded."),
                     QStringLiteral("Stop ss-local failed."));
}

void startPrivoxyAgent()
{
    runBundledScript(QStringLiteral("start_privoxy.sh"), QStringLiteral("Start privoxy succeeded."),
                     QStringLiteral("Start privoxy failed."));
}

void reloadPrivoxyAgent()
{
    runBundledScript(QStringLiteral("reload_conf_privoxy.sh"), QStringLiteral("reload privoxy succeeded."),
                     QStringLiteral("reload privoxy failed."));
}

void stopPrivoxyAgent()
{
    runBundledScript(QStringLiteral("stop_privoxy.sh"), QStringLiteral("Stop privoxy succeeded."),
                     QStringLiteral("Stop privoxy failed."));
}

bool writeSSLocalAgentPlist()
{
    return writeAgentPlist(ssLocalAgentPlistPath(), ssLocalAgentDictionary());
}

bool writePrivoxyAgentPlist()
{
    return writeAgentPlist(privoxyAgentPlistPath(), privoxyAgentDictionary());
}

bool saveSSLocalConfig(const QVariantMap& config)
{
    const QString failure = QStringLiteral("Write ss-local file failed.");
    QJsonObject object;
    for (auto it = config.cbegin(); it != config.cend(); ++it) {
        const QJsonValue value = QJsonValue::fromVariant(it.value());
        // A null made from a variant that was not null marks a value that did not convert. The
        // whole save is then given up, before the file is touched; a variant that was null to
        // begin with is written as null.
        if (value.isUndefined() || (value.isNull() && !it.value().isNull())) {
            SystemLog::log(failure);
            return false;
        }
        object.insert(it.key(), value);
    }
    // QJsonObject keeps its keys sorted, so equal settings give equal bytes and the digest
    // comparison below sees no change.
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);

    const QString path = ssLocalConfigPath();
    const QString before = fileSHA1Hex(path);
    // The folder has to come first, since QSaveFile does not create missing folders.
    if (!ensureSupportFolder() || !writeFileAtomically(path, json)) {
        SystemLog::log(failure);
        return false;
    }
    return before != fileSHA1Hex(path);
}

bool savePrivoxyConfig()
{
    const QString failure = QStringLiteral("Write privoxy file failed.");
    const std::optional<QString> templatePath = Bundle::main().pathForResource(PrivoxyTemplateName);
    QFile templateFile(templatePath.value_or(QString()));
    // The path is tested first, so without a template no open is attempted.
    if (!templatePath || !templateFile.open(QIODevice::ReadOnly)) {
        SystemLog::log(failure);
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(templateFile.readAll());
    // The decoder puts replacement characters in place of invalid bytes; without this check they
    // would end up in the written configuration.
    if (decoder.hasError()) {
        SystemLog::log(failure);
        return false;
    }
    // Fills in the address privoxy listens on, then the one where ss-local listens, to which
    // privoxy forwards. Each placeholder is replaced wherever it occurs in the template.
    text.replace(QStringLiteral("{http}"), listenAddress(ProxyKeys::LocalHTTPListenAddress, ProxyKeys::LocalHTTPListenPort));
    text.replace(QStringLiteral("{socks5}"),
                 listenAddress(ProxyKeys::LocalSocks5ListenAddress, ProxyKeys::LocalSocks5ListenPort));

    const QString path = privoxyConfigPath();
    const QString before = fileSHA1Hex(path);
    if (!ensureSupportFolder() || !writeFileAtomically(path, text.toUtf8())) {
        SystemLog::log(failure);
        return false;
    }
    return before != fileSHA1Hex(path);
}

void deleteSupportFile(const QString& name)
{
    QFile::remove(supportFolderPath() + name);
}

void deleteSSLocalConfig()
{
    deleteSupportFile(SSLocalConfigFileName);
}

void deletePrivoxyConfig()
{
    deleteSupportFile(PrivoxyConfigFileName);
}

QString sha1Hex(const QByteArray& data)
{
    return QString::fromLatin1(Crypto::sha1(data).toHex());
}

QString fileSHA1Hex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error, so only the error state reveals a partial
    // read.
    if (file.error() != QFileDevice::NoError)
        return {};
    // An empty file still gives 40 digits and so differs from a file that cannot be read.
    return sha1Hex(bytes);
}

void refreshSSLocalService()
{
    // Written even when no profile is active; the result matters only further down, where it
    // decides about the configuration.
    const bool plistChanged = writeSSLocalAgentPlist();
    ServerProfileManager& store = ServerProfileManager::shared();
    // Without an active profile ss-local has nothing to connect to, so its configuration is
    // removed and the agent stopped. The PAC file and privoxy are still refreshed before leaving.
    if (store.effectiveActiveProfileId().isEmpty()) {
        deleteSSLocalConfig();
        stopSSLocalAgent();
        RegeneratePACIfNeeded();
        refreshPrivoxyService();
        return;
    }
    // With a new property list the configuration is left alone in this sync; the profile store
    // writes it whenever the profiles are saved.
    if (const ServerProfilePtr profile = store.activeProfile(); profile && !plistChanged)
        (void)saveSSLocalConfig(profile->ssLocalConfig());
    // With the switch off nothing is started or reloaded here; this function stops the agent only
    // in the branch above.
    if (isOn(ProxyKeys::ShadowsocksOn)) {
        startSSLocalAgent();
        reloadSSLocalAgent();
    }
    RegeneratePACIfNeeded();
    refreshPrivoxyService();
}

void refreshPrivoxyService()
{
    const bool plistChanged = writePrivoxyAgentPlist();
    // The property list is already written at this point, but privoxy's configuration and running
    // state stay as they are.
    if (ServerProfileManager::shared().effectiveActiveProfileId().isEmpty())
        return;
    // The same rule as for ss-local: a changed property list puts off the configuration to a later
    // call.
    if (!plistChanged)
        (void)savePrivoxyConfig();
    if (isOn(ProxyKeys::LocalHTTPOn)) {
        reloadPrivoxyAgent();
    } else {
        // Also removes the file that savePrivoxyConfig() may have written just above.
        deletePrivoxyConfig();
        stopPrivoxyAgent();
    }
}
