#pragma once

#include "ServerProfile.h"

#include <QList>
#include <QString>

#include <optional>

// Posted on the default notification centre, with no user information, by whoever changed the
// profile list; the store itself neither posts nor observes it.
inline const QString kNotifyServerProfilesChanged = QStringLiteral("NOTIFY_SERVER_PROFILES_CHANGED");

// The one list of server profiles of the process and the id of the active one, loaded from the
// settings when made and written back by saveProfiles(). Callers change both fields directly.
// Main thread only.
class ServerProfileManager
{
public:
    // The process's instance, made on first use and kept for the run.
    static ServerProfileManager& shared();

    // Loads "ServerProfiles" and "ActiveServerProfileId" from the standard user defaults.
    ServerProfileManager();
    virtual ~ServerProfileManager() = default;
    ServerProfileManager(const ServerProfileManager&) = delete;
    ServerProfileManager& operator=(const ServerProfileManager&) = delete;

    // Stores the valid profiles and the effective active id, and writes (or, with no active
    // profile, deletes) ss-local's configuration file.
    virtual void saveProfiles();
    virtual ServerProfilePtr activeProfile() const;

    // activeProfileId when a profile of the list carries it, else the first profile's uuid, else "".
    QString effectiveActiveProfileId() const;

    QList<ServerProfilePtr> profiles;
    std::optional<QString> activeProfileId;
};
