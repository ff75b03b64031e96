// demo-service: a local stand-in for the service, on 127.0.0.1. See --help.

#include "AccountBook.h"
#include "AccountsFile.h"
#include "DemoOptions.h"
#include "DemoService.h"
#include "RequestLog.h"
#include "platform/BuildSettings.h"
#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QDateTime>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

const char* const kLoopback = "127.0.0.1";

// An empty value is reported as missing, so callers need only one test.
std::optional<QString> setting(const char* key)
{
    std::optional<QString> value = BuildSettings::string(QString::fromLatin1(key));
    if (value && value->isEmpty())
        return std::nullopt;
    return value;
}

QString missingSetting(const char* key)
{
    return QStringLiteral("the build setting \"%1\" is missing from %2/build-settings.json")
        .arg(QString::fromLatin1(key), Bundle::main().resourcePath());
}

struct BuiltInAccount {
    QString email;
    QString password;
};

// Yields both halves or nothing, so a caller holding a value can use the e-mail and password
// without further checks.
std::optional<BuiltInAccount> builtInAccount()
{
    const std::optional<QString> email = setting("DemoAccountEmail");
    const std::optional<QString> password = setting("DemoAccountPassword");
    if (!email || !password)
        return std::nullopt;
    return BuiltInAccount{*email, *password};
}

// Seconds since the epoch; main takes the start time from it and also passes the function itself
// to the account book.
qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Serves until SIGINT or SIGTERM. The signals are blocked in every thread and taken here with
// sigwait, so stopping is ordinary code rather than a signal handler.
int serve(httplib::Server& server, const sigset_t& stopSignals)
{
    // The mutex guards listenDone, which the condition variable waits on; the two atomics are read
    // and written outside it.
    std::mutex mutex;
    std::condition_variable finished;
    bool listenDone = false;
    std::atomic<bool> stopping = false;
    std::atomic<bool> gaveUp = false;

    // The thread uses this function's locals by reference, so it must be joined before serve
    // returns.
    std::thread listener([&] {
        server.listen_after_bind();
        {
            const std::lock_guard lock(mutex);
            listenDone = true;
        }
        finished.notify_all();
        // The server gave up on its own: wake the waiting main thread.
        if (!stopping) {
            // SIGTERM is blocked in this process, so the signal sent next stays pending until
            // sigwait takes it instead of ending the process.
            gaveUp = true;
            ::kill(::getpid(), SIGTERM);
        }
    });

    int signal = 0;
    sigwait(&stopSignals, &signal);
    // Set before the first stop(), so the listener sees that its end was asked for and does not
    // count it as giving up.
    stopping = true;
    // stop() does nothing until the server runs, so a signal that comes right after start-up
    // is repeated until the listener has ended.
    std::unique_lock lock(mutex);
    while (!listenDone) {
        server.stop();
        // The wait releases the mutex, without which the listener could not set listenDone; the 20
        // ms limit is the pause before stop() is tried again.
        finished.wait_for(lock, std::chrono::milliseconds(20));
    }
    lock.unlock();
    listener.join();
    // Read after the join, when the listener can no longer change it.
    if (gaveUp)
        logProblem(QStringLiteral("the server stopped listening"));
    return gaveUp ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before any thread is started, since new threads inherit the mask. A thread with
    // SIGTERM unblocked would let the default action end the process before sigwait sees the
    // signal.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication application(argc, argv);
    const Result<DemoOptions, QString> parsed = parseDemoOptions(application.arguments().mid(1));
    if (!parsed) {
        logProblem(parsed.error() + QStringLiteral(" (see --help)"));
        // Status 2 means unusable options, settings or accounts; a failed bind, a server that
        // stops by itself or help text that cannot be written gives 1.
        return 2;
    }
    const DemoOptions& options = parsed.value();
    // Before anything reads the bundle: the build settings come from the same folder.
    if (options.bundleDir)
        qputenv("ORVELPATH_BUNDLE_DIR", options.bundleDir->toLocal8Bit());

    // Looked up before the help branch because the help text shows this account; a missing one is
    // not yet an error here.
    const std::optional<BuiltInAccount> demoAccount = builtInAccount();
    if (options.help) {
        const QString account = demoAccount
            ? QStringLiteral("e-mail %1, password %2").arg(demoAccount->email, demoAccount->password)
            : QStringLiteral("none: the bundle's build settings lack \"DemoAccountEmail\" or \"DemoAccountPassword\"");
        std::fputs(demoHelpText(account).toLocal8Bit().constData(), stdout);
        // Output is buffered, so a failed write may only show up at the flush; it then turns into
        // exit status 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    const std::optional<QString> deviceKey = setting("DeviceKey");
    const std::optional<QString> dataPassword = setting("DataPassword");
    // A password from the command line wins over the build setting, which is then not looked up.
    const std::optional<QString> ssPassword = options.ssPassword ? options.ssPassword : setting("DemoShadowsocksPassword");
    // Checks in this order and reports only the first missing value. The dereferences of the three
    // optionals further down rely on this loop.
    for (const auto& [value, key] : {std::pair{deviceKey, "DeviceKey"}, std::pair{dataPassword, "DataPassword"},
                                     std::pair{ssPassword, "DemoShadowsocksPassword"}}) {
        if (!value) {
            logProblem(missingSetting(key));
            return 2;
        }
    }
    // The built-in account is needed only without an accounts file. The branch below that
    // dereferences demoAccount depends on this check.
    if (!options.accountsFile && !demoAccount) {
        logProblem(missingSetting("DemoAccountEmail") + QStringLiteral(" (or \"DemoAccountPassword\"); give --accounts"));
        return 2;
    }

    httplib::Server server;
    // Port 0 lets the system pick a free port. Both ways of binding are reduced to one number, the
    // bound port or -1, so a single test covers failure.
    const int port = options.port == 0 ? server.bind_to_any_port(kLoopback)
                                       : (server.bind_to_port(kLoopback, options.port) ? int(options.port) : -1);
    if (port <= 0) {
        logProblem(QStringLiteral("cannot listen on %1:%2").arg(QString::fromLatin1(kLoopback)).arg(options.port));
        return 1;
    }
    // Built from the bound port, not the requested one, which may be 0. This is why binding comes
    // before the account records, whose feed address is derived from it.
    const QString ownAddress = QStringLiteral("http://%1:%2/").arg(QString::fromLatin1(kLoopback)).arg(port);

    AccountDefaults defaults;
    defaults.ssHost = options.ssHost;
    defaults.ssPort = options.ssPort;
    defaults.ssPassword = *ssPassword;
    defaults.ssMethod = options.ssMethod;
    defaults.feedUrl = ownAddress + QStringLiteral("feed/");
    defaults.startTime = now();

    // Sign-ups get the records of this template; it must decode before anything is served.
    if (const Result<User, QString> probe = completeUser({}, QStringLiteral("probe"), defaults); !probe) {
        logProblem(QStringLiteral("the demo records do not decode: %1").arg(probe.error()));
        return 2;
    }
    QList<DemoAccount> accounts;
    if (options.accountsFile) {
        Result<QList<DemoAccount>, QString> loaded = loadAccountsFile(*options.accountsFile, defaults);
        if (!loaded) {
            logProblem(loaded.error());
            return 2;
        }
        accounts = std::move(loaded).value();
    } else {
        // value() is taken without a test because the probe above has already decoded the same
        // template with the same defaults; only the e-mail differs.
        accounts.append(DemoAccount{demoAccount->email, demoAccount->password,
                                    completeUser({}, demoAccount->email, defaults).value()});
    }
    // The callback holds its own copy of the defaults and builds the records for an e-mail the
    // book passes in, relying on the same probe.
    AccountBook book(
        accounts, [defaults](const QString& email) { return completeUser({}, email, defaults).value(); },
        options.tokenLifetime, now);

    ServiceSetup setup;
    setup.deviceKey = deviceKey->toUtf8();
    setup.dataPassword = *dataPassword;
    setup.bundleDir = Bundle::main().resourcePath();
    // Without rescue domains on the command line the list holds one entry, the service's own
    // address.
    for (const QString& url : options.rescueDomains.isEmpty() ? QStringList{ownAddress} : options.rescueDomains)
        setup.rescue.domains.append(Domain{url, defaults.startTime, false});
    setup.rescue.website = options.rescueWebsite;
    setup.rescue.secret = options.rescueSecret;
    setup.rescue.macos_version = options.rescueVersion;

    DemoService service(book, std::move(setup));
    service.install(server);

    // Printed only after the port is bound and flushed at once, because output to a pipe would
    // otherwise sit in the buffer while the server runs.
    std::fputs(QStringLiteral("demo-service listening on %1\n").arg(ownAddress).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return serve(server, stopSignals);
}
