/*
 * Turns an accounts JSON text into complete DemoAccount records that the account book can start
 * from. loadAccountsFile checks each entry in turn and hands its optional user object to
 * completeUser, which lays the given fields over defaults, decodes the merged JSON as a User and
 * then checks the ports. Given values that have the wrong shape are passed on unchanged, so that
 * the decoder reports them. The first problem ends the load, so a caller gets either all accounts
 * in file order or one error text. Nothing is shared between calls; the run's own values come in
 * through AccountDefaults.
 */
#include "AccountsFile.h"

#include "ShareFeed.h"
#include "platform/Crypto.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

// Seconds, added to the start time of the run: 30 * 86400 = 2592000.
constexpr qint64 kPlanLength = 30LL * 24 * 3600;
// 100 GiB, or 107374182400 bytes. That is beyond 32 bits, hence the LL, but well within the whole
// numbers a double holds exactly, so the cast for JSON loses nothing.
constexpr qint64 kTrafficAllowance = 100LL * 1024 * 1024 * 1024;

// Builds a full connection record, so that an entry of the accounts file needs to name only what
// differs. The same name serves as label; completeConnections adjusts the label when an entry
// brings its own name.
QJsonObject demoConnection(const AccountDefaults& defaults, bool shared, const QString& name)
{
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("server"), defaults.ssHost},
        {QStringLiteral("is_shared"), shared},
        {QStringLiteral("country"), QStringLiteral("Local")},
        {QStringLiteral("city"), QStringLiteral("Loopback")},
        {QStringLiteral("method"), defaults.ssMethod},
        {QStringLiteral("ss_protocol"), QStringLiteral("origin")},
        {QStringLiteral("obfs"), QStringLiteral("plain")},
        {QStringLiteral("port"), int(defaults.ssPort)},
        {QStringLiteral("password"), defaults.ssPassword},
        {QStringLiteral("last_use_time"), 0},
        {QStringLiteral("used_traffic"), 0},
        {QStringLiteral("traffic_enabled"), double(kTrafficAllowance)},
        {QStringLiteral("node_type"), QStringLiteral("general")},
        {QStringLiteral("params_add"), 0},
        {QStringLiteral("node_mark"), name},
    };
}

// Works on the top level only: a given key replaces the whole base value, nested objects and lists
// included, and an explicit null replaces it too. The base is taken by value, so the caller's
// object stays as it was.
QJsonObject overlay(QJsonObject base, const QJsonObject& given)
{
    for (auto it = given.constBegin(); it != given.constEnd(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// Objects are laid over demo connections; anything else is left for the decoder to refuse.
QJsonValue completeConnections(const QJsonValue& given, const AccountDefaults& defaults, bool shared,
                               const QString& namePrefix)
{
    // A value that is no list goes back untouched, to be judged when the whole user record is
    // decoded.
    if (!given.isArray())
        return given;
    QJsonArray result;
    const QJsonArray entries = given.toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonValue entry = entries.at(i);
        // The odd entry keeps its place in the list, so later entries keep their index and their
        // numbered default names.
        if (!entry.isObject()) {
            result.append(entry);
            continue;
        }
        const QJsonObject given = entry.toObject();
        // Default names count from 1 while the index counts from 0: an unnamed second entry, i =
        // 1, becomes "Demo server 2". Numbering goes by position, so named entries use up a number
        // as well.
        QJsonObject connection
            = overlay(demoConnection(defaults, shared, namePrefix + QStringLiteral(" %1").arg(i + 1)), given);
        // The label follows a given name unless the entry gives a label of its own.
        if (!given.contains(QStringLiteral("node_mark")))
            connection.insert(QStringLiteral("node_mark"), connection.value(QStringLiteral("name")));
        result.append(connection);
    }
    return result;
}

QString failure(const QString& path, const QString& what)
{
    return QStringLiteral("accounts file %1: %2").arg(path, what);
}

} // namespace

// Layers the record in a fixed order: defaults, then the given fields, then the e-mail as
// username, then the completed lists. Port checks and the share link come after decoding because
// they work on typed connections.
Result<User, QString> completeUser(const QJsonObject& given, const QString& email, const AccountDefaults& defaults)
{
    // Derived from the e-mail, so an account keeps its id from run to run.
    const QString publicId = QString::fromLatin1(Crypto::sha256(email.toUtf8()).toHex().left(12));
    // The id is 12 hex digits, the first 6 bytes of the hash, and the referral link is built from
    // it. A given "public_id" replaces the id but leaves the default link with the derived one.
    QJsonObject user{
        {QStringLiteral("public_id"), publicId},
        {QStringLiteral("is_confirmed"), false},
        {QStringLiteral("level"), 1},
        {QStringLiteral("level_expires"), double(defaults.startTime + kPlanLength)},
        {QStringLiteral("allow_share_node"), true},
        {QStringLiteral("profile"), QJsonObject{}},
        {QStringLiteral("referral_link"), QStringLiteral("r/%1/").arg(publicId)},
        {QStringLiteral("subscribe_link"), defaults.feedUrl},
        {QStringLiteral("contacts"), QJsonObject{}},
        {QStringLiteral("connections"),
         QJsonArray{demoConnection(defaults, false, QStringLiteral("Demo server")),
                    overlay(demoConnection(defaults, false, QStringLiteral("Demo optimized server")),
                            QJsonObject{{QStringLiteral("node_type"), QStringLiteral("optimized")},
                                        {QStringLiteral("params_add"), 6}})}},
        {QStringLiteral("share_nodes"),
         QJsonArray{demoConnection(defaults, true, QStringLiteral("Demo shared server"))}},
    };
    // Has to come before the username is set, otherwise a "username" in the given fields would
    // replace the e-mail.
    user = overlay(user, given);
    user.insert(QStringLiteral("username"), email);
    // The overlay has already replaced the two default connections with the raw given list; this
    // swaps in the completed one. The lists are not merged: one given connection leaves one, and
    // an empty list leaves none.
    if (given.contains(QStringLiteral("connections")))
        user.insert(QStringLiteral("connections"),
                    completeConnections(given.value(QStringLiteral("connections")), defaults, false,
                                        QStringLiteral("Demo server")));
    if (given.contains(QStringLiteral("share_nodes")))
        user.insert(QStringLiteral("share_nodes"),
                    completeConnections(given.value(QStringLiteral("share_nodes")), defaults, true,
                                        QStringLiteral("Demo shared server")));

    // The decoder reads JSON text, so the merged object is written out first. Defaults and given
    // fields thus pass through the same checks.
    Result<User, ModelError> decoded = User::fromJson(QJsonDocument(user).toJson(QJsonDocument::Compact));
    if (!decoded)
        return Result<User, QString>::failure(decoded.error().description());
    User result = std::move(decoded).value();
    // Share links and the client's profiles carry 16-bit ports.
    const auto portProblem = [](const QList<Connection>& list, const QString& field) -> QString {
        // Returns the first bad entry with its index from 0, such as "connections[1].port" for the
        // second one; an empty text means that every port fits.
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).port < 1 || list.at(i).port > 65535)
                return QStringLiteral("key \"%1[%2].port\" is not a port from 1 to 65535").arg(field).arg(i);
        }
        return {};
    };
    // Both lists are checked before the loop starts, but a problem in "connections" is the one
    // reported when both have one.
    for (const QString& problem : {portProblem(result.connections, QStringLiteral("connections")),
             portProblem(result.share_nodes, QStringLiteral("share_nodes"))}) {
        if (!problem.isEmpty())
            return Result<User, QString>::failure(problem);
    }
    // A link given in the file is kept. Otherwise the first connection supplies it, and the
    // emptiness check must come before constFirst, which may not be called on an empty list.
    if (!result.ssr_link && !result.connections.isEmpty())
        result.ssr_link = ssrLink(result.connections.constFirst(), demoLinkGroup());
    return result;
}

// An empty "accounts" list is valid and gives an empty result.
Result<QList<DemoAccount>, QString> loadAccountsFile(const QString& path, const AccountDefaults& defaults)
{
    using Loaded = Result<QList<DemoAccount>, QString>;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Loaded::failure(failure(path, file.errorString()));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Loaded::failure(failure(path, QStringLiteral("not JSON (%1)").arg(parseError.errorString())));
    const QJsonValue entries = document.object().value(QStringLiteral("accounts"));
    // For a document that is not an object, object() gives an empty one, so the lookup above is
    // harmless and both cases end in this one message.
    if (!document.isObject() || !entries.isArray())
        return Loaded::failure(failure(path, QStringLiteral("expects an object with an \"accounts\" list")));

    QList<DemoAccount> accounts;
    QSet<QString> emails;
    const QJsonArray list = entries.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("accounts[%1]").arg(i);
        // A non-object entry reads as an empty object here; the check below must come before the
        // field checks, or it would be reported as a missing e-mail.
        const QJsonObject entry = list.at(i).toObject();
        const QJsonValue email = entry.value(QStringLiteral("email"));
        const QJsonValue password = entry.value(QStringLiteral("password"));
        const QJsonValue user = entry.value(QStringLiteral("user"));
        if (!list.at(i).isObject())
            return Loaded::failure(failure(path, where + QStringLiteral(" is not an object")));
        if (!email.isString() || email.toString().isEmpty())
            return Loaded::failure(failure(path, where + QStringLiteral(" needs an \"email\" text")));
        if (!password.isString() || password.toString().isEmpty())
            return Loaded::failure(failure(path, where + QStringLiteral(" needs a \"password\" text")));
        // Leaving "user" out is fine, but an explicit null is present without being an object and
        // is refused.
        if (!user.isUndefined() && !user.isObject())
            return Loaded::failure(failure(path, where + QStringLiteral(": \"user\" is not an object")));
        // The comparison is exact, so addresses that differ only in letter case count as two
        // accounts.
        if (emails.contains(email.toString()))
            return Loaded::failure(failure(path, where + QStringLiteral(" repeats an e-mail of an earlier entry")));
        emails.insert(email.toString());

        // With no "user" in the entry, toObject gives an empty object and the record consists of
        // defaults.
        Result<User, QString> completed = completeUser(user.toObject(), email.toString(), defaults);
        if (!completed)
            return Loaded::failure(failure(path, where + QStringLiteral(".user: ") + completed.error()));
        accounts.append(DemoAccount{email.toString(), password.toString(), std::move(completed).value()});
    }
    return accounts;
}
