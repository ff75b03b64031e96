/*
 * Builds the process-wide list of subscriptions from the settings, once, in the constructor that
 * shared() runs on first use; an unusable entry is logged and left out while the rest still load.
 */
#include "SubscribeManager.h"

#include "AppLogger.h"
#include "ProxyDefaults.h"
#include "platform/UserDefaults.h"

SubscribeManager& SubscribeManager::shared()
{
    // Never destroyed: its subscriptions may still wait for answers while the process ends.
    static SubscribeManager* manager = new SubscribeManager;
    return *manager;
}

SubscribeManager::SubscribeManager() : subscribesDefault{QVariantMap()}, defaults(UserDefaults::standard())
{
    const std::optional<QVariantList> entries = defaults.arrayForKey(ProxyKeys::Subscribes);
    if (!entries) {
        // Tells a setting of the wrong kind, which is logged, from an absent one, which is normal
        // on a first run and stays silent.
        if (defaults.objectForKey(ProxyKeys::Subscribes).isValid())
            APPLOG_WARNING(QStringLiteral("The setting \"Subscribes\" holds no list; no subscription is loaded"));
        return;
    }
    for (qsizetype i = 0; i < entries->size(); ++i) {
        const QVariant& entry = entries->at(i);
        if (entry.typeId() != QMetaType::QVariantMap && entry.typeId() != QMetaType::QVariantHash) {
            APPLOG_WARNING(QStringLiteral("Stored subscription %1 is no dictionary and is skipped").arg(i));
            continue;
        }
        // makeSubscribe() gives null for a malformed entry; keeping nulls out matters because
        // subscribeDictionaries() dereferences every element.
        if (SubscribePtr subscribe = makeSubscribe(entry.toMap()))
            subscribes << subscribe;
    }
}
