/*
 * Makes the error values that service requests end in, and turns them into a number or a text.
 * Each maker sets the kind first and then at most one payload, an error text or a response;
 * fromResponse() picks the kind from the HTTP status.
 */
#include "NetworkError.h"

QString HttpResponse::description() const
{
    // The URL goes in last: its percent escapes, such as %20, could be taken for place markers by
    // a later arg().
    return QStringLiteral("HTTP %1 from %2").arg(statusCode).arg(url.toString(QUrl::RemoveUserInfo));
}

NetworkError NetworkError::networkProblem(QString errorDescription)
{
    NetworkError error(Kind::networkProblem);
    error.m_errorDescription = std::move(errorDescription);
    return error;
}

NetworkError NetworkError::unknown(std::optional<HttpResponse> response)
{
    NetworkError error(Kind::unknown);
    error.m_response = std::move(response);
    return error;
}

NetworkError NetworkError::fromResponse(const std::optional<HttpResponse>& response)
{
    if (!response)
        return unknown();
    // A 500 takes the default and keeps its response for the log; the three named cases drop
    // theirs, URL included.
    switch (response->statusCode) {
    case 401:
        return notAuthenticated();
    case 403:
        return forbidden();
    case 404:
        return notFound();
    default:
        return unknown(response);
    }
}

int NetworkError::statusCode() const
{
    // operator== compares these numbers, so two kinds that shared one would count as equal.
    switch (m_kind) {
    case Kind::networkProblem:
        return 10001;
    case Kind::unknown:
        return 10002;
    case Kind::notAuthenticated:
        return 401;
    case Kind::forbidden:
        return 403;
    case Kind::notFound:
        return 404;
    case Kind::noInformation:
        return 8888;
    case Kind::credentialsNotGiven:
        return 7777;
    case Kind::userCancelled:
        return 99999;
    }
    // Reached only by a value outside the enumeration, which then counts as unknown.
    return 10002;
}

QString NetworkError::description() const
{
    switch (m_kind) {
    case Kind::networkProblem:
        return QStringLiteral("networkProblem(") + m_errorDescription + u')';
    case Kind::unknown:
        return QStringLiteral("unknown(") + (m_response ? m_response->description() : QStringLiteral("no response"))
            + u')';
    case Kind::notAuthenticated:
        return QStringLiteral("notAuthenticated");
    case Kind::forbidden:
        return QStringLiteral("forbidden");
    case Kind::notFound:
        return QStringLiteral("notFound");
    case Kind::noInformation:
        return QStringLiteral("noInformation");
    case Kind::credentialsNotGiven:
        return QStringLiteral("credentialsNotGiven");
    case Kind::userCancelled:
        return QStringLiteral("userCancelled");
    }
    return {};
}
