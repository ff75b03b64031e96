// The account operations of the API client: log-in, sign-up, the start-up refresh, the forced
// re-login and the rescue fetch. Neither a password nor a token is ever part of a log line.
#include "NetworkClient.h"

#include "platform/UserDefaults.h"
#include "proxy/AppLogger.h"
#include "service/KeychainStore.h"
#include "service/OrvelAuth.h"
#include "service/SealedContainer.h"
#include "service/ServiceClock.h"
#include "service/ServiceConstants.h"

namespace {

const QString authPath = QStringLiteral("device/auth/");
const QString registerPath = QStringLiteral("device/register/");
const QString userInfoPath = QStringLiteral("device/userinfo/");
const QString refreshPath = QStringLiteral("device/refresh/");
const QString rescuePath = QStringLiteral("device/rescue/");
const QString post = QStringLiteral("POST");

} // namespace

// Asks the server for a new Auth with the name and password. The callback holds a shared pointer
// to the client, so the client outlives the request; it must therefore already be owned by a
// shared_ptr when this is called. On failure nothing stored is changed here, and the completion
// gets false.
void NetworkClient::login(const QString& username, const QString& password, Completion completion)
{
    const QJsonObject body{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}};
    uploadForObj<Auth>(
        post, body, authPath, std::nullopt,
        [self = shared_from_this(), username, password, completion](
            const Auth& auth) { self->loginSucceeded(auth, username, password, completion); },
        [completion](const NetworkError& error) {
            APPLOG_WARNING(QStringLiteral("Failed to LOG IN with ERROR: ") + error.description());
            completion(false);
        });
}

void NetworkClient::signUp(const QString& username, const QString& password, Completion completion)
{
    // The one password goes out twice, as "password" and "password2", so comparing it with a
    // repeated entry by the user has to happen before this call.
    const QJsonObject body{{QStringLiteral("username"), username}, {QStringLiteral("password"), password},
        {QStringLiteral("password2"), password}};
    uploadForObj<Auth>(
        post, body, registerPath, std::nullopt,
        [self = shared_from_this(), username, password, completion](
            const Auth& auth) { self->loginSucceeded(auth, username, password, completion); },
        [completion](const NetworkError& error) {
            APPLOG_WARNING(QStringLiteral("Failed to SIGN UP with ERROR: ") + error.description());
            completion(false);
        });
}

// The shared end of login() and signUp(), so a new account is logged in straight away. The name
// and password are saved only now, after the server has accepted them: reLogin() and
// forceRefresh() read them back later, and a rejected attempt must not replace a working pair. The
// completion comes last, so its receiver finds the auth, the credentials and the flag already set.
void NetworkClient::loginSucceeded(
    const Auth& auth, const QString& username, const QString& password, Completion completion)
{
    OrvelAuth::shared().setAuth(auth);
    keychain().setText(kUsername, username);
    keychain().setText(kPassword, password);
    UserDefaults::standard().setBool(true, ServiceKeys::isLoggedIn);
    UserDefaults::standard().synchronize();
    completion(true);
}

// Tries the cheapest way first: a stored auth that is still valid only has its user updated, an
// expired one is exchanged at the refresh path, and when either fails, or nothing is stored,
// reLogin() takes over. isHardRefresh only matters in that last step.
void NetworkClient::refreshAuth(bool isHardRefresh, Completion completion)
{
    const qint64 now = ServiceClock::now();
    const std::optional<Auth> stored = loadObjectFromKeychain<Auth>();
    if (!stored) {
        APPLOG_WARNING(QStringLiteral("Failed to get auth from keychain, try to re-login to get auth"));
        // Passes true whatever the caller asked for: without a stored auth there is no session to
        // preserve, so missing credentials here also reset the logged-in flag.
        reLogin(true, std::move(completion));
        return;
    }
    APPLOG_INFO(QStringLiteral("Successfully get AUTH form keychain: ") + stored->user.username);

    // The comparison is strict, so a token that expires at 1000 is still used at 999 but refreshed
    // at 1000.
    if (stored->token_expires > now) {
        APPLOG_INFO(QStringLiteral("no need to refresh auth, just update user"));
        // The user information request is sent with the current auth of the store, which nothing
        // has set yet at start-up: the stored one, still valid, becomes the current one.
        OrvelAuth::shared().setAuth(*stored);
        // A failed user request leads to a new log-in even though the token has not expired by the
        // local clock, since the server may still have refused it.
        getUser([self = shared_from_this(), isHardRefresh, completion](bool updated) {
            if (updated)
                completion(true);
            else
                self->reLogin(isHardRefresh, completion);
        });
        return;
    }

    // The expired auth is sent with the refresh request directly and is not made the current one;
    // the store only changes when the server answers with a new one.
    getObj<Auth>(
        refreshPath, stored,
        [completion](const Auth& refreshed) {
            APPLOG_INFO(QStringLiteral("Successfuly refresh auth"));
            OrvelAuth::shared().setAuth(refreshed);
            completion(true);
        },
        [self = shared_from_this(), isHardRefresh, completion](const NetworkError& error) {
            APPLOG_WARNING(QStringLiteral("Failed to refresh auth with ERROR: ") + error.description());
            self->reLogin(isHardRefresh, completion);
        });
}

void NetworkClient::getUser(Completion completion)
{
    const std::optional<Auth>& current = OrvelAuth::shared().auth();
    if (!current) {
        // The completion may be empty in this method, so it is tested before each call. The other
        // operations call theirs untested and need a real one.
        if (completion)
            completion(false);
        return;
    }
    getObj<User>(
        userInfoPath, current,
        [completion](const User& user) {
            // The store may have lost its auth meanwhile; it is handled as assigned all the same.
            OrvelAuth::shared().changeAuth([&user](Auth& auth) { auth.user = user; });
            if (completion)
                completion(true);
        },
        [completion](const NetworkError& error) {
            APPLOG_ERROR(QStringLiteral("Failed to get user info with ERROR: ") + error.description());
            if (completion)
                completion(false);
        });
}

// Logs in again with the saved name and password. The hard flag only counts when one of them is
// missing: then the connections are cleared and the user is marked as logged out, while a soft
// call leaves both alone. If both are present and the server refuses them, login() reports false
// and neither is reset.
void NetworkClient::reLogin(bool isHardRefresh, Completion completion)
{
    const std::optional<QString> username = keychain().text(kUsername);
    const std::optional<QString> password = keychain().text(kPassword);
    if (username && password) {
        login(*username, *password, std::move(completion));
        return;
    }
    if (isHardRefresh) {
        OrvelAuth::shared().changeAuth([](Auth& auth) { auth.user.connections.clear(); });
        UserDefaults::standard().setBool(false, ServiceKeys::isLoggedIn);
        UserDefaults::standard().synchronize();
    }
    completion(false);
}

// Skips the stored token and its expiry time altogether. Unlike reLogin(), missing credentials
// change no state here and only give false.
void NetworkClient::forceRefresh(Completion completion)
{
    const std::optional<QString> username = keychain().text(kUsername);
    const std::optional<QString> password = keychain().text(kPassword);
    if (!username || !password) {
        completion(false);
        return;
    }
    APPLOG_INFO(QStringLiteral("Re-login with username and password"));
    login(*username, *password, std::move(completion));
}

void NetworkClient::getRescue(Completion completion)
{
    // The request carries no auth, so it also works when nobody is logged in or the token has
    // expired.
    getData(
        rescuePath, std::nullopt,
        [completion](const QByteArray& bytes) {
            // The answer is a sealed container: it is opened with the data password first, and
            // only the bytes inside are JSON. Both steps can fail, and each failure returns before
            // the store is touched, so rescue data set earlier stays in place.
            const Result<QByteArray, ContainerError> opened = openContainer(bytes, dataPassword());
            if (!opened) {
                APPLOG_WARNING(
                    QStringLiteral("Failed to decrypte rescue data with ERROR: ") + opened.error().description());
                completion(false);
                return;
            }
            Result<Rescue, ModelError> rescue = Rescue::fromJson(opened.value());
            if (!rescue) {
                APPLOG_WARNING(
                    QStringLiteral("Failed to decrypte rescue data with ERROR: ") + rescue.error().description());
                completion(false);
                return;
            }
            OrvelAuth::shared().setRescue(std::move(rescue).value());
            completion(true);
        },
        [completion](const NetworkError& error) {
            APPLOG_WARNING(QStringLiteral("Failed to get rescue data with ERROR: ") + error.description() + u' ');
            completion(false);
        });
}

// For callers that need no result: the outcome of the forced log-in goes to the log only, and the
// call returns before the server has answered.
void refresh()
{
    networkClient().forceRefresh([](bool refreshed) {
        if (refreshed)
            APPLOG_INFO(QStringLiteral("Successfully refresh Auth on Orvel Control Panel."));
        else
            APPLOG_WARNING(QStringLiteral("Failed to refresh Auth on Orvel Control Panel."));
    });
}
