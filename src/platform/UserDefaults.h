#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

// The user's settings: a registration domain held in memory under a persistent user domain.
// A read answers from the user domain when it holds the key, else from the registered defaults.
// The user domain is a JSON file that keeps the kinds of its values (bool, integer, text, list,
// dictionary); it is rewritten whole and atomically after every change.
class UserDefaults
{
public:
    // The folder that holds the settings file is $XDG_CONFIG_HOME/Orvelpath (or ~/.config/Orvelpath).
    static UserDefaults& standard();
    // Points the process-wide instance at another folder and reloads it (tests use a temporary one).
    static void resetStandard(const QString& folder);
    static QString defaultFolder();

    explicit UserDefaults(const QString& folder);

    QString filePath() const;

    // Registered values answer only while the user domain holds no value for a key; they are
    // never stored. A later registration replaces the registered values of the keys it names.
    void registerDefaults(const QVariantMap& defaults);

    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    std::optional<QString> stringForKey(const QString& key) const;
    std::optional<QVariantList> arrayForKey(const QString& key) const;
    std::optional<QStringList> stringArrayForKey(const QString& key) const;
    std::optional<QVariantMap> dictionaryForKey(const QString& key) const;
    // The stored value as it is; an invalid QVariant when neither domain holds the key.
    QVariant objectForKey(const QString& key) const;
    // Whether the user domain itself holds the key.
    bool hasUserValue(const QString& key) const;

    // An invalid or null value removes the key. Values that JSON cannot hold are refused.
    void setObject(const QVariant& value, const QString& key);
    void setBool(bool value, const QString& key);
    void setInteger(qint64 value, const QString& key);
    void setString(const QString& value, const QString& key);
    void removeObjectForKey(const QString& key);

    // Writes the user domain when it has changes that are not on disk yet; true when the file
    // on disk holds the user domain afterwards.
    bool synchronize();

private:
    void load();
    bool writeLocked();
    QVariant lookupLocked(const QString& key) const;

    mutable QMutex m_mutex;
    QString m_folder;
    QVariantMap m_registered;
    QVariantMap m_user;
    bool m_dirty = false;
    // Set when a damaged settings file could not be moved aside: it is then never overwritten.
    bool m_readOnly = false;
};
