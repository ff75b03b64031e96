#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class ServerProfileManager;

// One subscription: a feed address under which a provider publishes its servers as ssr:// links,
// and the token sent with every request for it. From the feed it takes two values only, the
// server limit ("MAX=" marker) and the group of the first link; no profile is made from a feed.
//
// A subscription fetches what it lacks as soon as it is made: a limit of 0 and an empty group
// each start one request when no feed body is cached yet. The answers arrive on the main thread
// and fill maxCount, groupName and cache. The window edits the fields through their properties.
class Subscribe : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString subscribeFeed READ subscribeFeed WRITE setSubscribeFeed NOTIFY subscribeFeedChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
    Q_PROPERTY(qint64 maxCount READ maxCount WRITE setMaxCount NOTIFY maxCountChanged)
    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY groupNameChanged)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(QString cache READ cache WRITE setCache NOTIFY cacheChanged)

public:
    // A limit of 0 is fetched from the feed, an empty group too; other values are kept as given.
    Subscribe(const QString& feed, const QString& group, const QString& token, qint64 maxCount);
    Subscribe() = delete;

    QString subscribeFeed() const { return m_subscribeFeed; }
    void setSubscribeFeed(const QString& feed);
    // Nothing reads it.
    bool isActive() const { return m_isActive; }
    void setIsActive(bool active);
    // -1 when the feed has no marker; 0 until the feed has answered.
    qint64 maxCount() const { return m_maxCount; }
    void setMaxCount(qint64 count);
    QString groupName() const { return m_groupName; }
    void setGroupName(const QString& group);
    QString token() const { return m_token; }
    void setToken(const QString& token);
    // The last non-empty feed body received.
    QString cache() const { return m_cache; }
    void setCache(const QString& body);

    // Sets the limit; 0 takes it from the cached body, or from the feed when nothing is cached.
    void setMaxCountFromFeed(qint64 count);
    // Sets the group; an empty one is taken from the cached body, or from the feed when nothing is
    // cached ("New Subscribe" when the feed gives no body).
    void setGroupNameFromFeed(const QString& group);
    // The limit from a feed body (-1 without a marker, and when the body does not tell; logged).
    void parseMaxCount(const QString& body);
    // The group from a feed body (empty when the body does not tell; logged).
    void groupNameFromFeed(const QString& body);

    // Fetches the feed once with the "token" and "User-Agent" headers. Any answer whose body reads
    // as text is handed on, whatever its HTTP status; without one, the completion gets the empty
    // text and the user is told that the request failed.
    void sendFeedRequest(std::function<void(const QString& body)> completion);

    // The process's profile store; nothing uses it, and no profile is made from a feed.
    ServerProfileManager* profileMgr() const { return m_profileMgr; }

    // {"feed", "group", "token", "maxCount"}
    QVariantMap storedDictionary() const;

    static void deliverUserNotification(const QString& title, const QString& subtitle, const QString& informativeText);

Q_SIGNALS:
    void subscribeFeedChanged();
    void isActiveChanged();
    void maxCountChanged();
    void groupNameChanged();
    void tokenChanged();
    void cacheChanged();

private:
    QString m_subscribeFeed;
    bool m_isActive = true;
    qint64 m_maxCount = 0;
    QString m_groupName;
    QString m_token;
    QString m_cache;
    ServerProfileManager* m_profileMgr = nullptr;
};

using SubscribePtr = std::shared_ptr<Subscribe>;

// Builds a subscription from its stored form: absent keys give an empty feed, group and token and
// a limit of -1 (so no request for it); other keys are ignored. None, with a log line, when a value
// has the wrong kind (a text key that holds no text, a limit that is no whole number).
SubscribePtr makeSubscribe(const QVariantMap& stored);

// The stored form of each subscription, in list order.
QVariantList subscribeDictionaries(const QList<SubscribePtr>& subscribes);
