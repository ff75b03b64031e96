/*
 * Supports the service tests with bounded waiting, recording of asynchronous results, reading of
 * new log lines, a keychain of their own and a demo service in a separate process. Waiting runs
 * the event loop, so completions and network answers are delivered while a test waits. The
 * keychain is swapped in for the lifetime of one object and emptied at its end. A demo service
 * that fails to start does not throw but records the reason in m_problem.
 */
#include "ServiceTestSupport.h"

#include "platform/Keychain.h"
#include "proxy/AppLogger.h"
#include "service/KeychainStore.h"
#include "support/TestEnvironment.h"
#include "tools/DemoServiceProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {

constexpr int safetyBoundMs = 60000;

// Flushes first so that lines logged up to now are in the file. A file that cannot be opened
// counts as empty.
QByteArray logFileBytes()
{
    (void)appLogger().flush();
    QFile file(appLogger().logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// "[time] [LEVEL] [file:line] [function] message": the function may hold brackets of its own
// ("[with T = Auth]"), so its end is found by counting them.
std::optional<QString> entryOf(const QString& line)
{
    // Lines without this head, such as later lines of a message that spans several, give no entry.
    static const QRegularExpression head(QStringLiteral(R"(^\[[^\]]*\] \[([A-Z]+)\] \[[^\]]*\] \[)"));
    const QRegularExpressionMatch match = head.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern has already taken the function's opening bracket, so counting starts at 1. For
    // "[f [with T = Auth]] hi" the depth goes 1, 2, 1, 0 and the index stops at the space, which
    // mid() skips; at level INFO the entry is "INFO hi".
    int depth = 1;
    qsizetype index = match.capturedEnd();
    for (; index < line.size() && depth > 0; ++index) {
        if (line.at(index) == u'[')
            ++depth;
        else if (line.at(index) == u']')
            --depth;
    }
    return match.captured(1) + u' ' + line.mid(index + 1);
}

} // namespace

// Returns true as soon as the condition holds and false once the bound has passed.
bool waitUntil(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, safetyBoundMs);
}

void drainEvents()
{
    // Handling one event can cause others, which a later round picks up. No round waits, so only
    // what is already due is handled.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

std::function<void(bool)> Outcomes::completion()
{
    // Captures m_results and not this, so the callback adds to the list that wait() reads. Every
    // call is kept, also a repeated one.
    return [results = m_results](bool result) { results->append(result); };
}

std::optional<bool> Outcomes::wait()
{
    if (!waitUntil([this] { return !m_results->isEmpty(); }))
        return std::nullopt;
    // Gives a second call of the completion the chance to arrive and be recorded before the caller
    // goes on. No value is returned if the first never came.
    drainEvents();
    return m_results->first();
}

LogWatcher::LogWatcher() : m_start(logFileBytes().size()) { }

QString LogWatcher::text() const
{
    // Cut before decoding, because m_start counts bytes and a character may take several in UTF-8.
    return QString::fromUtf8(logFileBytes().mid(m_start));
}

QStringList LogWatcher::entries() const
{
    QStringList result;
    for (const QString& line : text().split(u'\n', Qt::SkipEmptyParts)) {
        if (const std::optional<QString> entry = entryOf(line))
            result << *entry;
    }
    return result;
}

TestKeychain::TestKeychain()
{
    // The random part keeps entries of other runs, also parallel ones, out of this keychain.
    const QString server = QStringLiteral("https://tst-%1-%2.orvelpath.example")
                               .arg(QCoreApplication::applicationName(), QUuid::createUuid().toString(QUuid::Id128));
    setKeychainForTesting(std::make_unique<Keychain>(
        server, [warnings = m_warnings](const QString& warning) { warnings->append(warning); }));
}

TestKeychain::~TestKeychain()
{
    // clear() works through keychain(), so it must run while the test's own keychain is still in
    // place.
    clear();
    setKeychainForTesting(nullptr);
}

void TestKeychain::clear()
{
    for (const QString& account : kKeychainKeys())
        (void)keychain().remove(account);
}

DemoService::DemoService(const Options& options) : m_folder(std::make_unique<QTemporaryDir>())
{
    QStringList arguments;
    if (!options.accounts.isEmpty()) {
        const QString path = m_folder->filePath(QStringLiteral("accounts.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(options.accounts).toJson()) < 0) {
            m_problem = QStringLiteral("cannot write the accounts file");
            return;
        }
        // Closing writes out buffered data, so the file is complete before the process that reads
        // it starts.
        file.close();
        arguments << QStringLiteral("--accounts") << path;
    }
    // Tests whether the option is set and not its value, so a lifetime of 0 is still passed on.
    if (options.tokenLifetime)
        arguments << QStringLiteral("--token-lifetime") << QString::number(*options.tokenLifetime);
    // The flag is repeated for each domain: a and b give --rescue-domain a --rescue-domain b.
    for (const QString& domain : options.rescueDomains)
        arguments << QStringLiteral("--rescue-domain") << domain;
    if (options.rescueWebsite)
        arguments << QStringLiteral("--rescue-website") << *options.rescueWebsite;
    if (options.rescueSecret)
        arguments << QStringLiteral("--rescue-secret") << *options.rescueSecret;
    if (options.rescueVersion)
        arguments << QStringLiteral("--rescue-version") << *options.rescueVersion;

    m_process = std::make_unique<DemoServiceProcess>(arguments);
    // On failure m_domain stays unset, while the process object is kept and its output goes into
    // the message.
    if (!m_process->isListening()) {
        m_problem = QStringLiteral("demo-service did not start listening: ")
            + QString::fromUtf8(m_process->standardOutput() + m_process->standardError());
        return;
    }
    m_domain = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_process->port()));
}

// Defined here, where the types held by the unique_ptr members are complete, as their deletion
// requires.
DemoService::~DemoService() = default;

QString DemoService::requestLog()
{
    // There is no process if the accounts file could not be written.
    return m_process ? QString::fromUtf8(m_process->standardError()) : QString();
}

// Builds the smallest useful value for Options::accounts: one account with a single connection.
QJsonObject DemoService::oneAccount(const QString& email, const QString& password)
{
    const QJsonObject connection{{QStringLiteral("name"), QStringLiteral("Tokyo 1")},
        {QStringLiteral("country"), QStringLiteral("Japan")}, {QStringLiteral("city"), QStringLiteral("Tokyo")},
        {QStringLiteral("node_type"), QStringLiteral("general")}, {QStringLiteral("params_add"), 2}};
    const QJsonObject user{{QStringLiteral("connections"), QJsonArray{connection}}};
    const QJsonObject account{
        {QStringLiteral("email"), email}, {QStringLiteral("password"), password}, {QStringLiteral("user"), user}};
    return QJsonObject{{QStringLiteral("accounts"), QJsonArray{account}}};
}
