#pragma once

#include <QString>
#include <QStringList>

// Everything about the system proxy: installing and version-checking the helper tool that sets
// it, building the tool's command lines for each routing mode, running it, and the PAC server
// that automatic and white-list mode point the system at. Class operations only; they run on
// the main thread and wait for the outside programs. Settings are read at every call.
class ProxyConfHelper {
public:
    ProxyConfHelper() = delete;

    static bool isVersionOk();
    static void install();
    // Runs the helper tool with the arguments and writes what it printed to the system log.
    static void callHelper(const QStringList& arguments);
    static void addArguments4ManualSpecifyNetworkServices(QStringList& arguments);
    // "hi" for automatic mode (the generated PAC file), "whitelist.pac" for white-list mode.
    static void enablePACProxy(const QString& pacFileName);
    static void enableGlobalProxy();
    static void enableWhiteListProxy();
    static void disableProxy(const QString& unused);
    // Replaces the PAC server with one serving the named file; returns the address to hand out.
    static QString startPACServer(const QString& pacFileName);
    static void stopPACServer();

    // "/Library/Application Support/Orvelpath/proxy_conf_helper" under the machine root, which is
    // $ORVELPATH_MACHINE_ROOT when set, else "/".
    static QString helperPath();
    static inline const QString kExpectedVersion = QStringLiteral("1.3.2");
};
