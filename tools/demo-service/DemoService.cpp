/*
 * Answers the HTTP requests of the demo service, using cpp-httplib for transport and the
 * AccountBook for accounts and tokens. install connects everything: paths below /api/ run through
 * guarded, which checks the device key before it calls the member handler, while the rule files
 * and the feed are answered directly. The account handlers take their input from the JSON body or
 * the Authorization header, ask the book, and turn its Result into a record or a refusal with a
 * status. Handlers may run on several threads; changes to accounts and tokens go through the book,
 * which locks itself, and the handlers do not assign to the setup.
 */
#include "DemoService.h"

#include "RequestLog.h"
#include "ShareFeed.h"
#include "platform/Crypto.h"
#include "service/SealedContainer.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <exception>
#include <optional>

namespace {

// Far above any request of the API; the limit only keeps a stray upload from filling memory.
constexpr std::size_t kLongestRequestBody = 64 * 1024;

const char* const kJson = "application/json";

// The name serves both as the last part of the URL and as the file name in the bundle folder.
struct RuleFile {
    const char* name;
    const char* contentType;
};

// The only names below /rules/: each is looked up in this list, so no path can leave the bundle.
const RuleFile kRuleFiles[] = {
    {"gfwlist.txt", "text/plain; charset=utf-8"},
    {"whitelist.pac", "application/x-ns-proxy-autoconfig"},
    {"chn.acl", "text/plain; charset=utf-8"},
    {"gfwlist.acl", "text/plain; charset=utf-8"},
};

void replyJson(httplib::Response& response, int status, const QByteArray& json)
{
    response.status = status;
    response.set_content(json.toStdString(), kJson);
}

// Errors have the form {"detail": "..."}; building it through QJsonObject escapes quotes and other
// special characters in the text.
void replyDetail(httplib::Response& response, int status, const QString& detail)
{
    replyJson(response, status,
              QJsonDocument(QJsonObject{{QStringLiteral("detail"), detail}}).toJson(QJsonDocument::Compact));
}

// Status 500 has no case of its own and gets the general text, as do statuses from the library
// that are not listed.
QString statusDetail(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Bad request.");
    case 401:
        return QStringLiteral("Authentication credentials were not provided or are not valid.");
    case 403:
        return QStringLiteral("You do not have permission to perform this action.");
    case 404:
        return QStringLiteral("Not found.");
    case 413:
        return QStringLiteral("Request body too large.");
    default:
        return QStringLiteral("Request failed.");
    }
}

// "Authorization: JWT <token>", exactly one space after "JWT".
std::optional<QString> requestToken(const httplib::Request& request)
{
    static const std::string prefix = "JWT ";
    const std::string value = request.get_header_value("Authorization");
    // Using <= also refuses a header with nothing after the prefix, so a returned token has at
    // least one character. The comparison is exact: "jwt abc" gives no token, and a second space
    // after "JWT" becomes part of the token, which then matches only if it was issued that way.
    if (value.size() <= prefix.size() || value.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return QString::fromStdString(value.substr(prefix.size()));
}

// The body as a JSON object whose named fields are all texts; 400 otherwise.
std::optional<QJsonObject> textFields(const httplib::Request& request, httplib::Response& response,
                                      std::initializer_list<QString> keys)
{
    // When this returns nullopt the 400 reply has already been written, so callers must simply
    // return and not answer again.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        replyDetail(response, 400, QStringLiteral("The body is not a JSON object."));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    for (const QString& key : keys) {
        // A missing key reads as undefined and fails here just like null or a number. Empty texts
        // pass; a handler that minds them checks for itself, as signUp does.
        if (!object.value(key).isString()) {
            replyDetail(response, 400, QStringLiteral("\"%1\" must be a text.").arg(key));
            return std::nullopt;
        }
    }
    return object;
}

void replyRefusal(httplib::Response& response, AccountBook::Refusal refusal)
{
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added refusal.
    switch (refusal) {
    case AccountBook::Refusal::WrongCredentials:
        replyDetail(response, 401, QStringLiteral("Unable to log in with provided credentials."));
        return;
    case AccountBook::Refusal::NameTaken:
        replyDetail(response, 400, QStringLiteral("A user with that username already exists."));
        return;
    case AccountBook::Refusal::TokenNotAccepted:
        replyDetail(response, 401, QStringLiteral("The token is missing, unknown or has expired."));
        return;
    case AccountBook::Refusal::RandomSourceFailed:
        // The one refusal that the client did not cause, hence the log line and the 500.
        logProblem(QStringLiteral("the random source failed; no token was issued"));
        replyDetail(response, 500, QStringLiteral("No token could be issued."));
        return;
    }
}

// The book's answer for the request's token; a request without one is refused like an unknown token.
template <typename Lookup>
auto forToken(const httplib::Request& request, Lookup lookup) -> decltype(lookup(QString()))
{
    // The decltype expressions only name the lookup's Result type and do not run it. A request
    // without a token therefore never reaches the book.
    const std::optional<QString> token = requestToken(request);
    if (!token)
        return decltype(lookup(QString()))::failure(AccountBook::Refusal::TokenNotAccepted);
    return lookup(*token);
}

// Works for both Auth and User, since all it needs from a record is toJson().
template <typename Record>
void replyRecord(httplib::Response& response, const Result<Record, AccountBook::Refusal>& record)
{
    if (!record)
        return replyRefusal(response, record.error());
    replyJson(response, 200, record->toJson());
}

} // namespace

// The book holds a mutex and cannot be copied, so the service works on the caller's book, which
// must outlive it.
DemoService::DemoService(AccountBook& book, ServiceSetup setup) : m_book(book), m_setup(std::move(setup)) { }

// Call this before the server starts to listen. The stored handlers capture this, so the service
// must stay alive and in place for as long as the server can call them.
void DemoService::install(httplib::Server& server)
{
    // Wraps a member function into the callable that the library expects. The member pointer is
    // captured by value because the returned lambda outlives this call.
    const auto route = [this](Handler handler) {
        return [this, handler](const httplib::Request& request, httplib::Response& response) {
            guarded(handler, request, response);
        };
    };
    server.Post("/api/device/auth/", route(&DemoService::logIn));
    server.Post("/api/device/register/", route(&DemoService::signUp));
    server.Get("/api/device/userinfo/", route(&DemoService::userInfo));
    server.Get("/api/device/confirm_email/", route(&DemoService::confirmEmail));
    server.Get("/api/device/refresh/", route(&DemoService::refresh));
    server.Get("/api/device/rescue/", route(&DemoService::rescue));
    // Registered last: the first matching pattern wins, and an unknown path below /api/ still
    // needs the device key before it learns that it is unknown.
    server.Get("/api/.*", route(&DemoService::unknownApiPath));
    // A known path with the wrong method ends up here too: a POST to /api/device/userinfo/ with a
    // valid device key gets 404.
    server.Post("/api/.*", route(&DemoService::unknownApiPath));
    server.Put("/api/.*", route(&DemoService::unknownApiPath));
    server.Patch("/api/.*", route(&DemoService::unknownApiPath));
    server.Delete("/api/.*", route(&DemoService::unknownApiPath));
    server.Options("/api/.*", route(&DemoService::unknownApiPath));

    // The pattern accepts a single path segment and captures it for ruleFile. These two routes do
    // not go through guarded, so they need no device key.
    server.Get("/rules/([^/]+)",
               [this](const httplib::Request& request, httplib::Response& response) { ruleFile(request, response); });
    server.Get("/feed/",
               [this](const httplib::Request& request, httplib::Response& response) { feed(request, response); });

    // 65536 bytes; the library answers a longer body with 413 before a handler could parse it.
    server.set_payload_max_length(kLongestRequestBody);
    // Every refusal gets a JSON body, also those that the library makes itself (404, 413).
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
            // The library also calls this for error statuses set by the handlers. Their body is
            // already filled, and without this check a specific text such as the one for a taken
            // name would be replaced by the general one.
            if (!response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            replyDetail(response, response.status, statusDetail(response.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr exception) {
            QString what = QStringLiteral("unknown exception");
            try {
                // Rethrowing is the way to get at the type behind an exception_ptr. Anything not
                // derived from std::exception keeps the text set above.
                std::rethrow_exception(exception);
            } catch (const std::exception& error) {
                what = QString::fromUtf8(error.what());
            } catch (...) {
            }
            // The exception's own text goes to the log only; the client gets the general 500 text.
            logProblem(QStringLiteral("a request failed: %1").arg(what));
            replyDetail(response, 500, statusDetail(500));
        });
    // Logged before the reply is written rather than after (the library's logger), so that a
    // client's next request can never be logged ahead of this one.
    server.set_post_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        logRequest(request.method, request.path, response.status);
    });
}

void DemoService::guarded(Handler handler, const httplib::Request& request, httplib::Response& response)
{
    // A missing header reads as empty text, the same as an empty one, so has_header is asked
    // separately below.
    const QByteArray given = QByteArray::fromStdString(request.get_header_value("device-key"));
    if (!request.has_header("device-key") || !Crypto::constantTimeEquals(given, m_setup.deviceKey)) {
        replyDetail(response, 403, statusDetail(403));
        return;
    }
    (this->*handler)(request, response);
}

// Empty texts are passed on to the book, which decides whether they match an account.
void DemoService::logIn(const httplib::Request& request, httplib::Response& response)
{
    const std::optional<QJsonObject> body
        = textFields(request, response, {QStringLiteral("username"), QStringLiteral("password")});
    if (!body)
        return;
    replyRecord(response, m_book.logIn(body->value(QStringLiteral("username")).toString(),
                                       body->value(QStringLiteral("password")).toString()));
}

void DemoService::signUp(const httplib::Request& request, httplib::Response& response)
{
    const std::optional<QJsonObject> body = textFields(
        request, response, {QStringLiteral("username"), QStringLiteral("password"), QStringLiteral("password2")});
    if (!body)
        return;
    const QString username = body->value(QStringLiteral("username")).toString();
    const QString password = body->value(QStringLiteral("password")).toString();
    // Comes before the comparison, so three empty fields are reported as blank instead of passing
    // as two equal passwords.
    if (username.isEmpty() || password.isEmpty())
        return replyDetail(response, 400, QStringLiteral("The username and the password may not be blank."));
    if (password != body->value(QStringLiteral("password2")).toString())
        return replyDetail(response, 400, QStringLiteral("The two password fields didn't match."));
    replyRecord(response, m_book.signUp(username, password));
}

void DemoService::userInfo(const httplib::Request& request, httplib::Response& response)
{
    // The lookup runs at most once, and a refusal from the book takes the same way out as a
    // missing token.
    replyRecord(response, forToken(request, [this](const QString& token) { return m_book.user(token); }));
}

void DemoService::confirmEmail(const httplib::Request& request, httplib::Response& response)
{
    // Only success matters here: the updated record is dropped and the client gets an empty
    // object.
    const Result<User, AccountBook::Refusal> user
        = forToken(request, [this](const QString& token) { return m_book.confirmEmail(token); });
    if (!user)
        return replyRefusal(response, user.error());
    replyJson(response, 200, QByteArrayLiteral("{}"));
}

void DemoService::refresh(const httplib::Request& request, httplib::Response& response)
{
    replyRecord(response, forToken(request, [this](const QString& token) { return m_book.refresh(token); }));
}

void DemoService::rescue(const httplib::Request&, httplib::Response& response)
{
    // Sealed afresh each time, with new salts, as the service does.
    const Result<QByteArray, ContainerError> sealed = sealContainer(m_setup.rescue.toJson(), m_setup.dataPassword);
    // The reason goes to the log, while the reply carries only the general text.
    if (!sealed) {
        logProblem(QStringLiteral("cannot seal the rescue data: %1").arg(sealed.error().description()));
        return replyDetail(response, 500, statusDetail(500));
    }
    response.status = 200;
    response.set_content(sealed->toStdString(), "application/octet-stream");
}

// Reached only through guarded, so a request without the right device key gets 403 here and not
// 404.
void DemoService::unknownApiPath(const httplib::Request&, httplib::Response& response)
{
    replyDetail(response, 404, statusDetail(404));
}

void DemoService::ruleFile(const httplib::Request& request, httplib::Response& response)
{
    // Index 0 would be the whole matched path; 1 is the part captured after /rules/.
    const std::string name = request.matches[1];
    for (const RuleFile& rule : kRuleFiles) {
        if (name != rule.name)
            continue;
        // The path is built from the table's name, not from the request. The file is read anew for
        // each request, so a changed file is served without a restart.
        QFile file(m_setup.bundleDir + u'/' + QString::fromLatin1(rule.name));
        // Leaves the loop for the 404 below, so a listed file that is absent or unreadable looks
        // the same to the client as an unknown name.
        if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
            break;
        const QByteArray content = file.readAll();
        response.status = 200;
        response.set_content(content.toStdString(), rule.contentType);
        return;
    }
    replyDetail(response, 404, statusDetail(404));
}

// One feed for the whole book: it lists the connections of all accounts, including those that
// signed up during the run, and is built anew for each request.
void DemoService::feed(const httplib::Request&, httplib::Response& response)
{
    response.status = 200;
    response.set_content(feedBody(m_book.allConnections(), demoLinkGroup()).toStdString(), "text/plain; charset=utf-8");
}
