/*
 * Keeps demo accounts in memory and issues random, expiring tokens for them. Accounts are keyed by
 * email, and a token records only the email and expiry, so user data is looked up afresh on each
 * use. Logging in, signing up and refreshing all end in issue(), while user() and confirmEmail()
 * go through liveToken(). Those two helpers take no lock themselves and rely on the caller holding
 * m_mutex.
 */
#include "AccountBook.h"

#include "platform/Crypto.h"

namespace {

// Thirty days in seconds, so the clock and the token lifetime must count seconds too.
constexpr qint64 kRefreshWindow = 30LL * 24 * 3600;
constexpr int kTokenBytes = 32;

// Digests first, so the comparison takes the same time whatever the lengths.
bool samePassword(const QString& given, const QString& stored)
{
    return Crypto::constantTimeEquals(Crypto::sha256(given.toUtf8()), Crypto::sha256(stored.toUtf8()));
}

} // namespace

AccountBook::AccountBook(const QList<DemoAccount>& accounts, UserFactory newUser, qint64 tokenLifetime, Clock clock)
    : m_newUser(std::move(newUser)), m_tokenLifetime(tokenLifetime), m_clock(std::move(clock))
{
    for (const DemoAccount& account : accounts) {
        // Check before inserting: a repeated email replaces the earlier account but keeps its
        // first place in m_order, which lists it once.
        if (!m_accounts.contains(account.email))
            m_order.append(account.email);
        m_accounts.insert(account.email, account);
    }
}

Result<Auth, AccountBook::Refusal> AccountBook::logIn(const QString& email, const QString& password)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_accounts.constFind(email);
    // An unknown email and a wrong password give the same refusal, so the answer does not tell
    // which it was.
    if (found == m_accounts.constEnd() || !samePassword(password, found->password))
        return Result<Auth, Refusal>::failure(Refusal::WrongCredentials);
    return issue(email);
}

Result<Auth, AccountBook::Refusal> AccountBook::signUp(const QString& email, const QString& password)
{
    const std::lock_guard lock(m_mutex);
    if (m_accounts.contains(email))
        return Result<Auth, Refusal>::failure(Refusal::NameTaken);
    // m_newUser runs with the lock held. The map and m_order must grow together, because
    // allConnections() looks up every listed email.
    m_accounts.insert(email, DemoAccount{email, password, m_newUser(email)});
    m_order.append(email);
    return issue(email);
}

Result<User, AccountBook::Refusal> AccountBook::user(const QString& token) const
{
    const std::lock_guard lock(m_mutex);
    const IssuedToken* issued = liveToken(token);
    if (!issued)
        return Result<User, Refusal>::failure(Refusal::TokenNotAccepted);
    return m_accounts.value(issued->email).user;
}

Result<User, AccountBook::Refusal> AccountBook::confirmEmail(const QString& token)
{
    const std::lock_guard lock(m_mutex);
    const IssuedToken* issued = liveToken(token);
    if (!issued)
        return Result<User, Refusal>::failure(Refusal::TokenNotAccepted);
    // A reference into the map, so the confirmation is stored and later calls see it; the caller
    // gets a copy.
    User& user = m_accounts[issued->email].user;
    user.is_confirmed = true;
    return user;
}

Result<Auth, AccountBook::Refusal> AccountBook::refresh(const QString& token)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_tokens.constFind(token);
    if (found == m_tokens.constEnd())
        return Result<Auth, Refusal>::failure(Refusal::TokenNotAccepted);
    return issue(found->email);
}

QList<Connection> AccountBook::allConnections() const
{
    const std::lock_guard lock(m_mutex);
    QList<Connection> connections;
    for (const QString& email : m_order) {
        // Dereferenced unchecked, which holds only while each email in m_order has an account.
        const User& user = m_accounts.constFind(email)->user;
        connections += user.connections;
        connections += user.share_nodes;
    }
    return connections;
}

Result<Auth, AccountBook::Refusal> AccountBook::issue(const QString& email)
{
    // Drawn first, so a failing random source leaves no token behind.
    const std::optional<QByteArray> random = Crypto::randomBytes(kTokenBytes);
    if (!random)
        return Result<Auth, Refusal>::failure(Refusal::RandomSourceFailed);
    const qint64 now = m_clock();
    Auth auth;
    auth.token = QString::fromLatin1(random->toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // With now at 1000 and a lifetime of 600, the token expires at 1600 and refresh_expires is
    // 2593600.
    auth.token_expires = now + m_tokenLifetime;
    auth.refresh_expires = auth.token_expires + kRefreshWindow;
    auth.user = m_accounts.value(email).user;
    m_tokens.insert(auth.token, IssuedToken{email, auth.token_expires});
    return auth;
}

// The result points into m_tokens: use it only under the lock and before another token is
// inserted.
const AccountBook::IssuedToken* AccountBook::liveToken(const QString& token) const
{
    const auto found = m_tokens.constFind(token);
    // The expiry second itself is already too late: a token expiring at 1600 is accepted at 1599
    // and refused at 1600.
    if (found == m_tokens.constEnd() || m_clock() >= found->expires)
        return nullptr;
    return &*found;
}
