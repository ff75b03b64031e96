/*
 * Turns the command line into a DemoOptions value and writes the help text. A single table of
 * options feeds both the Qt parser and the help, while the checks for each value stand in
 * parseDemoOptions. That function first lets the parser split the arguments, then goes through the
 * options one by one and returns at the first bad value with a text naming the option. Options
 * that are not given keep the defaults of DemoOptions, so a new option needs a table row, a field
 * and a block that copies it over.
 */
#include "DemoOptions.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QUrl>

#include <limits>

namespace {

// One row of the table. A line break in the description starts a new line in the help, which
// demoHelpText indents to match.
struct OptionEntry {
    const char* name;
    const char* valueName; // null for a switch
    const char* description;
};

// One table for the parser and for --help, so the two cannot drift apart.
const OptionEntry kOptions[] = {
    {"port", "N", "listen port on 127.0.0.1; 0 (the default) picks a free one"},
    {"accounts", "FILE", "accounts JSON (format below); without it the built-in demo account"},
    {"token-lifetime", "SECS", "lifetime of issued tokens (default 3600);\n0 issues tokens that have already expired"},
    {"rescue-domain", "URL",
     "a domain of the rescue data: an http(s) address ending with \"/\"\n"
     "(repeatable, in order; default: the service's own http://127.0.0.1:PORT/)"},
    {"rescue-website", "URL", "the rescue data's website (default: none)"},
    {"rescue-secret", "URL", "the rescue data's secret (default: none)"},
    {"rescue-version", "TEXT", "the rescue data's macos_version (default: none)"},
    {"bundle", "DIR",
     "the bundle folder with build-settings.json and the rule files\n"
     "(default: $ORVELPATH_BUNDLE_DIR, else <program folder>/../share/orvelpath)"},
    {"ss-server", "HOST:PORT", "the local ss-server that the demo connections name\n(default 127.0.0.1:8388)"},
    {"ss-password", "TEXT", "its password (default: the build setting \"DemoShadowsocksPassword\")"},
    {"ss-method", "METHOD", "its encryption method (default chacha20-ietf-poly1305)"},
    {"help", nullptr, "this text"},
};

// Ten years of 365 days, 315360000 seconds. The refusal text prints this value, so the two stay in
// step.
constexpr qint64 kLongestTokenLifetime = 10LL * 365 * 24 * 3600;

QString optionName(const OptionEntry& entry)
{
    return QString::fromLatin1(entry.name);
}

// Both bounds are inclusive. Empty text, trailing letters as in "80x" and numbers too large for 64
// bits make the conversion fail, and all of them end as nullopt just like a number out of range.
std::optional<qint64> wholeNumber(const QString& text, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// The host is checked separately because an address such as "http:path" can be a valid URL without
// having one.
bool isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QStringLiteral("http") || url.scheme() == QStringLiteral("https"))
        && !url.host().isEmpty();
}

// "host:port", also "[v6]:port"; the port 1 to 65535.
bool splitHostPort(const QString& text, QString& host, quint16& port)
{
    // The last colon is the separator, since an IPv6 host has colons of its own: "[::1]:8388"
    // splits into "[::1]" and "8388". A result of -1 means no colon, and 0 means nothing stands
    // before it; both are refused.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString candidate = text.left(colon);
    // Brackets are dropped only as a pair: "[::1]" has 5 characters, of which the middle 3 remain.
    // "[]" leaves an empty host, which is refused below.
    if (candidate.startsWith(u'[') && candidate.endsWith(u']'))
        candidate = candidate.mid(1, candidate.size() - 2);
    const std::optional<qint64> number = wholeNumber(text.mid(colon + 1), 1, 65535);
    if (candidate.isEmpty() || !number)
        return false;
    // The outputs are written only once host and port have both passed, so a refused text leaves
    // the caller's values as they were. The range check makes the narrowing cast exact.
    host = candidate;
    port = quint16(*number);
    return true;
}

QString refusal(const char* option, const QString& why)
{
    return QStringLiteral("--%1: %2").arg(QString::fromLatin1(option), why);
}

} // namespace

// The order of the blocks decides which error is reported when several options are wrong, not
// their order on the command line.
Result<DemoOptions, QString> parseDemoOptions(const QStringList& arguments)
{
    using Parsed = Result<DemoOptions, QString>;
    QCommandLineParser parser;
    // Makes "-port 80" mean the same as "--port 80"; by default Qt would read the single dash as a
    // row of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionEntry& entry : kOptions) {
        QCommandLineOption option(optionName(entry), QString::fromLatin1(entry.description));
        // Qt decides by the value name whether an option takes a value, so "help", without one,
        // stays a plain switch.
        if (entry.valueName)
            option.setValueName(QString::fromLatin1(entry.valueName));
        parser.addOption(option);
    }
    // Qt skips the first entry as the program name, so one is put in front; without it the first
    // real argument would be lost. parse() reports errors to the caller, where process() would end
    // the program.
    if (!parser.parse(QStringList{QStringLiteral("demo-service")} + arguments))
        return Parsed::failure(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return Parsed::failure(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst()));

    DemoOptions options;
    // Only recorded here. The other options are still checked, so a bad value next to --help gives
    // an error.
    options.help = parser.isSet(QStringLiteral("help"));

    // A repeated single-valued option takes its last value, as most programs do.
    const auto last = [&parser](const char* name) -> std::optional<QString> {
        // No option has a Qt default value, so an empty list means that the option was not given.
        const QStringList values = parser.values(QString::fromLatin1(name));
        if (values.isEmpty())
            return std::nullopt;
        return values.constLast();
    };

    // Unlike the port of --ss-server, 0 is allowed here, as it asks for a free port.
    if (const auto text = last("port")) {
        const std::optional<qint64> port = wholeNumber(*text, 0, 65535);
        if (!port)
            return Parsed::failure(refusal("port", QStringLiteral("expects a number from 0 to 65535")));
        options.port = quint16(*port);
    }
    // Only an empty name is refused; whether the file can be opened shows when it is loaded.
    if (const auto text = last("accounts")) {
        if (text->isEmpty())
            return Parsed::failure(refusal("accounts", QStringLiteral("expects a file")));
        options.accountsFile = *text;
    }
    if (const auto text = last("token-lifetime")) {
        const std::optional<qint64> seconds = wholeNumber(*text, 0, kLongestTokenLifetime);
        if (!seconds)
            return Parsed::failure(refusal("token-lifetime",
                                           QStringLiteral("expects seconds from 0 to %1").arg(kLongestTokenLifetime)));
        options.tokenLifetime = *seconds;
    }
    // Takes every value rather than the last, in the order given. The list stays empty without the
    // option, which leaves the default to the caller.
    for (const QString& domain : parser.values(QStringLiteral("rescue-domain"))) {
        if (!isWebAddress(domain) || !domain.endsWith(u'/'))
            return Parsed::failure(
                refusal("rescue-domain", QStringLiteral("expects an http(s) address ending with \"/\"")));
        options.rescueDomains.append(domain);
    }
    if (const auto text = last("rescue-website")) {
        if (!isWebAddress(*text))
            return Parsed::failure(refusal("rescue-website", QStringLiteral("expects an http(s) address")));
        options.rescueWebsite = *text;
    }
    if (const auto text = last("rescue-secret")) {
        if (!isWebAddress(*text))
            return Parsed::failure(refusal("rescue-secret", QStringLiteral("expects an http(s) address")));
        options.rescueSecret = *text;
    }
    if (const auto text = last("rescue-version")) {
        if (text->isEmpty())
            return Parsed::failure(refusal("rescue-version", QStringLiteral("expects a version text")));
        options.rescueVersion = *text;
    }
    if (const auto text = last("bundle")) {
        // The folder must exist at this point. Storing the absolute path keeps it valid if the
        // working directory changes later.
        if (!QFileInfo(*text).isDir())
            return Parsed::failure(refusal("bundle", QStringLiteral("\"%1\" is not a folder").arg(*text)));
        options.bundleDir = QFileInfo(*text).absoluteFilePath();
    }
    if (const auto text = last("ss-server")) {
        // Writes straight into the options, which is fine because a failed split changes neither
        // host nor port.
        if (!splitHostPort(*text, options.ssHost, options.ssPort))
            return Parsed::failure(refusal("ss-server", QStringLiteral("expects HOST:PORT with a port from 1 to 65535")));
    }
    if (const auto text = last("ss-password")) {
        // An empty text is refused rather than taken as "not given", so an unset ssPassword means
        // only that the option was absent.
        if (text->isEmpty())
            return Parsed::failure(refusal("ss-password", QStringLiteral("expects a password")));
        options.ssPassword = *text;
    }
    if (const auto text = last("ss-method")) {
        if (text->isEmpty())
            return Parsed::failure(refusal("ss-method", QStringLiteral("expects a method")));
        options.ssMethod = *text;
    }
    return options;
}

// The account paragraph repeats by hand the defaults of completeUser and demoConnection; a change
// there has to be made here too.
QString demoHelpText(const QString& builtInAccount)
{
    QString text = QStringLiteral(
        "Usage: demo-service [options]\n"
        "\n"
        "A local stand-in for the Orvelpath service on 127.0.0.1: the API below /api/ (device/auth/,\n"
        "device/register/, device/userinfo/, device/confirm_email/, device/refresh/, device/rescue/),\n"
        "the rule files under /rules/ and a subscription feed under /feed/. The device key and the data\n"
        "password come from the bundle's build-settings.json (\"DeviceKey\", \"DataPassword\").\n"
        "It prints one line \"demo-service listening on http://127.0.0.1:PORT/\" and serves until\n"
        "SIGINT or SIGTERM. State is kept in memory: sign-ups last for the run.\n"
        "\n"
        "Options:\n");
    for (const OptionEntry& entry : kOptions) {
        QString left = QStringLiteral("  --") + optionName(entry);
        if (entry.valueName)
            left += u' ' + QString::fromLatin1(entry.valueName);
        const QStringList lines = QString::fromLatin1(entry.description).split(u'\n');
        // Pads the option to 26 characters and adds a space, so descriptions start after 27; the
        // lines that follow are indented by the same 27. "  --token-lifetime SECS" takes 23. An
        // option longer than 26 would not be cut but would push its first line out of the column.
        text += left.leftJustified(26) + u' ' + lines.constFirst() + u'\n';
        for (qsizetype i = 1; i < lines.size(); ++i)
            text += QString(27, u' ') + lines.at(i) + u'\n';
    }
    text += QStringLiteral(
        "\n"
        "Accounts file (an example: tools/demo-service/accounts.example.json in the sources):\n"
        "  {\"accounts\": [{\"email\": \"...\", \"password\": \"...\", \"user\": {...}}]}\n"
        "  \"user\" is optional and may hold any fields of a User record; the rest is filled in:\n"
        "  username is the e-mail, is_confirmed false, level 1, level_expires 30 days ahead,\n"
        "  allow_share_node true, subscribe_link the service's own /feed/, contacts {}, two demo servers\n"
        "  in \"connections\" (a general and an optimized one) and one in \"share_nodes\". Each connection\n"
        "  may hold any fields of a Connection record; server and port come from --ss-server, password\n"
        "  from --ss-password, method from --ss-method, ss_protocol \"origin\", obfs \"plain\", node_type\n"
        "  \"general\", params_add 0.\n"
        "\n"
        "Built-in account (used without --accounts):\n  ");
    // The text before ends with two spaces, which indent the first line only; a description of
    // several lines must bring its own indent.
    text += builtInAccount + u'\n';
    return text;
}
