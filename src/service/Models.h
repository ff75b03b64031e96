#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// Why a service record could not be read from JSON. The key is the path of the offending value
// from the top-level object ("user.connections[2].port"); empty when the document itself is bad.
// The text never carries a value: values can be tokens or passwords.
class ModelError {
public:
    enum class Kind { MalformedJson, NotAnObject, MissingKey, NullValue, WrongType };

    ModelError(Kind kind, QString key, QString detail = {});

    Kind kind() const { return m_kind; }
    const QString& key() const { return m_key; }
    QString description() const;

private:
    Kind m_kind;
    QString m_key;
    QString m_detail;
};

// The records of the service. Field names are the service's JSON keys; std::optional marks the
// optional fields. Decoding is strict (exact keys, exact JSON types, whole numbers only) and fails
// as a whole; encoding writes a compact object with the optional fields only when present.

struct Profile {
    std::optional<QString> qq;
    std::optional<QString> wechat;
    std::optional<QString> username;

    bool operator==(const Profile&) const = default;
    [[nodiscard]] static Result<Profile, ModelError> fromJson(const QByteArray& json);
    [[nodiscard]] QByteArray toJson() const;
};

struct Contact {
    std::optional<QString> website;
    std::optional<QString> email;
    std::optional<QString> qq;
    std::optional<QString> wechat;
    std::optional<QString> weibo;
    std::optional<QString> linkedin;
    std::optional<QString> facebook;
    std::optional<QString> twitter;
    std::optional<QString> telegram;
    std::optional<QString> android_link;
    std::optional<QString> ios_link;
    std::optional<QString> ios_id;
    std::optional<QString> ios_password;
    std::optional<qint64> data_added;

    bool operator==(const Contact&) const = default;
    [[nodiscard]] static Result<Contact, ModelError> fromJson(const QByteArray& json);
    [[nodiscard]] QByteArray toJson() const;
};

struct Connection {
    QString name;
    QString server;
    bool is_shared = false;
    QString country;
    QString city;
    QString method;
    QString ss_protocol;
    QString obfs;
    qint64 port = 0;
    QString password;
    qint64 last_use_time = 0;
    qint64 used_traffic = 0;
    qint64 traffic_enabled = 0;
    QString node_type;
    qint64 params_add = 0;
    std::optional<QString> node_mark;
    std::optional<bool> is_elite;

    bool operator==(const Connection&) const = default;
    [[nodiscard]] static Result<Connection, ModelError> fromJson(const QByteArray& json);
    [[nodiscard]] QByteArray toJson() const;
};

struct User {
    QString username;
    QString public_id;
    bool is_confirmed = false;
    qint64 level = 0;
    qint64 level_expires = 0;
    bool allow_share_node = false;
    Profile profile;
    QString referral_link;
    QString subscribe_link;
    std::optional<QString> ssr_link;
    Contact contacts;
    QList<Connection> connections;
    QList<Connection> share_nodes;

    bool operator==(const User&) const = default;
    [[nodiscard]] static Result<User, ModelError> fromJson(const QByteArray& json);
    [[nodiscard]] QByteArray toJson() const;
};

struct Auth {
    QString token;
    qint64 token_expires = 0;
    qint64 refresh_expires = 0;
    User user;

    bool operator==(const Auth&) const = default;
    [[nodiscard]] static Result<Auth, ModelError> fromJson(const QByteArray& json);
    [[nodiscard]] QByteArray toJson() const;
};

struct Domain {
    QString url;
    qint64 date_start = 0;
    bool is_blocked = false;

    bool operator==(const Domain&) const = default;
    [[nodiscard]] static Result<Domain, ModelError> fromJson(const QByteArray& json);
    [[nodiscard]] QByteArray toJson() const;
};

struct Rescue {
    QList<Domain> domains;
    std::optional<QString> website;
    std::optional<QString> secret;
    std::optional<QString> macos_link;
    std::optional<qint64> macos_big_version;
    std::optional<qint64> macos_small_version;
    std::optional<QString> macos_version;
    std::optional<QString> info_message_en;
    std::optional<QString> info_message_cn;

    bool operator==(const Rescue&) const = default;
    [[nodiscard]] static Result<Rescue, ModelError> fromJson(const QByteArray& json);
    [[nodiscard]] QByteArray toJson() const;
};
