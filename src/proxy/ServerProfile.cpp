/*
 * Moves a server's settings between the stored dictionary, the profile in memory and the
 * configuration map for ss-local, and judges whether they are fit for use. Loading runs from
 * fromDictionary, which settles the id, to fillProfile, which checks kinds and the port range
 * before it assigns. Host name and password are judged apart from that, in hasValidSettings, so a
 * profile can load and still be refused there.
 */
#include "ServerProfile.h"

#include "AppLogger.h"
#include "ProxyDefaults.h"
#include "platform/UserDefaults.h"
#include "platform/VariantTypes.h"

#include <QRegularExpression>
#include <QUuid>

#include <arpa/inet.h>

#include <limits>

namespace {

// Compares the stored type and converts nothing, so the number 123 is refused although toString()
// would give "123". An absent key yields an invalid QVariant, which is no text either;
// fromDictionary relies on this for a missing "Id".
bool isText(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

// A number that is a whole value in 0 to 65535.
std::optional<quint16> portNumber(const QVariant& value)
{
    const std::optional<qint64> number = wholeNumber(value);
    if (!number || *number < 0 || *number > 65535)
        return std::nullopt;
    // The range check has to come first: a cast alone would turn 65536 into port 0.
    return quint16(*number);
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

ServerProfile::ServerProfile() : uuid(newUuid()) {}

ServerProfile::ServerProfile(QString uuid) : uuid(std::move(uuid)) {}

bool fillProfile(ServerProfile& profile, const QVariantMap& dictionary)
{
    using namespace ProfileKeys;
    for (const QString& key : {ServerHost, Method, Password}) {
        if (!dictionary.contains(key)) {
            APPLOG_WARNING(QStringLiteral("Server profile without \"%1\" is skipped").arg(key));
            return false;
        }
    }
    if (!dictionary.contains(ServerPort)) {
        APPLOG_WARNING(QStringLiteral("Server profile without \"ServerPort\" is skipped"));
        return false;
    }
    for (const QString& key : {ServerHost, Method, Password, Remark, SsrProtocol, SsrProtocolParam, SsrObfs,
                               SsrObfsParam, SsrGroup}) {
        if (dictionary.contains(key) && !isText(dictionary.value(key))) {
            APPLOG_WARNING(QStringLiteral("Server profile whose \"%1\" is not a text is skipped").arg(key));
            return false;
        }
    }
    const std::optional<quint16> port = portNumber(dictionary.value(ServerPort));
    if (!port) {
        APPLOG_WARNING(QStringLiteral("Server profile whose \"ServerPort\" is not a number from 0 to 65535 is skipped"));
        return false;
    }

    // Assignments start only after the last refusal, which is what leaves the profile untouched on
    // failure. A check for a new key belongs above this line.
    profile.serverHost = dictionary.value(ServerHost).toString();
    profile.serverPort = *port;
    profile.method = dictionary.value(Method).toString().toLower();
    profile.password = dictionary.value(Password).toString();
    // An absent optional key leaves the field as it was: the class default in a new profile, the
    // earlier value in one that is being refilled.
    if (dictionary.contains(Remark))
        profile.remark = dictionary.value(Remark).toString();
    if (dictionary.contains(SsrProtocol))
        profile.ssrProtocol = dictionary.value(SsrProtocol).toString().toLower();
    if (dictionary.contains(SsrProtocolParam))
        profile.ssrProtocolParam = dictionary.value(SsrProtocolParam).toString();
    if (dictionary.contains(SsrObfs))
        profile.ssrObfs = dictionary.value(SsrObfs).toString().toLower();
    if (dictionary.contains(SsrObfsParam))
        profile.ssrObfsParam = dictionary.value(SsrObfsParam).toString();
    if (dictionary.contains(SsrGroup))
        profile.ssrGroup = dictionary.value(SsrGroup).toString();
    return true;
}

ServerProfilePtr ServerProfile::fromDictionary(const QVariantMap& dictionary)
{
    // Without a text "Id" the profile gets a different uuid on each load until it is saved, so a
    // remembered active id cannot match it.
    const QVariant id = dictionary.value(ProfileKeys::Id);
    auto profile = isText(id) ? std::make_shared<ServerProfile>(id.toString()) : std::make_shared<ServerProfile>();
    if (!fillProfile(*profile, dictionary))
        return nullptr;
    return profile;
}

// Has to keep in step with fillProfile, which reads these keys back: a field added to only one of
// the two is lost between save and load.
QVariantMap ServerProfile::dictionaryRepresentation() const
{
    using namespace ProfileKeys;
    return {
        {Id, uuid},
        {ServerHost, serverHost},
        {ServerPort, QVariant::fromValue<quint16>(serverPort)},
        {Method, method},
        {Password, password},
        {Remark, remark},
        {SsrProtocol, ssrProtocol},
        {SsrProtocolParam, ssrProtocolParam},
        {SsrObfs, ssrObfs},
        {SsrObfsParam, ssrObfsParam},
        {SsrGroup, ssrGroup},
    };
}

QVariantMap ServerProfile::ssLocalConfig() const
{
    const UserDefaults& defaults = UserDefaults::standard();
    QVariantMap config{
        {QStringLiteral("server"), serverHost},
        {QStringLiteral("server_port"), QVariant::fromValue<quint16>(serverPort)},
        {QStringLiteral("password"), password},
        {QStringLiteral("method"), method},
    };

    // ss-local wraps a port above 65535 silently onto another port, so an out-of-range setting is
    // left out rather than passed on.
    const qint64 localPort = defaults.integerForKey(ProxyKeys::LocalSocks5ListenPort);
    if (localPort >= 0 && localPort <= 65535)
        config.insert(QStringLiteral("local_port"), QVariant::fromValue<quint16>(quint16(localPort)));
    else
        APPLOG_WARNING(QStringLiteral("LocalSocks5.ListenPort %1 is out of range; local_port left out").arg(localPort));

    if (const std::optional<QString> address = defaults.stringForKey(ProxyKeys::LocalSocks5ListenAddress))
        config.insert(QStringLiteral("local_address"), *address);

    // The upper bound is 4294967295, the most a quint32 holds; without the lower bound, -1 would
    // be cast to that very value.
    const qint64 timeout = defaults.integerForKey(ProxyKeys::LocalSocks5Timeout);
    if (timeout >= 0 && timeout <= qint64(std::numeric_limits<quint32>::max()))
        config.insert(QStringLiteral("timeout"), QVariant::fromValue<quint32>(quint32(timeout)));
    else
        APPLOG_WARNING(QStringLiteral("LocalSocks5.Timeout %1 is out of range; timeout left out").arg(timeout));

    // The four ShadowsocksR keys stand or fall together, on the obfuscation alone.
    if (!ssrObfs.isEmpty()) {
        config.insert(QStringLiteral("protocol"), ssrProtocol);
        config.insert(QStringLiteral("protocol_param"), ssrProtocolParam);
        config.insert(QStringLiteral("obfs"), ssrObfs);
        config.insert(QStringLiteral("obfs_param"), ssrObfsParam);
    }
    return config;
}

bool ServerProfile::hasValidSettings() const
{
    // Labels of letters, digits and inner hyphens, joined by single dots: "a-1.example" passes,
    // while "-a", "a..b" and the empty text do not. The added anchoring matters because "$" by
    // itself also matches before a final line break.
    static const QRegularExpression hostName(QRegularExpression::anchoredPattern(QStringLiteral(
        R"(^(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]*[a-zA-Z0-9])\.)*([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9\-]*[A-Za-z0-9])$)")));

    if (!isIPAddress(serverHost) && !hostName.match(serverHost).hasMatch())
        return false;
    if (password.isEmpty())
        return false;
    if (ssrProtocol.isEmpty() != ssrObfs.isEmpty())
        return false;
    return true;
}

bool isIPAddress(const QString& text)
{
    const QByteArray address = text.toUtf8();
    // inet_pton stops at a NUL; a text with one inside is no address.
    if (address.contains('\0'))
        return false;
    // Sized for the larger form: IPv6 needs 16 bytes, IPv4 only 4. inet_pton answers 0 for
    // malformed text and -1 for an unsupported family, hence the comparisons with 1.
    unsigned char buffer[sizeof(struct in6_addr)];
    if (::inet_pton(AF_INET6, address.constData(), buffer) == 1)
        return true;
    return ::inet_pton(AF_INET, address.constData(), buffer) == 1;
}
