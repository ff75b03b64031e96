/*
 * Reads build-settings.json from the main bundle once and answers lookups from that copy. A
 * missing, unreadable or damaged file is logged and counts as an empty map, so callers simply find
 * no value.
 */
#include "BuildSettings.h"

#include "Bundle.h"
#include "SystemLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QVariantMap load()
{
    const std::optional<QString> path = Bundle::main().pathForResource(QStringLiteral("build-settings"),
                                                                      QStringLiteral("json"));
    if (!path) {
        SystemLog::log(QStringLiteral("Build settings: build-settings.json is missing from the bundle"));
        return {};
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        SystemLog::log(QStringLiteral("Build settings: cannot read %1").arg(*path));
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON whose top level is an array counts as damaged too, since settings are looked up
    // by key.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        SystemLog::log(QStringLiteral("Build settings: %1 is damaged").arg(*path));
        return {};
    }
    return document.object().toVariantMap();
}

} // namespace

QVariantMap BuildSettings::all()
{
    // The first call loads the file and an empty result is kept as well, so a later repair shows
    // only after a restart.
    static const QVariantMap settings = load();
    return settings;
}

std::optional<QString> BuildSettings::string(const QString& key)
{
    const QVariant value = all().value(key);
    // A missing key gives an invalid QVariant, which fails this test just as a number does; an
    // empty text passes and is returned.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}
