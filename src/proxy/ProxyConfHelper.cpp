/*
 * Turns a routing mode into a command line for an outside helper program, runs that program, and
 * keeps the HTTP server that hands out the PAC file. Each enable or disable call builds its
 * arguments from the settings, adds the chosen network services and ends up in callHelper(). PAC
 * mode starts the server first because the helper needs its address; the global and off modes stop
 * it after the helper has run, so the system is told of the new mode before the old address goes
 * dead. Helper failures are logged, not returned, so callers do not learn of them.
 */
#include "ProxyConfHelper.h"

#include "platform/AdminScript.h"
#include "platform/Bundle.h"
#include "platform/ProcessRunner.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "proxy/PACServer.h"
#include "proxy/PACUtils.h"
#include "proxy/ProxyDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>

namespace {

const QString kInstallScriptName = QStringLiteral("install_helper.sh");
const QString kGeneratedPACName = QStringLiteral("hi");

// The one PAC server of the process; none until the first start.
std::unique_ptr<PACServer>& pacServer()
{
    static std::unique_ptr<PACServer> server;
    return server;
}

// Takes off one line end at most: "\n" becomes empty and is then not logged, while "a\n\n" keeps
// one of its two.
QString withoutLineEnd(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// An empty file is a success with zero bytes; nullopt means that the open failed or that an error
// came up part way through the read.
std::optional<QByteArray> readPACFile(const QString& filePath, const QString& servedPath)
{
    QFile file(filePath);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        if (file.error() == QFileDevice::NoError)
            return bytes;
    }
    SystemLog::log(QStringLiteral("PAC server: cannot read %1 (%2); %3 answers 404 until the next start")
                       .arg(filePath, file.errorString(), servedPath));
    return std::nullopt;
}

} // namespace

QString ProxyConfHelper::helperPath()
{
    QString root = qEnvironmentVariable("ORVELPATH_MACHINE_ROOT");
    if (root.isEmpty())
        root = QStringLiteral("/");
    // With root "/" the joined text begins with "//Library"; cleanPath folds that into "/Library".
    return QDir::cleanPath(root + QStringLiteral("/Library/Application Support/Orvelpath/proxy_conf_helper"));
}

bool ProxyConfHelper::isVersionOk()
{
    const Result<ProcessOutput> run = ProcessRunner::capture(helperPath(), {QStringLiteral("-v")});
    if (!run) {
        // Missing after a cancelled installation, or not executable: as good as a wrong version.
        SystemLog::log(QStringLiteral("cannot run shadowsocks helper: %1").arg(run.error()));
        return false;
    }
    // The whole output must equal the version text, so even a trailing line end counts as a
    // mismatch. The exit status is not consulted.
    return QString::fromUtf8(run->standardOutput) == kExpectedVersion;
}

void ProxyConfHelper::install()
{
    // Testing for the file first means a machine without the helper goes straight to the
    // installation, with no failed version run in the log.
    if (QFileInfo::exists(helperPath()) && isVersionOk())
        return;

    const QString script = Bundle::main().resourcePath() + u'/' + kInstallScriptName;
    SystemLog::log(QStringLiteral("run install script: %1").arg(script));
    const Result<AdminScript::Success> run = AdminScript::runScript(script);
    if (run) {
        SystemLog::log(QStringLiteral("installation success"));
    } else {
        SystemLog::log(QStringLiteral("install script: %1").arg(run.error()));
        SystemLog::log(QStringLiteral("installation failure"));
    }
}

void ProxyConfHelper::callHelper(const QStringList& arguments)
{
    const QString helper = helperPath();
    SystemLog::log(QStringLiteral("run shadowsocks helper: %1").arg(helper));
    const Result<ProcessOutput> run = ProcessRunner::capture(helper, arguments);
    if (!run) {
        SystemLog::log(QStringLiteral("cannot run shadowsocks helper: %1").arg(run.error()));
        return;
    }
    const QString output = withoutLineEnd(run->standardOutput);
    if (!output.isEmpty())
        SystemLog::log(output);
    const QString errors = withoutLineEnd(run->standardError);
    if (!errors.isEmpty())
        SystemLog::log(errors);
}

// Appends in place, one flag per service: {"Wi-Fi", "Ethernet"} adds "--network-service Wi-Fi
// --network-service Ethernet". Nothing is added when automatic configuration is on or no list is
// stored.
void ProxyConfHelper::addArguments4ManualSpecifyNetworkServices(QStringList& arguments)
{
    const UserDefaults& defaults = UserDefaults::standard();
    if (defaults.boolForKey(ProxyKeys::AutoConfigureNetworkServices))
        return;
    const std::optional<QStringList> services = defaults.stringArrayForKey(ProxyKeys::Proxy4NetworkServices);
    if (!services)
        return;
    for (const QString& service : *services)
        arguments << QStringLiteral("--network-service") << service;
}

void ProxyConfHelper::enablePACProxy(const QString& pacFileName)
{
    const QString url = startPACServer(pacFileName);
    QStringList arguments{QStringLiteral("--mode"), QStringLiteral("auto"), QStringLiteral("--pac-url"), url};
    addArguments4ManualSpecifyNetworkServices(arguments);
    callHelper(arguments);
}

void ProxyConfHelper::enableGlobalProxy()
{
    const UserDefaults& defaults = UserDefaults::standard();
    QStringList arguments{QStringLiteral("--mode"), QStringLiteral("global"), QStringLiteral("--port"),
        QString::number(defaults.integerForKey(ProxyKeys::LocalSocks5ListenPort))};
    // Both switches must be on; otherwise the helper gets the SOCKS5 port alone.
    if (defaults.boolForKey(ProxyKeys::LocalHTTPOn) && defaults.boolForKey(ProxyKeys::LocalHTTPFollowGlobal))
        arguments << QStringLiteral("--privoxy-port")
                  << QString::number(defaults.integerForKey(ProxyKeys::LocalHTTPListenPort));
    addArguments4ManualSpecifyNetworkServices(arguments);
    callHelper(arguments);
    stopPACServer();
}

void ProxyConfHelper::enableWhiteListProxy()
{
    // The global command line; white-list mode itself goes through enablePACProxy("whitelist.pac").
    enableGlobalProxy();
}

void ProxyConfHelper::disableProxy(const QString& unused)
{
    Q_UNUSED(unused)
    QStringList arguments{QStringLiteral("--mode"), QStringLiteral("off")};
    addArguments4ManualSpecifyNetworkServices(arguments);
    callHelper(arguments);
    stopPACServer();
}

QString ProxyConfHelper::startPACServer(const QString& pacFileName)
{
    const QString folder = rulesFolderPath();
    // "hi" is an alias: the file read is gfwlist.js and the path served is /proxy.pac. Other names
    // serve for both, so "whitelist.pac" is read from the rules folder and served as
    // /whitelist.pac.
    const bool generated = pacFileName == kGeneratedPACName;
    const QString filePath = folder + (generated ? QStringLiteral("gfwlist.js") : pacFileName);
    const QString servedPath = generated ? QStringLiteral("/proxy.pac") : u'/' + pacFileName;

    // The bytes of this moment are served until the next start, whatever happens to the file.
    std::optional<QByteArray> body = readPACFile(filePath, servedPath);

    // The old server has to go before the new one starts, since both normally listen on the same
    // port.
    stopPACServer();
    const UserDefaults& defaults = UserDefaults::standard();
    // The server and the returned address share this one value, so they cannot name different
    // ports.
    const auto port = static_cast<quint16>(defaults.integerForKey(ProxyKeys::PacServerListenPort));
    pacServer() = std::make_unique<PACServer>(port, servedPath, std::move(body));
    // A server that cannot listen has logged why; the address is handed out all the same.
    (void)pacServer()->start();

    const QString address = defaults.stringForKey(ProxyKeys::PacServerListenAddress).value_or(QString());
    return QStringLiteral("http://") + address + u':' + QString::number(port) + servedPath;
}

void ProxyConfHelper::stopPACServer()
{
    // Held by reference so that reset() empties the shared slot. With no server running this does
    // nothing, which lets the other modes call it unconditionally.
    std::unique_ptr<PACServer>& server = pacServer();
    if (!server)
        return;
    server->stop();
    server.reset();
}
