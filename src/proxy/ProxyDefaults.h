/*
 * Holds the setting names as shared constants, so that code reading a setting and code registering
 * its default use the same spelling, and declares the functions that build and register those
 * defaults. The strings are the lookup keys themselves: changing one cuts the program off from
 * values already saved under the old text.
 */
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// Settings keys of the proxy core and their registered defaults.
namespace ProxyKeys {
inline const QString ShadowsocksOn = QStringLiteral("ShadowsocksOn");
// Holds one of the RunningModeValue strings; the registered default is "whiteList".
inline const QString ShadowsocksRunningMode = QStringLiteral("ShadowsocksRunningMode");
inline const QString LocalSocks5ListenPort = QStringLiteral("LocalSocks5.ListenPort");
inline const QString LocalSocks5ListenAddress = QStringLiteral("LocalSocks5.ListenAddress");
// Used for the address handed to the system; startPACServer() does not pass it to the server.
inline const QString PacServerListenAddress = QStringLiteral("PacServer.ListenAddress");
// Read at each server start, so a change takes effect with the next startPACServer() call.
inline const QString PacServerListenPort = QStringLiteral("PacServer.ListenPort");
inline const QString LocalSocks5Timeout = QStringLiteral("LocalSocks5.Timeout");
inline const QString LocalSocks5EnableUDPRelay = QStringLiteral("LocalSocks5.EnableUDPRelay");
inline const QString LocalSocks5EnableVerboseMode = QStringLiteral("LocalSocks5.EnableVerboseMode");
inline const QString GFWListURL = QStringLiteral("GFWListURL");
inline const QString WhiteListURL = QStringLiteral("WhiteListURL");
inline const QString ACLWhiteListURL = QStringLiteral("ACLWhiteListURL");
inline const QString ACLAutoListURL = QStringLiteral("ACLAutoListURL");
// Its default is a whole address from the build setting of the same name, not a path added to the
// rule list host.
inline const QString ACLProxyBackCHNURL = QStringLiteral("ACLProxyBackCHNURL");
// While this is true, the list under Proxy4NetworkServices is ignored.
inline const QString AutoConfigureNetworkServices = QStringLiteral("AutoConfigureNetworkServices");
inline const QString LocalHTTPListenAddress = QStringLiteral("LocalHTTP.ListenAddress");
inline const QString LocalHTTPListenPort = QStringLiteral("LocalHTTP.ListenPort");
// The key has no dot, unlike its "LocalHTTP." neighbours.
inline const QString LocalHTTPOn = QStringLiteral("LocalHTTPOn");
// Counts in global mode only together with LocalHTTPOn; the HTTP port is passed to the helper when
// both are true.
inline const QString LocalHTTPFollowGlobal = QStringLiteral("LocalHTTP.FollowGlobal");
inline const QString AutoCheckUpdate = QStringLiteral("AutoCheckUpdate");
inline const QString ACLFileName = QStringLiteral("ACLFileName");
inline const QString Subscribes = QStringLiteral("Subscribes");
inline const QString AutoUpdateSubscribe = QStringLiteral("AutoUpdateSubscribe");

// Never registered.
inline const QString ServerProfiles = QStringLiteral("ServerProfiles");
inline const QString ActiveServerProfileId = QStringLiteral("ActiveServerProfileId");
inline const QString LocalSocks5ListenPortOld = QStringLiteral("LocalSocks5.ListenPort.Old");
// A list of strings, each passed to the helper as one network service.
inline const QString Proxy4NetworkServices = QStringLiteral("Proxy4NetworkServices");
inline const QString ConnectAtLaunch = QStringLiteral("ConnectAtLaunch");
} // namespace ProxyKeys

// Values of "ShadowsocksRunningMode"; compared exactly, letter case included.
namespace RunningModeValue {
// The stored text must match one of these exactly, so "whitelist" is not the white-list mode.
inline const QString Auto = QStringLiteral("auto");
inline const QString WhiteList = QStringLiteral("whiteList");
inline const QString Global = QStringLiteral("global");
inline const QString Manual = QStringLiteral("manual");
} // namespace RunningModeValue

// The proxy core's defaults, key and value, in registration order.
QList<QPair<QString, QVariant>> proxyDefaultsTable();

// Registers proxyDefaultsTable() with the standard user defaults in one call.
void registerProxyDefaults();
