#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

// Keys of the build settings (bundle/build-settings.json) for the remote log-collection service.
namespace LogCollectorKeys {
inline const QString AppId = QStringLiteral("LogCollectorAppID");
inline const QString AppSecret = QStringLiteral("LogCollectorAppSecret");
inline const QString EncryptionKey = QStringLiteral("LogCollectorEncryptionKey");
inline const QString EntriesAddress = QStringLiteral("LogCollectorEntriesURL");
inline const QString QueueFile = QStringLiteral("LogCollectorQueueFile");
inline const QString BatchFile = QStringLiteral("LogCollectorBatchFile");
inline const QString AnalyticsFile = QStringLiteral("LogCollectorAnalyticsFile");
} // namespace LogCollectorKeys

struct RemoteLogSettings {
    QString appId;
    QString appSecret;
    QString encryptionKey;
    QString entriesAddress;
    QString queueFileName;
    QString batchFileName;
    QString analyticsFileName;

    static RemoteLogSettings fromBuildSettings();
    // The same from a map of build settings (the content of a build-settings.json).
    static RemoteLogSettings fromMap(const QVariantMap& settings);
    // Why these settings cannot run a destination (a setting missing or empty, an address that
    // is neither https nor a loopback http one); none when they can.
    [[nodiscard]] std::optional<QString> problem() const;
};

struct RemoteLogTiming {
    // How long entries gather before a batch goes out; also the pause after a delivered round.
    std::chrono::milliseconds sendInterval = std::chrono::seconds(10);
    // The pause after the first failed send; it doubles with each further failure up to the cap.
    // Never below a second, so a collector that is down is not hammered.
    std::chrono::milliseconds retryDelay = std::chrono::seconds(30);
    std::chrono::milliseconds maxRetryDelay = std::chrono::minutes(10);
    int batchLimit = 100; // entries per batch
    int queueLimit = 2000; // entries waiting; the oldest go first, counted as dropped
};

// The remote log-collection destination. Entries are queued in memory and in the queue file,
// sent in batches (JSON, sealed with the build's encryption key, see LogBatchSeal) by HTTP POST
// to the entries address with the application id and secret as HTTP basic credentials, from a
// worker thread of its own. A batch is written to the batch file before it leaves the queue and
// stays there until the collector accepts it, so entries survive a failed send and a restart;
// each entry carries an "id" by which a collector drops the copy it may see twice after a crash.
//
// Files, all JSON objects in `folder`, written whole and atomically:
//   queue file      {"entries": [entry, ...]}                 oldest first
//   batch file      {"batch": id, "entries": [entry, ...]}    the batch being sent, if any
//   analytics file  {"queued", "sent", "dropped", "rejected", "batchesSent", "failedAttempts",
//                    "lastSuccess", "lastFailure", "lastError"}
// The batch posted: {"batch", "app", "client": {"name", "version"}, "sentAt", "analytics", "entries"}.
class RemoteLogDestination {
public:
    struct Counters {
        qint64 queued = 0;
        qint64 sent = 0;
        qint64 dropped = 0; // pushed out of a full queue
        qint64 rejected = 0; // in batches the collector refused as malformed
        qint64 batchesSent = 0;
        qint64 failedAttempts = 0;
        QDateTime lastSuccess;
        QDateTime lastFailure;
        QString lastError;
    };

    // The settings must have no problem().
    RemoteLogDestination(RemoteLogSettings settings, QString folder, RemoteLogTiming timing = {});
    ~RemoteLogDestination();
    RemoteLogDestination(const RemoteLogDestination&) = delete;
    RemoteLogDestination& operator=(const RemoteLogDestination&) = delete;

    // Queues one entry (it gains an "id"); returns at once. Any thread.
    void append(QJsonObject entry);

    // Waits until every entry appended before the call is on disk and the worker has tried to
    // send all of them, whatever the interval; true when nothing is left unsent.
    bool flush();

    Counters counters() const;

private:
    struct State;
    std::unique_ptr<State> d;
};
