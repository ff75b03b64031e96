#include "LogScrubber.h"

#include <QRegularExpression>

#include <array>

namespace {

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

// Names of fields whose value is a credential: "password", "newPassword", "access_token",
// "refreshToken", "secret", "device-key", "api_key", ... (Authorization has a rule of its own.)
const QString sensitiveName = QStringLiteral(
    R"([\w.-]*(?:password|passwd|passphrase|token|secret|api[_-]?key|device[_-]?key|private[_-]?key)[\w.-]*)");

std::array<Rule, 9> makeRules()
{
    const auto options = QRegularExpression::CaseInsensitiveOption;
    const QString m = LogScrubber::mask;
    return {{
        // ss:// and ssr:// links: the whole body encodes the server's password.
        {QRegularExpression(QStringLiteral(R"(\b(ssr?)://[^\s"'<>\\]+)"), options), QStringLiteral("\\1://") + m},
        // user:password@ in any URL.
        {QRegularExpression(QStringLiteral(R"(\b([a-z][a-z0-9+.-]*://)[^/\s:@"'\\]+:[^/\s@"'\\]+@)"), options),
            QStringLiteral("\\1") + m + QStringLiteral("@")},
        // Authorization header values, as a header line or a JSON member; the scheme word stays.
        {QRegularExpression(
             QStringLiteral(
                 R"(\b((?:proxy-)?authorization\\?"?\s*[:=]\s*\\?"?)((?:bearer|basic|digest|token)\s+)?[^\s"\\,;&}]+)"),
             options),
            QStringLiteral("\\1\\2") + m},
        // A bearer token anywhere else.
        {QRegularExpression(QStringLiteral(R"(\b(bearer)\s+[A-Za-z0-9._~+/=-]{6,})"), options),
            QStringLiteral("\\1 ") + m},
        // JSON web tokens: three base64url parts, the first a JSON object ("eyJ").
        {QRegularExpression(QStringLiteral(R"(\beyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*)")), m},
        // "name": "value" and "name": 123 in JSON.
        {QRegularExpression(
             QStringLiteral(R"(("%1"\s*:\s*)(?:"(?:[^"\\]|\\.)*"|[^\s",}\]\[{]+))").arg(sensitiveName), options),
            QStringLiteral("\\1\"") + m + QStringLiteral("\"")},
        // The same inside a JSON text quoted in another: \"name\": \"value\".
        {QRegularExpression(QStringLiteral(R"((\\"%1\\"\s*:\s*)\\"(?:(?!\\").)*\\")").arg(sensitiveName), options),
            QStringLiteral("\\1\\\"") + m + QStringLiteral("\\\"")},
        // name=value in query strings and forms.
        {QRegularExpression(QStringLiteral(R"(\b(%1)=[^&\s"'\\]+)").arg(sensitiveName), options),
            QStringLiteral("\\1=") + m},
        // name: value in header lines and prose.
        {QRegularExpression(QStringLiteral(R"(\b(%1)(\s*:\s*)(?!%2)[^\s,;"'\\]+)").arg(sensitiveName, m), options),
            QStringLiteral("\\1\\2") + m},
    }};
}

} // namespace

QString LogScrubber::scrub(const QString& message)
{
    // One set per thread: the patterns are compiled once each, and no two threads share one.
    thread_local const std::array<Rule, 9> rules = makeRules();
    QString text = message;
    for (const Rule& rule : rules)
        text.replace(rule.pattern, rule.replacement);
    return text;
}
