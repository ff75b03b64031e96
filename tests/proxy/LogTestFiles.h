#pragma once

#include "LogCollector.h"
#include "proxy/RemoteLogDestination.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace TestCredentials {
inline const QString appId = QStringLiteral("tst001");
inline const QString appSecret = QStringLiteral("S3cretS3cretS3cretS3cretS3cret01");
inline const QString encryptionKey = QStringLiteral("KeyKeyKeyKeyKeyKeyKeyKeyKeyKey01");
} // namespace TestCredentials

// A loopback collector that takes the test credentials.
class TestCollector : public LogCollector {
public:
    TestCollector() : LogCollector(TestCredentials::appId, TestCredentials::appSecret, TestCredentials::encryptionKey)
    {
    }
};

// Settings of a destination that talks to a TestCollector at the address.
inline RemoteLogSettings testRemoteSettings(const QString& entriesAddress)
{
    return {TestCredentials::appId, TestCredentials::appSecret, TestCredentials::encryptionKey, entriesAddress,
        QStringLiteral("queue.json"), QStringLiteral("batch.json"), QStringLiteral("analytics.json")};
}

// The field of the settings read from the build setting `key`.
inline QString& settingsField(RemoteLogSettings& settings, const QString& key)
{
    const std::pair<const QString*, QString*> fields[]
        = {{&LogCollectorKeys::AppId, &settings.appId}, {&LogCollectorKeys::AppSecret, &settings.appSecret},
            {&LogCollectorKeys::EncryptionKey, &settings.encryptionKey},
            {&LogCollectorKeys::EntriesAddress, &settings.entriesAddress},
            {&LogCollectorKeys::QueueFile, &settings.queueFileName},
            {&LogCollectorKeys::BatchFile, &settings.batchFileName},
            {&LogCollectorKeys::AnalyticsFile, &settings.analyticsFileName}};
    for (const auto& field : fields) {
        if (*field.first == key)
            return *field.second;
    }
    qFatal("no build setting %s", qPrintable(key));
}

inline QStringList remoteSettingKeys()
{
    return {LogCollectorKeys::AppId, LogCollectorKeys::AppSecret, LogCollectorKeys::EncryptionKey,
        LogCollectorKeys::EntriesAddress, LogCollectorKeys::QueueFile, LogCollectorKeys::BatchFile,
        LogCollectorKeys::AnalyticsFile};
}

// The JSON object stored in a file; empty when the file is missing or no object.
inline QJsonObject readJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline QStringList valuesOf(const QJsonArray& entries, const QString& key)
{
    QStringList values;
    for (const QJsonValue& entry : entries)
        values << entry.toObject().value(key).toString();
    return values;
}
