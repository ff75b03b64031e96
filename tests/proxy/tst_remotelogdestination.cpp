/*
 * Checks the remote log destination against a collector that runs inside the test. Entries go in
 * through append(), wait in queue.json, move to batch.json while a batch is in flight, and leave
 * the disk once the collector has taken them; analytics.json keeps the counts. The tests look at
 * both ends of that path: what the collector received, and what the state folder holds after
 * success, failure, restart or damage. The last tests judge settings alone, without a destination.
 */
#include "LogTestFiles.h"
#include "proxy/RemoteLogDestination.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

QJsonObject entry(const QString& message)
{
    return QJsonObject{{QStringLiteral("level"), QStringLiteral("info")}, {QStringLiteral("message"), message},
        {QStringLiteral("file"), QStringLiteral(__FILE__)},
        {QStringLiteral("function"), QStringLiteral("entry(message:)")}, {QStringLiteral("line"), __LINE__}};
}

// The range is half open: numbered(4, 7) gives entry 4, entry 5 and entry 6. It serves both to
// feed a destination and as the expected result, so order counts too.
QStringList numbered(int from, int to)
{
    QStringList messages;
    for (int i = from; i < to; ++i)
        messages << QStringLiteral("entry %1").arg(i);
    return messages;
}

// Only flush() sends: the background interval and retries are an hour away.
RemoteLogTiming onFlushOnly()
{
    RemoteLogTiming timing;
    timing.sendInterval = 1h;
    timing.retryDelay = 1h;
    return timing;
}

} // namespace

class TestRemoteLogDestination : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TestHome>();
        m_folder = m_home->filePath(QStringLiteral("state"));
    }
    void cleanup() { m_home.reset(); }

    void deliversEachEntryOnceSealedWithBasicCredentials()
    {
        TestCollector collector;
        RemoteLogTiming timing;
        timing.sendInterval = 0ms; // the worker sends on its own as entries come
        timing.batchLimit = 3;
        // Made after the collector and therefore destroyed before it, so the collector is still
        // there while the destination shuts down.
        RemoteLogDestination destination(testRemoteSettings(collector.entriesAddress()), m_folder, timing);
        for (const QString& message : numbered(0, 10))
            destination.append(entry(message));
        QVERIFY(destination.flush());

        QCOMPARE(collector.problems(), QStringList());
        QCOMPARE(collector.messages(), numbered(0, 10));
        QSet<QString> ids;
        for (const QJsonObject& received : collector.entries())
            ids.insert(received.value(QStringLiteral("id")).toString());
        QCOMPARE(ids.size(), 10);
        for (const QJsonObject& batch : collector.batches()) {
            // How many entries a batch holds depends on when the worker wakes, so only the upper
            // bound is fixed. For the same reason the count of batches is compared with what the
            // collector saw, not with a number.
            QVERIFY(batch.value(QStringLiteral("entries")).toArray().size() <= 3);
            QCOMPARE(batch.value(QStringLiteral("app")).toString(), TestCredentials::appId);
            QVERIFY(!batch.value(QStringLiteral("batch")).toString().isEmpty());
            QVERIFY(batch.value(QStringLiteral("analytics")).isObject());
        }
        const QJsonObject first = collector.entries().first();
        QCOMPARE(first.value(QStringLiteral("function")).toString(), QStringLiteral("entry(message:)"));
        QCOMPARE(first.value(QStringLiteral("file")).toString(), QStringLiteral(__FILE__));

        // Nothing left behind on disk.
        QVERIFY(readJsonFile(QDir(m_folder).filePath(QStringLiteral("queue.json")))
                    .value(QStringLiteral("entries"))
                    .toArray()
                    .isEmpty());
        // The queue file may stay with no entries in it, but a batch file stands for a batch still
        // to be confirmed, so it has to be gone.
        QVERIFY(!QFile::exists(QDir(m_folder).filePath(QStringLiteral("batch.json"))));
        const QJsonObject analytics = readJsonFile(QDir(m_folder).filePath(QStringLiteral("analytics.json")));
        QCOMPARE(analytics.value(QStringLiteral("queued")).toInteger(), 10);
        QCOMPARE(analytics.value(QStringLiteral("sent")).toInteger(), 10);
        QCOMPARE(analytics.value(QStringLiteral("failedAttempts")).toInteger(), 0);
        QCOMPARE(destination.counters().batchesSent, qint64(collector.batches().size()));
    }

    // The 503 rows differ only in restart, as the collector itself can recover under a running
    // destination. A wrong address or secret sits in the settings given at construction, so those
    // rows need a new destination to get right ones.
    void anUnavailableCollectorLosesNothing_data()
    {
        QTest::addColumn<QString>("unavailable");
        QTest::addColumn<bool>("restart");
        QTest::newRow("collector answers 503, then comes back") << QStringLiteral("503") << false;
        QTest::newRow("collector answers 503, client restarts") << QStringLiteral("503") << true;
        QTest::newRow("nothing listens, client restarts") << QStringLiteral("closed") << true;
        QTest::newRow("credentials refused, client restarts") << QStringLiteral("credentials") << true;
    }
    void anUnavailableCollectorLosesNothing()
    {
        QFETCH(QString, unavailable);
        QFETCH(bool, restart);
        TestCollector collector;
        ClosedPort closed;
        RemoteLogSettings settings = testRemoteSettings(collector.entriesAddress());
        if (unavailable == QLatin1String("503"))
            collector.setAnswering(false);
        if (unavailable == QLatin1String("closed"))
            settings.entriesAddress = closed.entriesAddress();
        // Has the length and characters of a proper secret, so it is the collector that turns it
        // down, as its recorded problem shows further down.
        if (unavailable == QLatin1String("credentials"))
            settings.appSecret = QStringLiteral("WrongWrongWrongWrongWrongWrong01");

        RemoteLogTiming timing = onFlushOnly();
        // Five entries against a limit of three: at least two must stay out of the first batch, so
        // both files have something to hold.
        timing.batchLimit = 3;
        auto destination = std::make_unique<RemoteLogDestination>(settings, m_folder, timing);
        for (const QString& message : numbered(0, 5))
            destination->append(entry(message));
        // A failed send makes flush() return false rather than wait for the retry, which is an
        // hour off; hence exactly one failed attempt below.
        QVERIFY(!destination->flush());
        QCOMPARE(collector.entries().size(), 0);

        // On disk: the first batch in flight, the rest queued.
        const QJsonArray inFlight = readJsonFile(QDir(m_folder).filePath(QStringLiteral("batch.json")))
                                        .value(QStringLiteral("entries"))
                                        .toArray();
        const QJsonArray queued = readJsonFile(QDir(m_folder).filePath(QStringLiteral("queue.json")))
                                      .value(QStringLiteral("entries"))
                                      .toArray();
        // Batch first, then queue, has to give the sending order. An entry in both files or in
        // neither would break the comparison.
        QCOMPARE(valuesOf(inFlight, QStringLiteral("message")) + valuesOf(queued, QStringLiteral("message")),
            numbered(0, 5));
        // Kept to compare with the ids the collector gets later: an entry has its id on disk
        // before it is delivered and keeps it through failure and restart.
        const QStringList storedIds = valuesOf(inFlight, QStringLiteral("id")) + valuesOf(queued, QStringLiteral("id"));
        QCOMPARE(readJsonFile(QDir(m_folder).filePath(QStringLiteral("analytics.json")))
                     .value(QStringLiteral("failedAttempts"))
                     .toInteger(),
            1);
        if (unavailable == QLatin1String("credentials"))
            QCOMPARE(collector.problems(), QStringList{QStringLiteral("bad credentials")});

        if (restart) {
            // The old destination must be gone before the next one opens the folder. Plain
            // assignment from make_unique would build the new one first and have two working on
            // the same files.
            destination.reset();
            destination = std::make_unique<RemoteLogDestination>(
                testRemoteSettings(collector.entriesAddress()), m_folder, timing);
        }
        collector.setAnswering(true);
        QVERIFY(destination->flush());

        QCOMPARE(collector.messages(), numbered(0, 5));
        QStringList receivedIds;
        for (const QJsonObject& received : collector.entries())
            receivedIds << received.value(QStringLiteral("id")).toString();
        QCOMPARE(receivedIds, storedIds);
        // In the restart rows the failed attempt was made by the destroyed destination, so the
        // count of 1 and the error text must have come back from the folder. A later success
        // clears neither.
        const RemoteLogDestination::Counters counters = destination->counters();
        QCOMPARE(counters.sent, 5);
        QCOMPARE(counters.failedAttempts, 1);
        QVERIFY(!counters.lastError.isEmpty());
        QVERIFY(!QFile::exists(QDir(m_folder).filePath(QStringLiteral("batch.json"))));
    }

    void aFullQueueDropsTheOldestAndCountsThem()
    {
        TestCollector collector;
        RemoteLogTiming timing = onFlushOnly();
        // Seven entries with room for four drop entries 0, 1 and 2; the reopened queue with room
        // for three drops entry 3 as well. That leaves 4, 5 and 6 and a total of 4 dropped, while
        // queued still counts all 7 ever appended.
        timing.queueLimit = 4;
        {
            // The block ends the first destination without a flush(), so the entries reach the
            // second one through the disk alone, and the dropped count with them.
            RemoteLogDestination destination(testRemoteSettings(collector.entriesAddress()), m_folder, timing);
            for (const QString& message : numbered(0, 7))
                destination.append(entry(message));
        }
        // A restart with a smaller bound trims the stored queue the same way.
        timing.queueLimit = 3;
        RemoteLogDestination destination(testRemoteSettings(collector.entriesAddress()), m_folder, timing);
        QVERIFY(destination.flush());

        QCOMPARE(collector.messages(), numbered(4, 7));
        QCOMPARE(destination.counters().dropped, 4);
        QCOMPARE(destination.counters().queued, 7);
        // The collector learns of the loss from the batch's analytics.
        QCOMPARE(collector.batches()
                     .last()
                     .value(QStringLiteral("analytics"))
                     .toObject()
                     .value(QStringLiteral("dropped"))
                     .toInteger(),
            4);
    }

    void damagedFilesAreSetAsideAndLoggingGoesOn()
    {
        TestCollector collector;
        QVERIFY(QDir().mkpath(m_folder));
        for (const QString& name : {QStringLiteral("queue.json"), QStringLiteral("batch.json")}) {
            QFile file(QDir(m_folder).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"entries\": [ broken");
        }
        // Has to exist before the destination, so that lines logged while the constructor runs are
        // caught as well.
        SystemLogRecorder systemLog;
        RemoteLogDestination destination(testRemoteSettings(collector.entriesAddress()), m_folder, onFlushOnly());
        destination.append(entry(QStringLiteral("after the damage")));
        QVERIFY(destination.flush());

        QCOMPARE(collector.messages(), QStringList{QStringLiteral("after the damage")});
        for (const QString& name : {QStringLiteral("queue.json"), QStringLiteral("batch.json")}) {
            QFile aside(QDir(m_folder).filePath(name + QStringLiteral(".damaged")));
            QVERIFY(aside.open(QIODevice::ReadOnly));
            QCOMPARE(aside.readAll(), QByteArray("{\"entries\": [ broken"));
        }
        QCOMPARE(systemLog.lines().filter(QStringLiteral("is damaged")).size(), 2);
    }

    void settingsThatCannotRunADestination_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("usable");
        for (const QString& key : remoteSettingKeys())
            QTest::newRow(qPrintable(key + QStringLiteral(" empty"))) << key << QString() << false;
        QTest::newRow("https address") << LogCollectorKeys::EntriesAddress
                                       << QStringLiteral("https://logs.orvelpath.example/api/entries/") << true;
        // Plain http is accepted for loopback, in IPv4 or IPv6 form; the same scheme with an
        // outside host name is refused in a later row.
        QTest::newRow("http on loopback")
            << LogCollectorKeys::EntriesAddress << QStringLiteral("http://127.0.0.1:9/api/entries/") << true;
        QTest::newRow("http on IPv6 loopback")
            << LogCollectorKeys::EntriesAddress << QStringLiteral("http://[::1]:9/api/entries/") << true;
        QTest::newRow("http elsewhere") << LogCollectorKeys::EntriesAddress
                                        << QStringLiteral("http://logs.orvelpath.example/api/entries/") << false;
        QTest::newRow("another scheme") << LogCollectorKeys::EntriesAddress
                                        << QStringLiteral("ftp://logs.orvelpath.example/api/entries/") << false;
        QTest::newRow("no address") << LogCollectorKeys::EntriesAddress << QStringLiteral("entries") << false;
    }
    void settingsThatCannotRunADestination()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, usable);
        RemoteLogSettings settings = testRemoteSettings(QStringLiteral("https://logs.orvelpath.example/api/entries/"));
        settingsField(settings, key) = value;
        // No value means usable. Otherwise the text has to name the key at fault, so that the
        // reader of the message knows which setting to mend.
        const std::optional<QString> problem = settings.problem();
        QCOMPARE(!problem.has_value(), usable);
        if (problem)
            QVERIFY2(problem->contains(key), qPrintable(*problem));
    }

    void theBuildNamesAUsableCollector()
    {
        // The shipped bundle, not the one the tests run with (which names no collector).
        QFile file(binaryDir() + QStringLiteral("/share/orvelpath/build-settings.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const RemoteLogSettings settings
            = RemoteLogSettings::fromMap(QJsonDocument::fromJson(file.readAll()).object().toVariantMap());
        QCOMPARE(settings.problem(), std::nullopt);
        static const QRegularExpression alnum6(QStringLiteral("^[A-Za-z0-9]{6}$"));
        static const QRegularExpression alnum32(QStringLiteral("^[A-Za-z0-9]{32}$"));
        QVERIFY(alnum6.match(settings.appId).hasMatch());
        QVERIFY(alnum32.match(settings.appSecret).hasMatch());
        QVERIFY(alnum32.match(settings.encryptionKey).hasMatch());
        QVERIFY(settings.entriesAddress.endsWith(QStringLiteral("/api/entries/")));
        // section() with -1 takes the last label of the host, so a.b.example gives example. That
        // top-level name is reserved by standard and belongs to no real host.
        QCOMPARE(QUrl(settings.entriesAddress).host().section(u'.', -1), QStringLiteral("example"));
    }

private:
    std::unique_ptr<TestHome> m_home;
    QString m_folder;
};

QTEST_GUILESS_MAIN(TestRemoteLogDestination)
#include "tst_remotelogdestination.moc"
