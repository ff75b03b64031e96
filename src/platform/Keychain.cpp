/*
 * Stores small secrets by account in the desktop's Secret Service, or in a map in memory when that
 * service cannot be used. Every public operation first goes through connectOnce(), which makes
 * this choice a single time; from then on a null service pointer means memory. Items are found by
 * four attributes, and store, lookup and removal build them with the same helper so that they
 * address the same item. Failed stores and reads go to the warning handler, while removal returns
 * its error.
 */
#include "Keychain.h"

#include <QHash>

#include <libsecret/secret.h>

#include <mutex>

namespace {

constexpr const char* kProtocol = "https";
constexpr const char* kAuthenticationType = "default";

const SecretSchema* internetPasswordSchema()
{
    static const SecretSchema schema = [] {
        // Zeroing the struct also ends the attribute list, because libsecret stops at the first
        // entry without a name.
        SecretSchema s{};
        s.name = "app.orvel.Orvelpath.InternetPassword";
        // Without flags libsecret matches the schema name along with the attributes, so renaming
        // the schema would hide items already stored.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"authentication-type", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[3] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// Builds the attributes that identify one item. Changing a key or value here makes existing items
// unreachable.
Attributes itemAttributes(const QString& server, const QString& account)
{
    // Keys are string literals and need no freeing; values are copies made by g_strdup, which the
    // table releases with g_free.
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    const auto insert = [&table](const char* key, const QByteArray& value) {
        g_hash_table_insert(table.get(), const_cast<char*>(key), g_strdup(value.constData()));
    };
    insert("server", server.toUtf8());
    insert("protocol", kProtocol);
    insert("authentication-type", kAuthenticationType);
    insert("account", account.toUtf8());
    return table;
}

// Takes the message out of a GError and frees it.
QString takeMessage(GError*& error)
{
    // A call can fail without setting an error, so null is accepted. The caller's pointer is null
    // afterwards, which makes a later g_clear_error() harmless.
    if (!error)
        return QStringLiteral("unknown error");
    QString message = QString::fromUtf8(error->message);
    g_clear_error(&error);
    return message;
}

} // namespace

// Exactly one store is in use after connecting: either service is set, or memoryOnlyReason is set
// and memory holds the items. The map is keyed by account alone because the server is fixed for
// each Keychain.
struct Keychain::Private {
    std::once_flag connected;
    SecretService* service = nullptr;
    std::optional<QString> memoryOnlyReason;
    QHash<QString, QByteArray> memory;
};

Keychain::Keychain(QString server, WarningHandler warning)
    : m_server(std::move(server)), m_warning(std::move(warning)), d(std::make_unique<Private>())
{
}

Keychain::~Keychain()
{
    if (d->service)
        g_object_unref(d->service);
}

// Checks in turn the server name, session bus, Secret Service and default keyring. The first
// failure settles on memory for the life of this object, with one warning; later calls do not try
// again.
void Keychain::connectOnce()
{
    std::call_once(d->connected, [this] {
        const auto fallBack = [this](const QString& reason) {
            d->memoryOnlyReason = reason;
            if (m_warning)
                m_warning(QStringLiteral("Keychain: %1; sign-in data and the chosen server are kept in memory for this "
                                         "run only")
                              .arg(reason));
        };
        if (m_server.isEmpty())
            return fallBack(QStringLiteral("no keychain server address is configured"));

        GError* error = nullptr;
        // The bus is requested only to tell a missing bus from a missing service in the reason
        // given, so the reference is dropped at once.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus)
            return fallBack(QStringLiteral("no D-Bus session bus (%1)").arg(takeMessage(error)));
        g_object_unref(bus);

        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!service)
            return fallBack(QStringLiteral("no Secret Service on the session bus (%1)").arg(takeMessage(error)));

        // Null without an error means that no collection has the default alias, hence the two
        // different reasons below.
        SecretCollection* collection = secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        if (!collection) {
            g_object_unref(service);
            if (error)
                return fallBack(QStringLiteral("the default keyring cannot be found (%1)").arg(takeMessage(error)));
            return fallBack(QStringLiteral("the Secret Service has no default keyring"));
        }
        // A locked keyring would need an unlock prompt in the middle of a save; keep the run in
        // memory instead.
        const bool locked = secret_collection_get_locked(collection);
        g_object_unref(collection);
        if (locked) {
            // The destructor releases only d->service, which is not set yet, so each fallback from
            // here on must drop its own reference.
            g_object_unref(service);
            return fallBack(QStringLiteral("the default keyring is locked"));
        }
        // Set last, once every check has passed, since the other methods take a non-null service
        // as ready for use.
        d->service = service;
    });
}

std::optional<QString> Keychain::memoryOnlyReason()
{
    connectOnce();
    return d->memoryOnlyReason;
}

void Keychain::store(const QString& account, const QByteArray& bytes, const char* contentType)
{
    connectOnce();
    // Items kept in memory replace an earlier value of the same account and are gone when this
    // object is destroyed.
    if (!d->service) {
        d->memory.insert(account, bytes);
        return;
    }
    const Attributes attributes = itemAttributes(m_server, account);
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), contentType);
    const QByteArray label = QStringLiteral("%1 (%2)").arg(account, m_server).toUtf8();
    GError* error = nullptr;
    // The Secret Service replaces an item of the collection whose attributes are the same.
    const bool stored = secret_service_store_sync(d->service, internetPasswordSchema(), attributes.get(),
        SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored && m_warning)
        m_warning(QStringLiteral("Keychain: cannot store the item of %1 (%2)").arg(account, takeMessage(error)));
    // Frees the error when there is no warning handler to take its message; otherwise it is
    // already null.
    g_clear_error(&error);
}

void Keychain::setData(const QString& account, const QByteArray& data)
{
    store(account, data, "application/octet-stream");
}

void Keychain::setText(const QString& account, const QString& text)
{
    store(account, text.toUtf8(), "text/plain");
}

std::optional<QByteArray> Keychain::data(const QString& account)
{
    connectOnce();
    if (!d->service) {
        const auto found = d->memory.constFind(account);
        if (found == d->memory.constEnd())
            return std::nullopt;
        return found.value();
    }
    const Attributes attributes = itemAttributes(m_server, account);
    GError* error = nullptr;
    SecretValue* value
        = secret_service_lookup_sync(d->service, internetPasswordSchema(), attributes.get(), nullptr, &error);
    // Null without an error just means that no such item exists, which gives none without a
    // warning.
    if (!value) {
        if (error && m_warning)
            m_warning(QStringLiteral("Keychain: cannot read the item of %1 (%2)").arg(account, takeMessage(error)));
        g_clear_error(&error);
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to the secret value, so they are copied by length before it is released;
    // zero bytes inside the data survive.
    QByteArray result(bytes, qsizetype(length));
    secret_value_unref(value);
    return result;
}

std::optional<QString> Keychain::text(const QString& account)
{
    const std::optional<QByteArray> bytes = data(account);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

// Returns true when an item was removed and false when there was none; only a failing service
// gives an error.
Result<bool, KeychainError> Keychain::remove(const QString& account)
{
    connectOnce();
    if (!d->service)
        return d->memory.remove(account) > 0;
    const Attributes attributes = itemAttributes(m_server, account);
    GError* error = nullptr;
    const bool removed
        = secret_service_clear_sync(d->service, internetPasswordSchema(), attributes.get(), nullptr, &error);
    // The error decides here, because a false result alone also covers the case where nothing
    // matched.
    if (error)
        return Result<bool, KeychainError>::failure(
            {QStringLiteral("Keychain: cannot remove the item of %1 (%2)").arg(account, takeMessage(error))});
    return removed;
}
