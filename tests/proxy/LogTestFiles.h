#pragma once

#include "proxy/RemoteLogDestination.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

// Settings of a destination that talks to a LogCollector made with the same three values.
inline RemoteLogSettings testRemoteSettings(const QString& entriesAddress)
{
    return {QStringLiteral("tst001"), QStringLiteral("S3cretS3cretS3cretS3cretS3cret01"),
        QStringLiteral("KeyKeyKeyKeyKeyKeyKeyKeyKeyKey01"), entriesAddress, QStringLiteral("queue.json"),
        QStringLiteral("batch.json"), QStringLiteral("analytics.json")};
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
