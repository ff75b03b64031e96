#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <concepts>
#include <optional>

// True for the statuses that mean success to the service client: 200 through 299.
[[nodiscard]] constexpr bool isSuccessHTTPCode(qint64 code)
{
    return code >= 200 && code <= 299;
}

// An HTTP response as the reply handling saw it. The header fields are not kept: they can carry
// cookies, and nothing reads them.
struct HttpResponse {
    QUrl url;
    int statusCode = 0;

    bool operator==(const HttpResponse&) const = default;
    // "HTTP 500 from https://host/api/device/auth/"; the URL without any user information.
    [[nodiscard]] QString description() const;
};

// The one error of every service request.
class NetworkError {
public:
    // In declaration order; the names are those of the textual form.
    enum class Kind {
        networkProblem, // the transport failed, or a reply did not decode; carries that error
        unknown, // no response, or an HTTP status without a case of its own; carries the response
        notAuthenticated, // 401
        forbidden, // 403
        notFound, // 404
        noInformation,
        credentialsNotGiven,
        userCancelled,
    };

    static NetworkError networkProblem(QString errorDescription);
    static NetworkError unknown(std::optional<HttpResponse> response = std::nullopt);
    static NetworkError notAuthenticated() { return NetworkError(Kind::notAuthenticated); }
    static NetworkError forbidden() { return NetworkError(Kind::forbidden); }
    static NetworkError notFound() { return NetworkError(Kind::notFound); }
    static NetworkError noInformation() { return NetworkError(Kind::noInformation); }
    static NetworkError credentialsNotGiven() { return NetworkError(Kind::credentialsNotGiven); }
    static NetworkError userCancelled() { return NetworkError(Kind::userCancelled); }

    // Any error becomes networkProblem carrying the error's description.
    template <typename E>
    requires requires(const E& e)
    {
        {
            e.description()
            } -> std::convertible_to<QString>;
    }
    static NetworkError fromError(const E& error) { return networkProblem(error.description()); }

    // No response: unknown without one. 401, 403 and 404 have cases of their own; every other
    // status, success statuses included, is unknown carrying the response.
    static NetworkError fromResponse(const std::optional<HttpResponse>& response);

    Kind kind() const { return m_kind; }
    // 10001 networkProblem, 10002 unknown, 401, 403, 404, 8888 noInformation,
    // 7777 credentialsNotGiven, 99999 userCancelled.
    int statusCode() const;
    bool isAuthError() const { return m_kind == Kind::notAuthenticated; }

    // The transport's or decoder's error text (networkProblem) and the response (unknown).
    const QString& errorDescription() const { return m_errorDescription; }
    const std::optional<HttpResponse>& response() const { return m_response; }

    // The case name, followed for networkProblem and unknown by the payload in parentheses:
    // "networkProblem(Connection refused)", "unknown(HTTP 500 from ...)", "unknown(no response)",
    // "forbidden". It never carries a header or a body.
    [[nodiscard]] QString description() const;

    // Errors are equal when their status codes are: payloads are not compared.
    bool operator==(const NetworkError& other) const { return statusCode() == other.statusCode(); }

private:
    explicit NetworkError(Kind kind) : m_kind(kind) { }

    Kind m_kind;
    QString m_errorDescription;
    std::optional<HttpResponse> m_response;
};
