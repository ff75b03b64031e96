/*
 * Keeps the list of servers in step with the user defaults: the constructor reads the list and the
 * active id, callers edit both in memory, and saveProfiles writes them back along with ss-local's
 * configuration. The remembered id may name a profile that has since left the list, so lookups go
 * through effectiveActiveProfileId, which falls back to the first profile.
 */
#include "ServerProfileManager.h"

#include "AppLogger.h"
#include "LaunchAgentUtils.h"
#include "ProxyDefaults.h"
#include "platform/UserDefaults.h"

#include <QVariantList>

#include <algorithm>

ServerProfileManager& ServerProfileManager::shared()
{
    // Never released: profiles may still be read while the process shuts down.
    static ServerProfileManager* const instance = new ServerProfileManager();
    return *instance;
}

ServerProfileManager::ServerProfileManager()
{
    UserDefaults& defaults = UserDefaults::standard();
    activeProfileId = defaults.stringForKey(ProxyKeys::ActiveServerProfileId);

    if (const std::optional<QVariantList> stored = defaults.arrayForKey(ProxyKeys::ServerProfiles)) {
        for (qsizetype i = 0; i < stored->size(); ++i) {
            const QVariant& entry = stored->at(i);
            // The store only writes complete dictionaries; an entry edited by hand into something
            // else is left out so that the others still load.
            if (entry.typeId() != QMetaType::QVariantMap) {
                APPLOG_WARNING(QStringLiteral("Stored server profile %1 is not a dictionary and is skipped").arg(i));
                continue;
            }
            if (ServerProfilePtr profile = ServerProfile::fromDictionary(entry.toMap()))
                profiles.append(std::move(profile));
            else
                APPLOG_WARNING(QStringLiteral("Stored server profile %1 is incomplete and is skipped").arg(i));
        }
    }

    // With an empty list the remembered id stays as read; otherwise an id that is absent or names
    // no loaded profile gives way to the first profile's.
    if (!profiles.isEmpty()) {
        const bool named = activeProfileId && std::any_of(profiles.cbegin(), profiles.cend(), [this](const auto& p) {
                               return p->uuid == *activeProfileId;
                           });
        if (!named)
            activeProfileId = profiles.first()->uuid;
    }
}

// Resolves the id afresh and changes nothing: with profiles A and B and B active, taking B out of
// the list makes this return A's uuid while activeProfileId still holds B's.
QString ServerProfileManager::effectiveActiveProfileId() const
{
    if (activeProfileId) {
        for (const ServerProfilePtr& profile : profiles) {
            if (profile->uuid == *activeProfileId)
                return *activeProfileId;
        }
    }
    if (!profiles.isEmpty())
        return profiles.first()->uuid;
    return {};
}

ServerProfilePtr ServerProfileManager::activeProfile() const
{
    const QString id = effectiveActiveProfileId();
    if (id.isEmpty())
        return nullptr;
    for (const ServerProfilePtr& profile : profiles) {
        if (profile->uuid == id)
            return profile;
    }
    return nullptr;
}

void ServerProfileManager::saveProfiles()
{
    UserDefaults& defaults = UserDefaults::standard();

    QVariantList stored;
    for (const ServerProfilePtr& profile : profiles) {
        // Profiles that fail the check stay in the list in memory but are not written, so they are
        // gone after a restart.
        if (profile->hasValidSettings())
            stored.append(profile->dictionaryRepresentation());
    }
    defaults.setObject(stored, ProxyKeys::ServerProfiles);

    if (!activeProfile())
        activeProfileId = QString();

    const QString id = effectiveActiveProfileId();
    if (id.isEmpty()) {
        defaults.removeObjectForKey(ProxyKeys::ActiveServerProfileId);
        deleteSSLocalConfig();
        return;
    }
    defaults.setString(id, ProxyKeys::ActiveServerProfileId);
    // Built anew on each save, so listen settings changed since the last one reach the file.
    if (const ServerProfilePtr active = activeProfile())
        (void)saveSSLocalConfig(active->ssLocalConfig());
}
