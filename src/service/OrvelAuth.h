#pragma once

#include "service/Models.h"

#include <QString>

#include <functional>
#include <optional>

// Posted on the default notification centre whenever the auth is set or cleared.
inline const QString kAuthObjectChangedNotification = QStringLiteral("kAuthObjectChangedNotification");

// The single holder of the signed-in account's Auth and of the latest rescue data. Setting the
// auth keeps the keychain in step and posts kAuthObjectChangedNotification (observers have run
// when the setter returns); setting the rescue data moves the settings "domain", "website" and
// "secret" to what the service handed out. Main thread only.
class OrvelAuth {
public:
    static OrvelAuth& shared();

    const std::optional<Auth>& auth() const { return m_auth; }
    // Every assignment, also of an equal value, stores or removes the keychain item and posts.
    void setAuth(std::optional<Auth> auth);
    // An in-place change of the stored auth counts as an assignment of the whole: the change runs
    // on the auth when there is one, then the auth is handled as if it had been assigned, also when
    // there was none to change.
    void changeAuth(const std::function<void(Auth&)>& change);

    const std::optional<Rescue>& rescue() const { return m_rescue; }
    void setRescue(std::optional<Rescue> rescue);

    // Apply one part of the rescue data to the settings; true when a setting was written.
    bool updateDomain();
    bool updateWebsite();
    bool updateSecret();

    // The text form of the rescue data that the log shows: the type name and every field.
    [[nodiscard]] static QString describe(const Rescue& rescue);

private:
    OrvelAuth() = default;

    void authChanged();
    void rescueChanged();

    std::optional<Auth> m_auth;
    std::optional<Rescue> m_rescue;
};
