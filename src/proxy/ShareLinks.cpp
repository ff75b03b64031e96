#include "ShareLinks.h"

#include "AppLogger.h"
#include "ServerProfile.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <limits>

namespace {

const QString ssScheme = QStringLiteral("ss://");
const QString ssrScheme = QStringLiteral("ssr://");

// What the system log shows for a "?" that is not there: the largest signed 64-bit value.
constexpr quint64 notFound = quint64(std::numeric_limits<qint64>::max());

bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard base64 read strictly: a length that is a multiple of four, nothing outside the
// alphabet, and at most two "=" at the very end.
std::optional<QByteArray> decodeStrictBase64(const QString& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    const QByteArray bytes = text.toLatin1();
    qsizetype end = bytes.size();
    int padding = 0;
    // At most two "=" are taken off, so a third is left for the loop below to refuse: "QQ=="
    // passes, "Q===" does not.
    while (end > 0 && bytes.at(end - 1) == '=' && padding < 2) {
        --end;
        ++padding;
    }
    for (qsizetype i = 0; i < end; ++i) {
        // toLatin1() turns characters above Latin-1 into "?", which is outside the alphabet too.
        if (!isBase64Character(bytes.at(i)))
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return decoded.decoded;
}

// The bytes as UTF-8, a leading byte-order mark included; none when they are not UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of something kept for a later
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // Assigning to a QString is what runs the decoding; with auto, hasError() would be asked
    // before any byte was read.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The leading whole number of a text the way strtol reads it: whitespace skipped, an optional
// sign, the digits that follow (held at the 64-bit limits); 0 when no digit follows.
qint64 leadingInteger(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == u' ' || (text.at(i) >= u'\t' && text.at(i) <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    // Digits are gathered up to one past the largest 64-bit value, which the smallest needs.
    constexpr quint64 largest = quint64(std::numeric_limits<qint64>::max());
    constexpr quint64 cap = largest + 1;
    quint64 value = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        const unsigned digit = text.at(i).unicode() - u'0';
        // Testing against (cap - digit) / 10 before multiplying keeps the sum from overflowing. At
        // 922337203685477580 a further 8 gives exactly cap and a 9 is held there; once at cap,
        // further digits leave it unchanged.
        value = value > (cap - digit) / 10 ? cap : value * 10 + digit;
    }
    if (negative)
        return value >= cap ? std::numeric_limits<qint64>::min() : -qint64(value);
    return value > largest ? std::numeric_limits<qint64>::max() : qint64(value);
}

// One ss:// candidate: method ":" password "@" host ":" port, the first ":" before the last "@"
// before the last ":".
std::optional<QVariantMap> readPlainSSText(QString text)
{
    if (text.startsWith(ssScheme))
        text.remove(0, ssScheme.size());
    // Taking the first ":" and the last "@" lets a password hold both signs:
    // "aes-128-cfb:a:b@c@host:8388" gives the password "a:b@c", the host "host" and the port 8388.
    const qsizetype firstColon = text.indexOf(u':');
    const qsizetype lastColon = text.lastIndexOf(u':');
    const qsizetype lastAt = text.lastIndexOf(u'@');
    if (firstColon < 0 || firstColon == lastColon || lastAt < 0 || !(firstColon < lastAt && lastAt < lastColon))
        return std::nullopt;
    return QVariantMap{
        {ProfileKeys::Method, text.left(firstColon)},
        {ProfileKeys::Password, text.mid(firstColon + 1, lastAt - firstColon - 1)},
        {ProfileKeys::ServerHost, text.mid(lastAt + 1, lastColon - lastAt - 1)},
        {ProfileKeys::ServerPort, leadingInteger(QStringView(text).mid(lastColon + 1))},
    };
}

std::optional<QVariantMap> parseSSLink(const LinkURL& url)
{
    // The plain form reads from the full text; the base64 form has no ":" and reads from the host.
    if (std::optional<QVariantMap> plain = readPlainSSText(url.toString()))
        return plain;
    // Padding is restored by length: 14 characters get "==", 15 get "=", while 13 fit no base64
    // text and are left for the strict decoder to refuse.
    QString host = *url.host();
    if (host.size() % 4 == 2)
        host += QStringLiteral("==");
    else if (host.size() % 4 == 3)
        host += QLatin1Char('=');
    const std::optional<QByteArray> bytes = decodeStrictBase64(host);
    if (!bytes)
        return std::nullopt;
    const std::optional<QString> text = utf8Text(*bytes);
    if (!text)
        return std::nullopt;
    return readPlainSSText(*text);
}

std::optional<QVariantMap> parseSSRLink(const QString& link)
{
    const std::optional<QString> decoded = decodeURLSafeBase64(link.mid(ssrScheme.size()));
    if (!decoded)
        return std::nullopt;
    // decodeURLSafeBase64 gives empty text for input that is not base64, so malformed links arrive
    // here and are announced, whereas bytes that are not UTF-8 have already returned above without
    // a notification.
    if (decoded->isEmpty()) {
        NotificationCenter::defaultCenter().post(ShareLinkNotifications::InvalidQR,
                                                 {{QStringLiteral("urls"), QStringLiteral("配置二维码无效!")},
                                                  {QStringLiteral("source"), QStringLiteral("qrcode")}});
        return std::nullopt;
    }

    const qsizetype question = decoded->indexOf(u'?');
    SystemLog::log(QString::number(question >= 0 ? quint64(question) : notFound));
    if (question == 0)
        return std::nullopt;

    QString main = *decoded;
    QHash<QString, QString> parameters;
    if (question > 0) {
        // The main part ends before the "/" of "/?".
        main = decoded->left(question - 1);
        const QStringList pieces = decoded->mid(question + 1).split(u'&');
        for (const QString& piece : pieces) {
            const qsizetype equals = piece.indexOf(u'=');
            if (equals < 0)
                continue;
            const QString key = piece.left(equals);
            // A repeated key takes its last value; if that value is not UTF-8 text, the key is
            // dropped altogether, the earlier value included.
            if (const std::optional<QString> value = decodeURLSafeBase64(piece.mid(equals + 1)))
                parameters.insert(key, *value);
            else
                parameters.remove(key);
        }
    }

    // host ":" port ":" protocol ":" method ":" obfs ":" base64 password (which may hold ":")
    QStringList fields;
    qsizetype from = 0;
    // Each of the five colons closes a field: "example.org:8388:origin:aes-128-cfb:plain:cHc"
    // leaves the position at "cHc", which decodes to "pw". With fewer colons the link is refused.
    for (int i = 0; i < 5; ++i) {
        const qsizetype colon = main.indexOf(u':', from);
        if (colon < 0)
            return std::nullopt;
        fields << main.mid(from, colon - from);
        from = colon + 1;
    }
    const std::optional<QString> password = decodeURLSafeBase64(main.mid(from));
    if (!password) {
        APPLOG_WARNING(QStringLiteral("An ssr:// link whose password is not UTF-8 text is not read"));
        return std::nullopt;
    }

    // Parameters missing from the link become empty texts under their keys, so fillProfile
    // overwrites those fields rather than keeping older values.
    return QVariantMap{
        {ProfileKeys::ServerHost, fields.at(0)},
        {ProfileKeys::ServerPort, leadingInteger(fields.at(1))},
        {ProfileKeys::SsrProtocol, fields.at(2)},
        {ProfileKeys::Method, fields.at(3)},
        {ProfileKeys::SsrObfs, fields.at(4)},
        {ProfileKeys::Password, *password},
        {ProfileKeys::SsrObfsParam, parameters.value(QStringLiteral("obfsparam"))},
        {ProfileKeys::SsrProtocolParam, parameters.value(QStringLiteral("protoparam"))},
        {ProfileKeys::Remark, parameters.value(QStringLiteral("remarks"))},
        {ProfileKeys::SsrGroup, parameters.value(QStringLiteral("group"))},
    };
}

} // namespace

QString encodeURLSafeBase64(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Two kinds of failure stay apart: input that is not base64 gives an empty text, bytes that are
// not UTF-8 give none. parseSSRLink depends on the difference.
std::optional<QString> decodeURLSafeBase64(const QString& text)
{
    QString standard = text;
    standard.replace(u'-', u'+').replace(u'_', u'/');
    if (standard.size() % 4 != 0)
        standard += QString(4 - standard.size() % 4, u'=');
    const std::optional<QByteArray> bytes = decodeStrictBase64(standard);
    if (!bytes)
        return QString();
    return utf8Text(*bytes);
}

std::optional<QVariantMap> parseServerURL(const LinkURL& url)
{
    // parseSSLink relies on this check, as it dereferences the host without one of its own.
    if (!url.host())
        return std::nullopt;
    const QString text = url.toString();
    if (text.startsWith(ssScheme))
        return parseSSLink(url);
    if (text.startsWith(ssrScheme))
        return parseSSRLink(text);
    return std::nullopt;
}

// Gives the whole matches, not the captured groups; an invalid pattern gives an empty list. Each
// match is cut out and the search starts over on what is left, so the text shrinks every round and
// the loop ends.
QStringList regexMatches(const QString& pattern, const QString& text)
{
    const QRegularExpression expression(pattern);
    if (!expression.isValid())
        return {};
    QString rest = text;
    QStringList matches;
    for (;;) {
        const QRegularExpressionMatch match = expression.match(rest);
        // An empty match would be found again at the same place for ever.
        if (!match.hasMatch() || match.capturedLength() == 0)
            return matches;
        matches << match.captured();
        rest.remove(match.capturedStart(), match.capturedLength());
    }
}

QStringList extractServerLinks(const QString& text)
{
    if (text.startsWith(ssScheme))
        return regexMatches(QStringLiteral("ss://([A-Za-z0-9_-]+)"), text);
    if (text.startsWith(ssrScheme))
        return regexMatches(QStringLiteral("ssr://([A-Za-z0-9_-]+)"), text);
    return {QString()};
}

std::optional<LinkURL> ServerProfile::shareURL() const
{
    const QLatin1Char colon(':');
    QString link;
    if (ssrObfs == QLatin1String("plain")) {
        const QString plain
            = method % colon % password % QLatin1Char('@') % serverHost % colon % QString::number(serverPort);
        // A lone surrogate has no UTF-8 form.
        if (!QStringView(plain).isValidUtf16())
            return std::nullopt;
        // Ten bytes encode to 14 characters and "=="; the padding is cut here, and parseSSLink
        // restores it from the length.
        QByteArray base64 = plain.toUtf8().toBase64();
        while (base64.endsWith('='))
            base64.chop(1);
        link = ssScheme + QString::fromLatin1(base64);
    } else {
        link = ssrLinkText(*this);
    }
    return LinkURL::fromString(link);
}

// The order of the main fields has to match what parseSSRLink counts off by position; the
// parameters are found by name. Encoding each value singly keeps a "&" or "=" in a remark from
// being taken for a separator.
QString ssrLinkText(const ServerProfile& profile)
{
    const QLatin1Char colon(':');
    const QString main = profile.serverHost % colon % QString::number(profile.serverPort) % colon
        % profile.ssrProtocol % colon % profile.method % colon % profile.ssrObfs % colon
        % encodeURLSafeBase64(profile.password);
    return ssrScheme
        + encodeURLSafeBase64(main % QStringLiteral("/?obfsparam=") % encodeURLSafeBase64(profile.ssrObfsParam)
                              % QStringLiteral("&protoparam=") % encodeURLSafeBase64(profile.ssrProtocolParam)
                              % QStringLiteral("&remarks=") % encodeURLSafeBase64(profile.remark)
                              % QStringLiteral("&group=") % encodeURLSafeBase64(profile.ssrGroup));
}
