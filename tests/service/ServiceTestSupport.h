#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// Spins the event loop until done() holds; false when it still does not after a generous bound
// (a safety net against a hung test, not a measure of speed).
[[nodiscard]] bool waitUntil(const std::function<bool()>& done);
// Runs what is queued for the event loop right now, so that a completion that was wrongly queued
// twice would have run by the time the caller counts.
void drainEvents();

// Collects the results of completions that take one Bool.
class Outcomes {
public:
    std::function<void(bool)> completion();
    const QList<bool>& results() const { return *m_results; }
    // Waits for the first result and drains the queue; none when no result came.
    [[nodiscard]] std::optional<bool> wait();

private:
    std::shared_ptr<QList<bool>> m_results = std::make_shared<QList<bool>>();
};

// What the application logger writes to its file from the moment the watcher is made. The logger
// makes its file on first use, so the temporary home must be in place before that and stay for the
// whole test program.
class LogWatcher {
public:
    LogWatcher();
    // "LEVEL message" for every entry, e.g. "WARNING Failed to LOG IN with ERROR: notAuthenticated".
    QStringList entries() const;
    // The new part of the file as it stands.
    QString text() const;

private:
    qint64 m_start = 0;
};

// The keychain handle of the test: the real Secret Service of scripts/test under a server address of
// this test's own, so that suites running side by side never see each other's items. Every item is
// removed again on destruction.
class TestKeychain {
public:
    TestKeychain();
    ~TestKeychain();
    TestKeychain(const TestKeychain&) = delete;
    TestKeychain& operator=(const TestKeychain&) = delete;
    // Removes the items of every account.
    void clear();
    // The warnings the handle gave (a fallback to memory, failed writes).
    QStringList warnings() const { return *m_warnings; }

private:
    std::shared_ptr<QStringList> m_warnings = std::make_shared<QStringList>();
};

class DemoServiceProcess;

// The demo service on a free loopback port with an accounts file of the test, stopped again on
// destruction.
class DemoService {
public:
    struct Options {
        QJsonObject accounts; // the accounts file; empty for the built-in demo account
        std::optional<qint64> tokenLifetime;
        QStringList rescueDomains;
        std::optional<QString> rescueWebsite;
        std::optional<QString> rescueSecret;
        std::optional<QString> rescueVersion;
    };

    explicit DemoService(const Options& options);
    ~DemoService();
    DemoService(const DemoService&) = delete;
    DemoService& operator=(const DemoService&) = delete;

    // Why the service is not running; empty while it runs.
    const QString& problem() const { return m_problem; }
    // "http://127.0.0.1:PORT/" and the API below it.
    QUrl domainURL() const { return m_domain; }
    QUrl apiURL() const { return QUrl(m_domain.toString() + QStringLiteral("api/")); }
    // The service's own request log (its standard error) so far.
    QString requestLog();

    // An accounts file of one account: e-mail, password and a user with one connection.
    static QJsonObject oneAccount(const QString& email, const QString& password);

private:
    std::unique_ptr<class QTemporaryDir> m_folder;
    std::unique_ptr<DemoServiceProcess> m_process;
    QUrl m_domain;
    QString m_problem;
};
