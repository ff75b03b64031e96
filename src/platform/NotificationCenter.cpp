/*
 * Keeps the observers in one list under a mutex and calls those of a name on the posting thread.
 * post() collects its targets under the lock but calls them without it, so an observer may add,
 * remove or post itself without a deadlock.
 */
#include "NotificationCenter.h"

#include <algorithm>

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Observer observer)
{
    QMutexLocker lock(&m_mutex);
    // Tokens count up from 1 and are not reused, so a stale token cannot remove a later observer.
    const Token token = m_nextToken++;
    m_entries.push_back({token, name, std::make_shared<Observer>(std::move(observer))});
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    QMutexLocker lock(&m_mutex);
    std::erase_if(m_entries, [token](const Entry& entry) { return entry.token == token; });
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    // Deliver to the observers present at the time of the post; one removed by an earlier
    // observer during this post is skipped.
    std::vector<std::pair<Token, std::shared_ptr<Observer>>> targets;
    {
        QMutexLocker lock(&m_mutex);
        for (const Entry& entry : m_entries) {
            if (entry.name == name)
                targets.emplace_back(entry.token, entry.observer);
        }
    }
    const Notification notification{name, userInfo};
    // The shared pointer in each target keeps its function alive even when the observer removes
    // itself while running.
    for (const auto& target : targets) {
        const Token token = target.first;
        bool present = false;
        {
            QMutexLocker lock(&m_mutex);
            present = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                  [token](const Entry& entry) { return entry.token == token; });
        }
        if (present && *target.second)
            (*target.second)(notification);
    }
}
