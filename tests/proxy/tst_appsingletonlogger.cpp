#include "LogTestFiles.h"
#include "proxy/AppLogger.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtTest>

#include <barrier>
#include <thread>

#include <unistd.h>

// The process-wide logger, reached the way the client reaches it: through appLogger() and the
// APPLOG_* macros, with its settings from the bundle. The bundle here is a copy of the built one
// whose collector is a loopback one.
class TestAppSingletonLogger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_collector = std::make_unique<TestCollector>();
        const QString bundle = m_home.filePath(QStringLiteral("bundle"));
        QVERIFY(QDir().mkpath(bundle));
        const QString built = qEnvironmentVariable("ORVELPATH_BUNDLE_DIR");
        QVERIFY(QFile::copy(built + QStringLiteral("/Info.json"), bundle + QStringLiteral("/Info.json")));
        QJsonObject settings = readJsonFile(built + QStringLiteral("/build-settings.json"));
        const RemoteLogSettings remote = testRemoteSettings(m_collector->entriesAddress());
        settings.insert(LogCollectorKeys::AppId, remote.appId);
        settings.insert(LogCollectorKeys::AppSecret, remote.appSecret);
        settings.insert(LogCollectorKeys::EncryptionKey, remote.encryptionKey);
        settings.insert(LogCollectorKeys::EntriesAddress, remote.entriesAddress);
        QFile file(bundle + QStringLiteral("/build-settings.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(settings).toJson());
        file.close();
        qputenv("ORVELPATH_BUNDLE_DIR", bundle.toUtf8());

        // The console is standard error: catch it in a file for the length of the test.
        m_consolePath = m_home.filePath(QStringLiteral("console.txt"));
        std::fflush(stderr);
        m_savedStderr = ::dup(STDERR_FILENO);
        QVERIFY(std::freopen(m_consolePath.toLocal8Bit().constData(), "w", stderr));
    }
    void cleanupTestCase()
    {
        std::fflush(stderr);
        ::dup2(m_savedStderr, STDERR_FILENO);
        ::close(m_savedStderr);
    }

    void concurrentFirstUseMakesOneLoggerThatEveryCallReaches()
    {
        constexpr int threadCount = 8;
        std::barrier start(threadCount);
        std::vector<AppLogger*> seen(threadCount, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < threadCount; ++i) {
            threads.emplace_back([&start, &seen, i] {
                start.arrive_and_wait();
                APPLOG_INFO(QStringLiteral("first use from thread %1").arg(i));
                seen[size_t(i)] = &appLogger();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        APPLOG_WARNING(QStringLiteral("a later call"));
        for (AppLogger* logger : seen)
            QCOMPARE(logger, &appLogger());
        QVERIFY(appLogger().flush());
        std::fflush(stderr);

        QStringList expected;
        for (int i = 0; i < threadCount; ++i)
            expected << QStringLiteral("first use from thread %1").arg(i);
        expected << QStringLiteral("a later call");

        const QString logFile = AppLogger::defaultStateFolder() + QStringLiteral("/") + AppLogger::logFileName();
        QCOMPARE(appLogger().logFilePath(), logFile);
        QFile console(m_consolePath);
        QVERIFY(console.open(QIODevice::ReadOnly));
        const QString consoleText = QString::fromUtf8(console.readAll());
        QFile file(logFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString fileText = QString::fromUtf8(file.readAll());
        QStringList remote = m_collector->messages();
        for (const QString& message : expected) {
            QCOMPARE(consoleText.count(QStringLiteral(" >> ") + message + QStringLiteral(" ******")), 1);
            QCOMPARE(fileText.count(QStringLiteral("] ") + message + QStringLiteral("\n")), 1);
            QCOMPARE(remote.count(message), 1);
        }
        QCOMPARE(remote.size(), expected.size());
        QVERIFY(fileText.contains(QStringLiteral("[WARNING] [tst_appsingletonlogger.cpp:")));
        QVERIFY(!consoleText.contains(QStringLiteral("Remote log collection is off")));
    }

private:
    TestHome m_home; // before the first use of the logger, which takes its state folder from it
    std::unique_ptr<LogCollector> m_collector;
    QString m_consolePath;
    int m_savedStderr = -1;
};

QTEST_GUILESS_MAIN(TestAppSingletonLogger)
#include "tst_appsingletonlogger.moc"
