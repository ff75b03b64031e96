/*
 * Sends JSON requests to the service and sorts each reply into body bytes, a network problem or an
 * error made from the HTTP response. getData() and uploadForData() both build the address with
 * requestURL() and the headers with makeRequest(), then hand over to send(). Requests start on the
 * main thread, and the outcome reaches the caller later through the main queue. A pending request
 * holds its client, so dropping the shared one does not cut it off.
 */
#include "NetworkClient.h"

#include "platform/MainQueue.h"
#include "service/ServiceConstants.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <mutex>

namespace {

struct SharedStorage {
    std::mutex mutex;
    std::shared_ptr<NetworkClient> client;
};

SharedStorage& sharedStorage()
{
    static SharedStorage storage;
    return storage;
}

// Leaves deletion to the session's own event loop. The last reference to a client can go while one
// of the session's replies is being destroyed, when deleting the session at once would be
// re-entrant.
void deleteLater(QNetworkAccessManager* session)
{
    if (session)
        session->deleteLater();
}

// Qt reports HTTP error statuses as reply errors too. The transport itself failed when there is no
// status, when the error is one of the network layer (no connection, time-out, TLS, proxy), or
// when a success status came but its body broke off.
bool transportFailed(const QNetworkReply& reply, const QVariant& status)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    // The range runs from connection errors through proxy errors. A 404 is reported as a content
    // error above it, so it counts as an answer from the server, not as a failed transport.
    const bool networkLayer
        = error >= QNetworkReply::ConnectionRefusedError && error < QNetworkReply::ContentAccessDenied;
    return networkLayer || !status.isValid() || isSuccessHTTPCode(status.toInt());
}

} // namespace

// send() calls shared_from_this(), which needs a client owned by a shared_ptr, as one made here
// is.
std::shared_ptr<NetworkClient> NetworkClient::make(QUrl baseURL, std::optional<QString> deviceKey)
{
    return std::shared_ptr<NetworkClient>(new NetworkClient(std::move(baseURL), std::move(deviceKey)));
}

NetworkClient::NetworkClient(QUrl baseURL, std::optional<QString> deviceKey)
    : m_baseURL(std::move(baseURL)), m_deviceKey(std::move(deviceKey)), m_session(nullptr, &deleteLater)
{
}

NetworkClient::~NetworkClient() = default;

std::shared_ptr<NetworkClient> NetworkClient::shared()
{
    SharedStorage& storage = sharedStorage();
    std::lock_guard lock(storage.mutex);
    // The base address and device key are read once, here; a later change to them takes effect
    // only after resetShared().
    if (!storage.client)
        storage.client = make(kBaseAPIURL(), kDeviceKey());
    return storage.client;
}

void NetworkClient::resetShared()
{
    SharedStorage& storage = sharedStorage();
    // Declared outside the locked block so that the client, if this was its last reference, is
    // destroyed after the mutex is released.
    std::shared_ptr<NetworkClient> dropped;
    {
        std::lock_guard lock(storage.mutex);
        dropped = std::move(storage.client);
    }
}

QUrl NetworkClient::requestURL(const std::optional<QString>& path) const
{
    if (!path)
        return m_baseURL;
    QUrl url = m_baseURL;
    // Adds a slash only where the base lacks one: /api and /api/ both give /api/user for the path
    // "user". A path with a leading slash would get a double one.
    QString joined = url.path(QUrl::FullyEncoded);
    if (!joined.endsWith(u'/'))
        joined += u'/';
    url.setPath(joined + *path, QUrl::TolerantMode);
    return url;
}

QNetworkAccessManager& NetworkClient::session()
{
    // Made on the main thread (requests start there), whose event loop then handles the replies.
    if (!m_session)
        m_session.reset(new QNetworkAccessManager);
    return *m_session;
}

QNetworkRequest NetworkClient::makeRequest(const QUrl& url, const std::optional<Auth>& auth) const
{
    // A fresh request carries only the header fields set here.
    QNetworkRequest request(url);
    request.setTransferTimeout(int(transferTimeout.count()));
    // A redirect is the caller's business: it comes back as an unknown error with the response.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("accept", "application/json");
    request.setRawHeader("content-type", "application/json");
    if (m_deviceKey)
        request.setRawHeader("device-key", m_deviceKey->toUtf8());
    if (auth)
        request.setRawHeader("Authorization", "JWT " + auth->token.toUtf8());
    return request;
}

void NetworkClient::getData(
    const std::optional<QString>& path, const std::optional<Auth>& auth, DataSuccess success, Failure failure)
{
    send(makeRequest(requestURL(path), auth), QByteArrayLiteral("GET"), {}, std::move(success), std::move(failure));
}

void NetworkClient::uploadForData(const QString& method, const QJsonObject& dict, const std::optional<QString>& path,
    const std::optional<Auth>& auth, DataSuccess success, Failure failure)
{
    const QByteArray body = QJsonDocument(dict).toJson(QJsonDocument::Compact);
    const QUrl url = requestURL(path);
    // The address as logged leaves out any user name and password it contains.
    const QString shownURL = url.toString(QUrl::RemoveUserInfo);
    send(
        makeRequest(url, auth), method.toUtf8(), body,
        [method, shownURL, success = std::move(success)](const QByteArray& bytes) {
            APPLOG_INFO(
                QStringLiteral("Successfully get data using method ") + method + QStringLiteral(" from ") + shownURL);
            success(bytes);
        },
        [method, shownURL, failure = std::move(failure)](const NetworkError& error) {
            APPLOG_ERROR(QStringLiteral("Failed to get data using method ") + method + QStringLiteral(" from ")
                + shownURL + QStringLiteral(" with ERROR ") + error.description());
            failure(error);
        });
}

void NetworkClient::send(const QNetworkRequest& request, const QByteArray& method, const QByteArray& body,
    DataSuccess success, Failure failure)
{
    // The session belongs to the thread that made it and is created without a lock, so all
    // requests must start on one thread. Without an application object the check passes.
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
        "NetworkClient", "requests start on the main thread");
    // The comparison is exact, and a GET goes out without the body argument.
    QNetworkReply* reply
        = method == "GET" ? session().get(request) : session().sendCustomRequest(request, method, body);

    // The connection holds the client: a request keeps its session alive until it has answered.
    QObject::connect(reply, &QNetworkReply::finished, reply,
        [self = shared_from_this(), reply, success = std::move(success), failure = std::move(failure)]() {
            // The reply is still emitting its signal, so it cannot be deleted directly. Its later
            // destruction also ends the connection and releases the client held there.
            reply->deleteLater();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // Built now with its own copy of the bytes or the error, because the reply may be gone
            // when the main queue runs it.
            std::function<void()> completion;
            // Tested before the status, or a 200 whose body broke off would be passed on as a
            // success.
            if (transportFailed(*reply, status)) {
                completion = [failure, error = NetworkError::networkProblem(reply->errorString())] { failure(error); };
            } else if (status.isValid() && isSuccessHTTPCode(status.toInt())) {
                completion = [success, bytes = reply->readAll()] { success(bytes); };
            } else {
                // Stays empty only when Qt reported neither an error nor an HTTP status.
                std::optional<HttpResponse> response;
                if (status.isValid())
                    response = HttpResponse{reply->url(), status.toInt()};
                completion = [failure, error = NetworkError::fromResponse(response)] { failure(error); };
            }
            // The caller is called from the main queue, after this reply's own signal has returned.
            MainQueue::async([self, completion = std::move(completion)] { completion(); });
        });
}
