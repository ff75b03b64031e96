#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The application bundle: the folder of resources that ships with the client (scripts,
// templates, default rule files, images, Info.json, build-settings.json).
//
// It is the environment's ORVELPATH_BUNDLE_DIR when set, else share/orvelpath/ beside the
// folder of the running program (the build tree has the same layout).
class Bundle
{
public:
    static const Bundle& main();

    explicit Bundle(QString resourcePath);

    QString resourcePath() const { return m_resourcePath; }

    // The path of an existing resource, looked up by its full name or by name and type
    // ("gfwlist", "txt"); none when the bundle does not carry it.
    std::optional<QString> pathForResource(const QString& name, const QString& type = {}) const;

    // Info.json; empty when it is missing or damaged.
    QVariantMap infoDictionary() const { return m_info; }
    QVariant objectForInfoDictionaryKey(const QString& key) const { return m_info.value(key); }

private:
    QString m_resourcePath;
    QVariantMap m_info;
};
