#include "PACUtils.h"

#include "AppLogger.h"
#include "ProxyDefaults.h"

#include "platform/Bundle.h"
#include "platform/Result.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <QAbstractNetworkCache>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUrl>

namespace {

int downloadsInFlight = 0;

QString ruleFilePath(const QString& name)
{
    return rulesFolderPath() + name;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The file's text, or none when it is missing, unreadable or not UTF-8.
std::optional<QString> readUtf8File(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return decodeUtf8(bytes);
}

// Replaces the file whole, so a reader never sees half of it.
bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        SystemLog::log(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool writeUtf8File(const QString& path, const QString& text)
{
    return writeFileAtomically(path, text.toUtf8());
}

bool isNewline(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Splits at every newline character, so "\r\n" leaves an empty line between its two halves.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        if (isNewline(text.at(i).unicode())) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

// Empty lines, comments ("!") and section headers ("[") carry no rule. Lines are not trimmed.
bool isRuleLine(const QString& line)
{
    return !line.isEmpty() && line.front() != u'!' && line.front() != u'[';
}

bool isBase64Character(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/'
        || c == u'=';
}

// The lines of a GFW list: base64 with anything outside the alphabet (line breaks included)
// ignored, decoded to UTF-8 text; the reason when it is no such list.
Result<QStringList> decodeGFWList(const QString& text)
{
    QByteArray filtered(text.size(), Qt::Uninitialized);
    char* out = filtered.data();
    for (const QChar c : text) {
        if (isBase64Character(c.unicode()))
            *out++ = char(c.unicode());
    }
    filtered.truncate(out - filtered.constData());
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(filtered, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return Result<QStringList>::failure(QStringLiteral("is not valid base64"));
    const std::optional<QString> rules = decodeUtf8(*decoded);
    if (!rules)
        return Result<QStringList>::failure(QStringLiteral("does not decode to UTF-8 text"));
    return splitLines(*rules);
}

void appendJSONString(QByteArray& out, const QString& text)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.append('\\').append(c);
        } else if (byte < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out.append("\\u00").append(hex[byte >> 4]).append(hex[byte & 0xF]);
        } else {
            out.append(c);
        }
    }
    out.append('"');
}

// The rules as a pretty-printed JSON array of strings. Written directly: building a QJsonArray
// of some thousand strings first would take most of the time of a generation.
QByteArray rulesJSON(const QStringList& rules)
{
    QByteArray out;
    out.reserve(rules.size() * 40 + 8);
    out.append('[');
    for (qsizetype i = 0; i < rules.size(); ++i) {
        out.append(i == 0 ? "\n    " : ",\n    ");
        appendJSONString(out, rules.at(i));
    }
    out.append(rules.isEmpty() ? "]" : "\n]");
    return out;
}

struct BundleDefault {
    QString name;
    QString type;
};

// Copies the bundle's default for every rule file that is missing; false when one cannot be had.
bool copyMissingDefaults()
{
    static const BundleDefault defaults[] = {
        {QStringLiteral("gfwlist"), QStringLiteral("txt")},
        {QStringLiteral("user-rule"), QStringLiteral("txt")},
        {QStringLiteral("whitelist"), QStringLiteral("pac")},
        {QStringLiteral("chn"), QStringLiteral("acl")},
        {QStringLiteral("backchn"), QStringLiteral("acl")},
        {QStringLiteral("gfwlist"), QStringLiteral("acl")},
    };
    for (const BundleDefault& entry : defaults) {
        const QString fileName = entry.name + u'.' + entry.type;
        const QString target = ruleFilePath(fileName);
        if (QFileInfo::exists(target))
            continue;
        const std::optional<QString> source = Bundle::main().pathForResource(entry.name, entry.type);
        if (!source) {
            SystemLog::log(QStringLiteral("Not found the default %1 in the application bundle").arg(fileName));
            return false;
        }
        QFile file(*source);
        if (!file.open(QIODevice::ReadOnly)) {
            SystemLog::log(QStringLiteral("Cannot read the default %1: %2").arg(fileName, file.errorString()));
            return false;
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            SystemLog::log(QStringLiteral("Cannot read the default %1: %2").arg(fileName, file.errorString()));
            return false;
        }
        if (!writeFileAtomically(target, bytes))
            return false;
    }
    return true;
}

QNetworkAccessManager& ruleDownloader()
{
    // Made on the main thread at the first download, so its replies finish there; owned by the
    // application so it goes away with it.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

void emptyURLCache()
{
    if (QAbstractNetworkCache* cache = ruleDownloader().cache())
        cache->clear();
}

// The address as it may appear in a log line: a password in it never does.
QString shownAddress(const QString& address)
{
    const QUrl url(address);
    return url.password().isEmpty() ? address : url.toString(QUrl::RemovePassword);
}

std::optional<QString> replyText(QNetworkReply& reply)
{
    const QByteArray body = reply.readAll();
    if (body.isEmpty())
        return std::nullopt;
    // The body is decoded as the server declares it; UTF-8 when it declares nothing usable.
    static const QRegularExpression charsetPattern(
        QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"), QRegularExpression::CaseInsensitiveOption);
    const QString contentType = reply.header(QNetworkRequest::ContentTypeHeader).toString();
    const QRegularExpressionMatch match = charsetPattern.match(contentType);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    if (match.hasMatch()) {
        QStringDecoder declared(match.captured(1).toLatin1().constData(), QStringDecoder::Flag::Stateless);
        if (declared.isValid())
            decoder = std::move(declared);
    }
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

RuleDownloadReply downloadReply(QNetworkReply& reply)
{
    // Only a whole answer with a success status counts: an error page or a cut-off body must not
    // replace a rule file.
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    if (reply.error() != QNetworkReply::NoError || code < 200 || code > 299)
        return {};
    return {true, replyText(reply)};
}

void startDownload(const QString& settingsKey, RuleDownloadCompletion completion)
{
    const QString address = UserDefaults::standard().stringForKey(settingsKey).value_or(QString());
    QNetworkRequest request{QUrl(address)};
    request.setTransferTimeout();
    QNetworkReply* reply = ruleDownloader().get(request);
    ++downloadsInFlight;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, address, completion = std::move(completion)] {
        const RuleDownloadReply result = downloadReply(*reply);
        reply->deleteLater();
        completion(result, address);
        --downloadsInFlight;
    });
}

void createRulesFolder()
{
    // A folder that cannot be made shows up when the file is written.
    QDir().mkpath(rulesFolderPath());
}

} // namespace

QString rulesFolderPath()
{
    return QDir::homePath() + QStringLiteral("/.Orvelpath/");
}

QString gfwlistTextPath()
{
    return ruleFilePath(QStringLiteral("gfwlist.txt"));
}

QString userRuleFilePath()
{
    return ruleFilePath(QStringLiteral("user-rule.txt"));
}

QString gfwlistJSPath()
{
    return ruleFilePath(QStringLiteral("gfwlist.js"));
}

QString whitelistPACPath()
{
    return ruleFilePath(QStringLiteral("whitelist.pac"));
}

QString chnACLPath()
{
    return ruleFilePath(QStringLiteral("chn.acl"));
}

QString gfwlistACLPath()
{
    return ruleFilePath(QStringLiteral("gfwlist.acl"));
}

QString backchnACLPath()
{
    return ruleFilePath(QStringLiteral("backchn.acl"));
}

void DownloadRuleFile(const QString& settingsKey, RuleDownloadCompletion completion)
{
    createRulesFolder();
    emptyURLCache();
    startDownload(settingsKey, std::move(completion));
}

void UpdatePACFromGFWList()
{
    DownloadRuleFile(ProxyKeys::GFWListURL, [](const RuleDownloadReply& reply, const QString& address) {
        if (!reply.succeeded) {
            APPLOG_ERROR(QStringLiteral("Failed to update GFWList from ") + shownAddress(address));
            return;
        }
        if (!reply.text)
            return;
        // A captive portal's page is no GFW list: keep the list we have.
        if (const Result<QStringList> lines = decodeGFWList(*reply.text); !lines) {
            SystemLog::log(QStringLiteral("The GFW list from %1 %2").arg(shownAddress(address), lines.error()));
            APPLOG_ERROR(QStringLiteral("Failed to update GFWList from ") + shownAddress(address));
            return;
        }
        if (!writeUtf8File(gfwlistTextPath(), *reply.text))
            return;
        if (GeneratePACFile())
            APPLOG_INFO(QStringLiteral("Successfully update GFWList from ") + shownAddress(address));
    });
}

void UpdatePACFromWhiteList()
{
    DownloadRuleFile(ProxyKeys::WhiteListURL, [](const RuleDownloadReply& reply, const QString& address) {
        if (!reply.succeeded) {
            APPLOG_ERROR(QStringLiteral("Failed to update WhiteList from ") + shownAddress(address));
            return;
        }
        if (!reply.text)
            return;
        if (!writeUtf8File(whitelistPACPath(), *reply.text))
            return;
        if (GeneratePACFile())
            APPLOG_INFO(QStringLiteral("Successfully update WhiteList from ") + shownAddress(address));
    });
}

void DownloadACLFiles()
{
    createRulesFolder();
    startDownload(ProxyKeys::ACLWhiteListURL,
        [](const RuleDownloadReply& reply, const QString&) { SaveDownloadedACL(reply, chnACLPath()); });
    startDownload(ProxyKeys::ACLAutoListURL,
        [](const RuleDownloadReply& reply, const QString&) { SaveDownloadedACL(reply, gfwlistACLPath()); });
}

void SaveDownloadedACL(const RuleDownloadReply& reply, const QString& path)
{
    if (!reply.succeeded || !reply.text)
        return;
    if (writeUtf8File(path, *reply.text))
        GeneratePACFile();
}

int RuleDownloadsInFlight()
{
    return downloadsInFlight;
}

bool GeneratePACFile()
{
    const QString folder = rulesFolderPath();
    if (!QDir().mkpath(folder)) {
        SystemLog::log(QStringLiteral("Cannot create the rules folder %1").arg(folder));
        return false;
    }
    if (!copyMissingDefaults())
        return false;

    const qint64 port = UserDefaults::standard().integerForKey(ProxyKeys::LocalSocks5ListenPort);

    const std::optional<QString> gfwlistText = readUtf8File(gfwlistTextPath());
    if (!gfwlistText) {
        SystemLog::log(QStringLiteral("Not found gfwlist.txt"));
        return false;
    }
    const Result<QStringList> gfwLines = decodeGFWList(*gfwlistText);
    if (!gfwLines) {
        SystemLog::log(QStringLiteral("gfwlist.txt ") + gfwLines.error());
        return false;
    }

    QStringList lines;
    if (const std::optional<QString> userText = readUtf8File(userRuleFilePath())) {
        const QStringList userLines = splitLines(*userText);
        lines = userLines + *gfwLines;
        MergeUserRulesIntoACL(userLines);
    } else {
        SystemLog::log(QStringLiteral("Not found user-rule.txt"));
        lines = *gfwLines;
    }

    QStringList rules;
    rules.reserve(lines.size());
    for (const QString& line : std::as_const(lines)) {
        if (isRuleLine(line))
            rules.append(line);
    }
    const QByteArray json = rulesJSON(rules);

    const std::optional<QString> templatePath
        = Bundle::main().pathForResource(QStringLiteral("abp"), QStringLiteral("js"));
    const std::optional<QString> pacTemplate = templatePath ? readUtf8File(*templatePath) : std::nullopt;
    if (!pacTemplate) {
        SystemLog::log(QStringLiteral("Not found the PAC template abp.js in the application bundle"));
        return false;
    }
    // Replacing in the UTF-8 bytes gives the same text as replacing in the decoded template (the
    // place holders are ASCII) and spares converting the rules back and forth.
    QByteArray pac = pacTemplate->toUtf8();
    pac.replace("__RULES__", json);
    pac.replace("__SOCKS5PORT__", QByteArray::number(port));
    return writeFileAtomically(gfwlistJSPath(), pac);
}

void RegeneratePACIfNeeded()
{
    UserDefaults& defaults = UserDefaults::standard();
    const qint64 port = defaults.integerForKey(ProxyKeys::LocalSocks5ListenPort);
    const qint64 oldPort = defaults.integerForKey(ProxyKeys::LocalSocks5ListenPortOld);
    const bool portChanged = port != oldPort;
    if (portChanged)
        defaults.setInteger(port, ProxyKeys::LocalSocks5ListenPortOld);

    const bool needed = portChanged || !QFileInfo::exists(rulesFolderPath())
        || (!QFileInfo::exists(chnACLPath()) && !QFileInfo::exists(backchnACLPath()));
    if (needed && !GeneratePACFile())
        SystemLog::log(QStringLiteral("GeneratePACFile failed!"));
}

void MergeUserRulesIntoACL(const QStringList& userRules)
{
    const std::optional<QString> gfwlistACL = readUtf8File(gfwlistACLPath());
    const std::optional<QString> chnACL = readUtf8File(chnACLPath());
    if (!gfwlistACL || !chnACL)
        return;
    QString chn = *chnACL;
    QString gfwlist = *gfwlistACL;
    for (const QString& rule : userRules) {
        if (isRuleLine(rule))
            AppendUserRuleToACL(rule, chn, gfwlist);
    }
    // A file whose text did not change is left as it is: rewriting it would give the same file.
    // gfwlist.acl follows only once chn.acl is safely written.
    if (chn != *chnACL && !writeUtf8File(chnACLPath(), chn))
        return;
    if (gfwlist != *gfwlistACL)
        static_cast<void>(writeUtf8File(gfwlistACLPath(), gfwlist));
}

void AppendUserRuleToACL(const QString& rule, QString& chnACL, QString& gfwlistACL)
{
    QString marker;
    QString* target = nullptr;
    if (rule.startsWith(QStringLiteral("@@"))) {
        marker = QStringLiteral("@@");
        target = &chnACL;
    } else if (rule.startsWith(QStringLiteral("||"))) {
        marker = QStringLiteral("||");
        target = &gfwlistACL;
    } else {
        return;
    }
    QString line = rule;
    line.remove(marker);
    line.replace(QStringLiteral("."), QStringLiteral("\\."));
    line.replace(QStringLiteral("*\\."), QStringLiteral("^(.*\\.)?"));
    if (target->contains(line))
        return;
    // A text whose last line has no line end would otherwise swallow the new line.
    if (!target->isEmpty() && !target->endsWith(u'\n'))
        target->append(u'\n');
    target->append(line + QStringLiteral("$\n"));
}
