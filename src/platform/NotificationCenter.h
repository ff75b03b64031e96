#pragma once

#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

struct Notification
{
    QString name;
    QVariantMap userInfo;
};

// The process's default notification centre. Observers are called synchronously on the posting
// thread, in the order they were added; when post() returns, every observer has run.
class NotificationCenter
{
public:
    using Observer = std::function<void(const Notification&)>;
    using Token = quint64;

    static NotificationCenter& defaultCenter();

    // Observes every post of the name, from any sender.
    Token addObserver(const QString& name, Observer observer);
    void removeObserver(Token token);
    void post(const QString& name, const QVariantMap& userInfo = {});

private:
    struct Entry
    {
        Token token;
        QString name;
        std::shared_ptr<Observer> observer;
    };

    QMutex m_mutex;
    std::vector<Entry> m_entries;
    Token m_nextToken = 1;
};
