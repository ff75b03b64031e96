#pragma once

#include "platform/Result.h"
#include "service/Models.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

// One account of the demo service: the e-mail it signs in with, its password and its record.
struct DemoAccount {
    QString email;
    QString password;
    User user;
};

// The accounts and the tokens of one run. The server answers on several threads, so every
// operation takes the book's lock; nothing is written to disk.
class AccountBook {
public:
    enum class Refusal {
        WrongCredentials,
        NameTaken,
        TokenNotAccepted,
        RandomSourceFailed,
    };

    // The record of an account made by sign-up.
    using UserFactory = std::function<User(const QString& email)>;
    // Whole Unix seconds.
    using Clock = std::function<qint64()>;

    AccountBook(const QList<DemoAccount>& accounts, UserFactory newUser, qint64 tokenLifetime, Clock clock);

    [[nodiscard]] Result<Auth, Refusal> logIn(const QString& email, const QString& password);
    [[nodiscard]] Result<Auth, Refusal> signUp(const QString& email, const QString& password);
    // A token is live while the clock is before its expiry.
    [[nodiscard]] Result<User, Refusal> user(const QString& token) const;
    [[nodiscard]] Result<User, Refusal> confirmEmail(const QString& token);
    // Any token the book issued, expired or not, gets a new one; the old one runs out on its own.
    [[nodiscard]] Result<Auth, Refusal> refresh(const QString& token);

    // Every account's connections and shared nodes, accounts in the order they were added.
    QList<Connection> allConnections() const;

private:
    struct IssuedToken {
        QString email;
        qint64 expires = 0;
    };

    Result<Auth, Refusal> issue(const QString& email);
    const IssuedToken* liveToken(const QString& token) const;

    mutable std::mutex m_mutex;
    QHash<QString, DemoAccount> m_accounts;
    QStringList m_order;
    QHash<QString, IssuedToken> m_tokens;
    UserFactory m_newUser;
    qint64 m_tokenLifetime;
    Clock m_clock;
};
