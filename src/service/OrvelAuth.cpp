/*
 * Holds the account's auth and the rescue data, and carries each change on to the places that
 * depend on it. A setter stores the new value first and then runs its follow-up: for the auth the
 * keychain and a notification, for the rescue data three settings. A newly written domain also
 * drops the shared network client. The helpers at the top build the text form for the log.
 */
#include "OrvelAuth.h"

#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "proxy/AppLogger.h"
#include "service/KeychainStore.h"
#include "service/NetworkClient.h"
#include "service/ServiceClock.h"
#include "service/ServiceConstants.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace {

QString quoted(const QString& text)
{
    // JSON string quoting escapes quotes and control characters in one step.
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // A JSON document takes an array or an object at its top, so the text sits in a one-element
    // array; cutting the first and last byte drops the brackets, and ["ab"] becomes "ab" with its
    // quotes.
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

QString field(const char* name, const QString& value)
{
    // Writes the value as it stands, so callers quote a text before they pass it.
    return QLatin1String(name) + QStringLiteral(": ") + value;
}

QString field(const char* name, const std::optional<QString>& value)
{
    // A missing value shows as nil without quotes, which tells it from the text "nil".
    return field(name, value ? quoted(*value) : QStringLiteral("nil"));
}

QString field(const char* name, std::optional<qint64> value)
{
    return field(name, value ? QString::number(*value) : QStringLiteral("nil"));
}

// Writes a text of the rescue data to its setting, at once on disk; false when the data lack it.
bool applySetting(const std::optional<QString>& value, const QString& key)
{
    // Only an absent value is refused. An empty text is written, and addressFromSetting() then
    // falls back to its default.
    if (!value)
        return false;
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setString(*value, key);
    defaults.synchronize();
    return true;
}

QString describe(const Domain& domain)
{
    return QStringLiteral("Domain(") + field("url", quoted(domain.url)) + QStringLiteral(", ")
        + field("date_start", QString::number(domain.date_start)) + QStringLiteral(", ")
        + field("is_blocked", domain.is_blocked ? QStringLiteral("true") : QStringLiteral("false")) + u')';
}

} // namespace

OrvelAuth& OrvelAuth::shared()
{
    static OrvelAuth instance;
    return instance;
}

void OrvelAuth::setAuth(std::optional<Auth> auth)
{
    m_auth = std::move(auth);
    authChanged();
}

void OrvelAuth::changeAuth(const std::function<void(Auth&)>& change)
{
    if (m_auth)
        change(*m_auth);
    authChanged();
}

void OrvelAuth::setRescue(std::optional<Rescue> rescue)
{
    m_rescue = std::move(rescue);
    rescueChanged();
}

void OrvelAuth::authChanged()
{
    if (m_auth) {
        (void)saveObjectToKeychain(*m_auth);
    } else {
        // A failed removal is logged but does not hold back the notification, since m_auth is
        // already empty.
        const Result<bool, KeychainError> removed = keychain().remove(kAuth);
        if (!removed)
            APPLOG_WARNING(QStringLiteral("Failed to remove kAuth when log out, ") + removed.error().description);
    }
    // The post comes last, so observers find m_auth replaced and the keychain call over.
    StandardOutput::printLine(QStringLiteral("posting kAuthObjectChangedNotification"));
    NotificationCenter::defaultCenter().post(kAuthObjectChangedNotification);
}

void OrvelAuth::rescueChanged()
{
    if (m_rescue)
        APPLOG_INFO(QStringLiteral("Reset rescue object: ") + describe(*m_rescue));
    // The three updates do not depend on each other: a missing website does not stop the secret.
    // Without rescue data each returns false and the settings keep their values.
    updateDomain();
    updateWebsite();
    updateSecret();
}

bool OrvelAuth::updateDomain()
{
    if (!m_rescue || m_rescue->domains.isEmpty())
        return false;
    // The first usable entry wins; the list is taken in the order the service gave it.
    const Domain* chosen = nullptr;
    for (const Domain& domain : m_rescue->domains) {
        // The start second itself counts. With the clock at 1000 and unblocked entries starting at
        // 2000, 900 and 800, the second is taken: order decides, not the latest start.
        if (domain.date_start <= ServiceClock::now() && !domain.is_blocked) {
            chosen = &domain;
            break;
        }
    }
    if (!chosen)
        return false;
    applySetting(chosen->url, ServiceKeys::domain);
    // A client's base address is fixed when it is made, so the setting is written before the old
    // client is dropped.
    NetworkClient::resetShared();
    return true;
}

bool OrvelAuth::updateWebsite()
{
    return m_rescue && applySetting(m_rescue->website, ServiceKeys::website);
}

bool OrvelAuth::updateSecret()
{
    return m_rescue && applySetting(m_rescue->secret, ServiceKeys::secret);
}

QString OrvelAuth::describe(const Rescue& rescue)
{
    QStringList domains;
    // The leading :: reaches the free helper for a Domain; inside the class the plain name finds
    // only the member that takes a Rescue.
    for (const Domain& domain : rescue.domains)
        domains << ::describe(domain);
    const QStringList fields{
        field("domains", QString(u'[' + domains.join(QStringLiteral(", ")) + u']')),
        field("website", rescue.website),
        field("secret", rescue.secret),
        field("macos_link", rescue.macos_link),
        field("macos_big_version", rescue.macos_big_version),
        field("macos_small_version", rescue.macos_small_version),
        field("macos_version", rescue.macos_version),
        field("info_message_en", rescue.info_message_en),
        field("info_message_cn", rescue.info_message_cn),
    };
    return QStringLiteral("Rescue(") + fields.join(QStringLiteral(", ")) + u')';
}
