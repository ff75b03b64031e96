/*
 * Builds the table of fallback settings and registers it with the user defaults as one map. The
 * rule list addresses are put together from a build setting each time the table is built, so a
 * build without that setting still gets a full table, with empty addresses in it.
 */
#include "ProxyDefaults.h"

#include "platform/BuildSettings.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <QVariantList>
#include <QVariantMap>

namespace {

// The download host of the rule lists is a value of the build.
QString ruleListURL(const QString& path)
{
    // A missing host and an empty one are treated alike. The message is logged per call, so one
    // table build without a host logs it four times.
    const std::optional<QString> host = BuildSettings::string(QStringLiteral("RuleListHost"));
    if (!host || host->isEmpty()) {
        SystemLog::log(QStringLiteral("Build setting RuleListHost is missing; rule lists cannot be downloaded"));
        return {};
    }
    QString base = *host;
    // The paths passed in begin with "/", so a host ending in "//" would otherwise give three
    // slashes in a row.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + path;
}

} // namespace

QList<QPair<QString, QVariant>> proxyDefaultsTable()
{
    using namespace ProxyKeys;
    // Ports are wrapped as quint16 and the timeout as uint, which fixes the type held by each
    // QVariant.
    return {
        {ShadowsocksOn, true},
        {ShadowsocksRunningMode, RunningModeValue::WhiteList},
        {LocalSocks5ListenPort, QVariant::fromValue<quint16>(1086)},
        {LocalSocks5ListenAddress, QStringLiteral("127.0.0.1")},
        {PacServerListenAddress, QStringLiteral("127.0.0.1")},
        {PacServerListenPort, QVariant::fromValue<quint16>(8090)},
        {LocalSocks5Timeout, QVariant::fromValue<uint>(60)},
        {LocalSocks5EnableUDPRelay, false},
        {LocalSocks5EnableVerboseMode, false},
        {GFWListURL, ruleListURL(QStringLiteral("/rules/gfwlist.txt"))},
        {WhiteListURL, ruleListURL(QStringLiteral("/rules/whitelist.pac"))},
        {ACLWhiteListURL, ruleListURL(QStringLiteral("/rules/chn.acl"))},
        {ACLAutoListURL, ruleListURL(QStringLiteral("/rules/gfwlist.acl"))},
        {ACLProxyBackCHNURL, BuildSettings::string(QStringLiteral("ACLProxyBackCHNURL")).value_or(QString())},
        {AutoConfigureNetworkServices, true},
        {LocalHTTPListenAddress, QStringLiteral("127.0.0.1")},
        {LocalHTTPListenPort, QVariant::fromValue<quint16>(1087)},
        {LocalHTTPOn, true},
        {LocalHTTPFollowGlobal, true},
        {AutoCheckUpdate, false},
        {ACLFileName, QStringLiteral("chn.acl")},
        {Subscribes, QVariantList()},
        {AutoUpdateSubscribe, false},
    };
}

void registerProxyDefaults()
{
    // The map sorts by key, so the table's order is not kept here; if a key were listed twice, the
    // later value would win.
    QVariantMap defaults;
    for (const auto& [key, value] : proxyDefaultsTable())
        defaults.insert(key, value);
    UserDefaults::standard().registerDefaults(defaults);
}
