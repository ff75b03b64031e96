#pragma once

#include "proxy/AppLogger.h"
#include "service/Models.h"
#include "service/NetworkError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

// The client of the service's JSON API. Two request shapes (a GET, and an upload of a JSON body
// under a given method), each handing over either the reply bytes or a decoded record. Every
// request carries the same fixed header set; every request ends in exactly one completion, on the
// main thread, in the order in which the replies arrive.
//
// Requests keep the client alive until their completion has run, so a client is always owned by a
// std::shared_ptr (make()). Start requests on the main thread only.
class NetworkClient : public std::enable_shared_from_this<NetworkClient> {
public:
    using DataSuccess = std::function<void(const QByteArray&)>;
    template <typename T> using ObjSuccess = std::function<void(const T&)>;
    using Failure = std::function<void(const NetworkError&)>;
    using Completion = std::function<void(bool)>;

    // The one limit of a request: Qt aborts a transfer that moves no byte for this long. Both limits
    // of the service client (15 s on the session, 60 s on the request) are idle limits, and the
    // shorter is the one that ends an idle request first, so it is the one we give Qt.
    static constexpr std::chrono::milliseconds transferTimeout{15000};

    static std::shared_ptr<NetworkClient> make(QUrl baseURL, std::optional<QString> deviceKey);
    ~NetworkClient();
    NetworkClient(const NetworkClient&) = delete;
    NetworkClient& operator=(const NetworkClient&) = delete;

    // The shared client: made on the first read from the current API base address and the build's
    // device key, then kept until resetShared() empties the storage.
    static std::shared_ptr<NetworkClient> shared();
    // Empties the shared storage (a new domain, a log-out); the next read of shared() makes a new
    // client. Holders of the old one keep theirs.
    static void resetShared();

    const QUrl& baseURL() const { return m_baseURL; }
    const std::optional<QString>& deviceKey() const { return m_deviceKey; }

    // The base address with the path after its final "/" (one "/" between them), or the base
    // address itself without a path.
    [[nodiscard]] QUrl requestURL(const std::optional<QString>& path) const;

    void getData(
        const std::optional<QString>& path, const std::optional<Auth>& auth, DataSuccess success, Failure failure);

    // A GET whose reply decodes as T; a reply that does not decode is networkProblem.
    template <typename T>
    void getObj(
        const std::optional<QString>& path, const std::optional<Auth>& auth, ObjSuccess<T> success, Failure failure)
    {
        getData(
            path, auth,
            [success = std::move(success), failure](const QByteArray& bytes) {
                Result<T, ModelError> decoded = T::fromJson(bytes);
                if (decoded)
                    success(decoded.value());
                else
                    failure(NetworkError::fromError(decoded.error()));
            },
            failure);
    }

    // Sends the body as compact JSON under the method ("POST" in this client).
    void uploadForData(const QString& method, const QJsonObject& dict, const std::optional<QString>& path,
        const std::optional<Auth>& auth, DataSuccess success, Failure failure);

    template <typename T>
    void uploadForObj(const QString& method, const QJsonObject& dict, const std::optional<QString>& path,
        const std::optional<Auth>& auth, ObjSuccess<T> success, Failure failure)
    {
        uploadForData(
            method, dict, path, auth,
            [success = std::move(success), failure](const QByteArray& bytes) {
                Result<T, ModelError> decoded = T::fromJson(bytes);
                if (decoded) {
                    success(decoded.value());
                    return;
                }
                const NetworkError error = NetworkError::fromError(decoded.error());
                APPLOG_WARNING(
                    QStringLiteral("Failed to decode data to JSON with ERROR: ") + decoded.error().description());
                failure(error);
            },
            [method, failure](const NetworkError& error) {
                APPLOG_WARNING(QStringLiteral("Failed to get data using method ") + method
                    + QStringLiteral(" with ERROR: ") + error.description());
                failure(error);
            });
    }

    // Account operations; each returns at once and calls its completion once, later, on the main
    // thread, with true when the account is now signed in or refreshed.
    void login(const QString& username, const QString& password, Completion completion);
    void signUp(const QString& username, const QString& password, Completion completion);
    // What a successful log-in or sign-up stores: the auth, the user name and password, "isLoggedIn".
    void loginSucceeded(const Auth& auth, const QString& username, const QString& password, Completion completion);
    // The start-up refresh of the stored account: by user information while the token is valid,
    // by a token refresh once it has expired, else by a log-in with the stored credentials.
    void refreshAuth(bool isHardRefresh, Completion completion);
    void getUser(Completion completion = {});
    void reLogin(bool isHardRefresh, Completion completion);
    void forceRefresh(Completion completion);
    void getRescue(Completion completion);

private:
    NetworkClient(QUrl baseURL, std::optional<QString> deviceKey);

    QNetworkAccessManager& session();
    QNetworkRequest makeRequest(const QUrl& url, const std::optional<Auth>& auth) const;
    void send(const QNetworkRequest& request, const QByteArray& method, const QByteArray& body, DataSuccess success,
        Failure failure);

    const QUrl m_baseURL;
    const std::optional<QString> m_deviceKey;
    // Made on the first request; deleted through the event loop, since replies may still be
    // unwinding when the last owner lets go.
    std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> m_session;
};

// The forced re-login of the refresh buttons, with its outcome in the log.
void refresh();
