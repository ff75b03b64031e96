/*
 * Downloads a subscription feed over HTTP and reads two values out of its text, the server limit
 * and the group name, which it keeps as observable properties. The constructor passes both through
 * their FromFeed setters, which choose between the given value, the cached body and a new request.
 * An answer goes through answerText(), which decodes it, to a completion that parses it and then
 * caches it; a failed request hands the completion an empty text instead. makeSubscribe() and
 * storedDictionary() translate from and to the stored form under the same four keys.
 */
#include "Subscribe.h"

#include "ServerProfileManager.h"

#include "AppLogger.h"
#include "FeedBody.h"
#include "platform/Bundle.h"
#include "platform/UserNotifications.h"
#include "platform/VariantTypes.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>


namespace {

// makeSubscribe() reads these keys and storedDictionary() writes them. Renaming one makes entries
// saved earlier load as if that value were absent.
const QString feedKey = QStringLiteral("feed");
const QString groupKey = QStringLiteral("group");
const QString tokenKey = QStringLiteral("token");
const QString maxCountKey = QStringLiteral("maxCount");

// The same wait as the platform's default request timeout.
constexpr int feedTimeoutMs = 60000;

// One network manager for every feed, made on the main thread and gone with the application.
QNetworkAccessManager* feedNetwork()
{
    // The application owns the manager as its parent, and QPointer turns null when it is deleted,
    // so a later call makes a new one instead of returning a dangling pointer.
    static QPointer<QNetworkAccessManager> network;
    if (!network)
        network = new QNetworkAccessManager(QCoreApplication::instance());
    return network;
}

QByteArray userAgent()
{
    const Bundle& bundle = Bundle::main();
    const QString version = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString();
    const QString build = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
    return (QStringLiteral("Orvelpath-R ") + version + QStringLiteral(" Version ") + build).toUtf8();
}

// A feed address fit for the log: a user name, password, query or fragment may carry a secret.
QString loggableFeed(const QString& feed)
{
    return QUrl(feed).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Errors that QNetworkReply raises for an HTTP status; the answer and its body are there.
bool isStatusError(QNetworkReply::NetworkError error)
{
    // A 404 arrives as ContentNotFoundError, inside the first range, while a 400 arrives as
    // ProtocolInvalidOperationError, outside both ranges, and so needs its own test.
    return error == QNetworkReply::NoError
        || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// The body of an answer as text in the charset that the answer names (UTF-8 when it names none
// or one we do not know). An error, saying why, when there was no answer or the body is no text
// in that charset.
Result<QString> answerText(QNetworkReply* reply)
{
    // Both tests are needed: a transfer that breaks off after the headers already has a status,
    // but its error is no status error, so its partial body is refused here.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() || !isStatusError(reply->error()))
        return Result<QString>::failure(reply->errorString());
    const QByteArray body = reply->readAll();
    // Takes the charset with or without quotes: both "text/plain; charset=GBK" and "text/plain;
    // charset="GBK"" capture GBK.
    static const QRegularExpression charsetParameter(QStringLiteral(R"(;\s*charset\s*=\s*"?([^";\s]+))"),
                                                     QRegularExpression::CaseInsensitiveOption);
    const QString contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
    const QRegularExpressionMatch charset = charsetParameter.match(contentType);
    QStringDecoder decoder;
    if (charset.hasMatch())
        decoder = QStringDecoder(charset.captured(1).toLatin1().constData(), QStringConverter::Flag::Stateless);
    // A default-constructed decoder is invalid too, so this one test covers both a missing charset
    // and one that Qt does not know.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError() can only be asked
    // afterwards.
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return Result<QString>::failure(QStringLiteral("the body is no text in its charset"));
    return text;
}

} // namespace

Subscribe::Subscribe(const QString& feed, const QString& group, const QString& token, qint64 maxCount)
    : m_subscribeFeed(feed), m_token(token)
{
    // The feed and token must be set by now, because these calls may send a request at once. The
    // cache is still empty, so a limit of 0 together with an empty group starts two separate
    // requests, while a limit of 5 with the group "A" starts none.
    setMaxCountFromFeed(maxCount);
    setGroupNameFromFeed(group);
    m_profileMgr = &ServerProfileManager::shared();
}

void Subscribe::setSubscribeFeed(const QString& feed)
{
    // Like the other setters, this one returns early on an equal value, so the change signal means
    // a real change and writing the same value back notifies nobody.
    if (m_subscribeFeed == feed)
        return;
    m_subscribeFeed = feed;
    Q_EMIT subscribeFeedChanged();
}

void Subscribe::setIsActive(bool active)
{
    if (m_isActive == active)
        return;
    m_isActive = active;
    Q_EMIT isActiveChanged();
}

// Stores the count as it is, 0 and -1 included, and never contacts the feed; setMaxCountFromFeed()
// is the variant that treats 0 as a request to look it up.
void Subscribe::setMaxCount(qint64 count)
{
    if (m_maxCount == count)
        return;
    m_maxCount = count;
    Q_EMIT maxCountChanged();
}

void Subscribe::setGroupName(const QString& group)
{
    if (m_groupName == group)
        return;
    m_groupName = group;
    Q_EMIT groupNameChanged();
}

void Subscribe::setToken(const QString& token)
{
    if (m_token == token)
        return;
    m_token = token;
    Q_EMIT tokenChanged();
}

void Subscribe::setCache(const QString& body)
{
    if (m_cache == body)
        return;
    m_cache = body;
    Q_EMIT cacheChanged();
}

void Subscribe::setMaxCountFromFeed(qint64 count)
{
    // Only 0 means unknown. A -1 counts as a known value, so a subscription stored with -1 does
    // not ask its feed again.
    if (count != 0) {
        setMaxCount(count);
        return;
    }
    if (!m_cache.isEmpty()) {
        parseMaxCount(m_cache);
        return;
    }
    sendFeedRequest([this](const QString& body) {
        // Without a body the limit keeps its present value; for a new subscription that is 0,
        // which is stored as 0 and so leads to another request at the next load.
        if (body.isEmpty())
            return;
        parseMaxCount(body);
        setCache(body);
    });
}

void Subscribe::setGroupNameFromFeed(const QString& group)
{
    if (!group.isEmpty()) {
        setGroupName(group);
        return;
    }
    if (!m_cache.isEmpty()) {
        groupNameFromFeed(m_cache);
        return;
    }
    sendFeedRequest([this](const QString& body) {
        if (body.isEmpty()) {
            // This name is not empty, so once stored it is taken as given at the next load and the
            // feed is no longer asked for a group.
            setGroupName(QStringLiteral("New Subscribe"));
            return;
        }
        // The name is set before the cache, so whoever reacts to cacheChanged already sees the
        // group that belongs to the new body.
        groupNameFromFeed(body);
        setCache(body);
    });
}

void Subscribe::parseMaxCount(const QString& body)
{
    const Result<qint64> count = FeedBody::maxCount(body);
    if (!count)
        APPLOG_WARNING(
            QStringLiteral("No server limit from the feed %1: %2").arg(loggableFeed(m_subscribeFeed), count.error()));
    // A body that cannot be read gives the same -1 as a body without a marker. Using 0 here would
    // make the limit count as unknown and be fetched again at the next load.
    setMaxCount(count ? *count : -1);
}

void Subscribe::groupNameFromFeed(const QString& body)
{
    const Result<QString> group = FeedBody::groupName(body);
    if (!group)
        APPLOG_WARNING(
            QStringLiteral("No group name from the feed %1: %2").arg(loggableFeed(m_subscribeFeed), group.error()));
    // A failed reading overwrites an earlier name with the empty text, which a later load takes as
    // a group still to be fetched.
    setGroupName(group ? *group : QString());
}

void Subscribe::sendFeedRequest(std::function<void(const QString& body)> completion)
{
    // The braces matter: with parentheses this line would declare a function instead of a request.
    QNetworkRequest request{QUrl(m_subscribeFeed)};
    request.setRawHeader("token", m_token.toUtf8());
    request.setRawHeader("User-Agent", userAgent());
    request.setTransferTimeout(feedTimeoutMs);
    QNetworkReply* reply = feedNetwork()->get(request);
    // The reply goes when it finishes, also when this subscription has gone before.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // With this object as context, the connection ends when the subscription is destroyed, so the
    // captured pointer is not used afterwards; the completion is then never called. The reply is
    // still alive in here, since deleteLater only takes effect once control is back in the event
    // loop.
    connect(reply, &QNetworkReply::finished, this, [this, reply, completion = std::move(completion)]() {
        const Result<QString> body = answerText(reply);
        if (body) {
            completion(*body);
            return;
        }
        APPLOG_WARNING(
            QStringLiteral("The request for the feed %1 failed: %2").arg(loggableFeed(m_subscribeFeed), body.error()));
        // The completion runs before the notification, so the fallback values are in place when
        // the user is told.
        completion(QString());
        deliverUserNotification(QStringLiteral("请求失败"), QString(),
                                QStringLiteral("发送到") + m_subscribeFeed
                                    + QStringLiteral("的请求失败，请检查您的网络"));
    });
}

QVariantMap Subscribe::storedDictionary() const
{
    // The cached body and the active flag are left out, so a reloaded subscription starts active
    // and with an empty cache.
    return {{feedKey, m_subscribeFeed}, {groupKey, m_groupName}, {tokenKey, m_token}, {maxCountKey, m_maxCount}};
}

void Subscribe::deliverUserNotification(const QString& title, const QString& subtitle, const QString& informativeText)
{
    UserNotifications::deliver({title, subtitle, informativeText, true});
}

SubscribePtr makeSubscribe(const QVariantMap& stored)
{
    QString feed;
    QString group;
    QString token;
    // The default is -1 and not 0, because 0 would make the constructor fetch the limit.
    qint64 maxCount = -1;
    // Pairs a key with the local variable it fills; the second member is a reference, so assigning
    // to it in the loop writes to feed, group or token.
    const std::pair<const QString&, QString&> texts[] = {{feedKey, feed}, {groupKey, group}, {tokenKey, token}};
    for (const auto& text : texts) {
        if (!stored.contains(text.first))
            continue;
        const QVariant value = stored.value(text.first);
        // The kind is checked before the conversion because toString() would quietly turn a stored
        // number such as 12 into "12".
        if (value.typeId() != QMetaType::QString) {
            APPLOG_WARNING(
                QStringLiteral("A stored subscription whose \"%1\" is not a text is skipped").arg(text.first));
            return nullptr;
        }
        text.second = value.toString();
    }
    if (stored.contains(maxCountKey)) {
        // A stored 5 or 5.0 gives 5, while 5.5, true or the text "5" gives none and drops the
        // whole entry.
        const std::optional<qint64> number = wholeNumber(stored.value(maxCountKey));
        if (!number) {
            APPLOG_WARNING(QStringLiteral("A stored subscription whose \"maxCount\" is not a whole number is skipped"));
            return nullptr;
        }
        maxCount = *number;
    }
    // An empty or absent group, or a stored limit of 0, makes the constructor send its requests
    // right here.
    return std::make_shared<Subscribe>(feed, group, token, maxCount);
}

// The pointers are dereferenced unchecked, so the list must hold no null entry.
QVariantList subscribeDictionaries(const QList<SubscribePtr>& subscribes)
{
    QVariantList dictionaries;
    for (const SubscribePtr& subscribe : subscribes)
        dictionaries << subscribe->storedDictionary();
    return dictionaries;
}
