#pragma once

#include "proxy/Subscribe.h"

#include <QList>
#include <QVariantList>

class UserDefaults;

// The subscriptions, loaded once from the setting "Subscribes" in stored order. Loading a
// subscription may start its feed requests (see Subscribe). The subscription window edits the
// list and writes it back whole with subscribeDictionaries().
class SubscribeManager
{
public:
    // Made on first use (on the main thread) and kept for the run.
    static SubscribeManager& shared();

    // Loads from the standard settings. Entries that are no dictionary, or whose values have the
    // wrong kind, are skipped with a log line.
    SubscribeManager();
    SubscribeManager(const SubscribeManager&) = delete;
    SubscribeManager& operator=(const SubscribeManager&) = delete;

    QList<SubscribePtr> subscribes;
    // One empty dictionary; nothing reads it.
    QVariantList subscribesDefault;
    UserDefaults& defaults;
};
