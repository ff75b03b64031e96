/*
 * Runs an HTTP server on the loopback interface that accepts sealed log batches and keeps them for
 * a test to inspect. A request passes through handle(), which checks the credentials, then the
 * tag, then decrypts and parses, and notes a problem at the first step that fails. Requests arrive
 * on the server's threads while the test reads the results, so both sides take m_mutex. ClosedPort
 * offers the opposite: an address where connections are refused.
 */
#include "LogCollector.h"

#include "platform/Crypto.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

LogCollector::LogCollector(QString appId, QString appSecret, QString encryptionKey)
    : m_appId(std::move(appId)), m_appSecret(std::move(appSecret)), m_key(encryptionKey.toUtf8()),
      m_server(std::make_unique<httplib::Server>())
{
    m_server->Post("/api/entries/", [this](const httplib::Request& request, httplib::Response& response) {
        int status = 500;
        handle(request.get_header_value("Authorization"), request.body, status);
        response.status = status;
    });
    // Binding comes before the thread starts, so the port chosen by the system is known when the
    // constructor returns. If binding fails there is no port, and the wait below is skipped.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a server that is running.
    while (m_port > 0 && !m_server->is_running())
        std::this_thread::yield();
}

LogCollector::~LogCollector()
{
    // stop() makes listen_after_bind() return, which is what join() waits for.
    m_server->stop();
    m_thread.join();
}

QString LogCollector::entriesAddress() const
{
    return QStringLiteral("http://127.0.0.1:%1/api/entries/").arg(m_port);
}

void LogCollector::setAnswering(bool answering)
{
    std::lock_guard lock(m_mutex);
    m_answering = answering;
}

void LogCollector::handle(const std::string& authorization, const std::string& body, int& status)
{
    std::lock_guard lock(m_mutex);
    // Comes before the other checks, so a refused request leaves no trace in the problems or the
    // batches.
    if (!m_answering) {
        status = 503;
        return;
    }
    QByteArray expected = QByteArrayLiteral("Basic ");
    // For the id "a" and the secret "b" the header must read "Basic YTpi", the base64 form of
    // "a:b".
    expected.append(QString(m_appId + QLatin1Char(':') + m_appSecret).toUtf8().toBase64());
    if (!Crypto::constantTimeEquals(QByteArray::fromStdString(authorization), expected)) {
        m_problems << QStringLiteral("bad credentials");
        status = 401;
        return;
    }

    const QByteArray sealed = QByteArray::fromStdString(body);
    // Two labels give two separate keys from the one shared key; the sender has to use the same
    // labels.
    const QByteArray encryptionKey = Crypto::hmacSha256(m_key, "orvelpath log batch encryption");
    const QByteArray authenticationKey = Crypto::hmacSha256(m_key, "orvelpath log batch authentication");
    // A batch is the marker (4 bytes), the initialization vector (16), the ciphertext and the tag
    // (32). One cipher block is the least, so anything under 68 bytes is refused before it is cut
    // up.
    if (sealed.size() < 4 + 16 + 16 + 32 || !sealed.startsWith("OPL1")) {
        m_problems << QStringLiteral("not a sealed batch");
        status = 400;
        return;
    }
    // The tag covers all that comes before it, the marker and the vector included, and is checked
    // before anything is decrypted.
    const QByteArray signedPart = sealed.left(sealed.size() - 32);
    if (!Crypto::constantTimeEquals(Crypto::hmacSha256(authenticationKey, signedPart), sealed.right(32))) {
        m_problems << QStringLiteral("bad tag");
        status = 400;
        return;
    }
    const std::optional<QByteArray> plain
        = Crypto::aes256CbcDecrypt(encryptionKey, sealed.mid(4, 16), signedPart.mid(4 + 16));
    // Failed decryption, broken JSON and JSON that is not an object all end up as a document
    // without an object, so one check covers them.
    const QJsonDocument document = plain ? QJsonDocument::fromJson(*plain) : QJsonDocument();
    if (!document.isObject()) {
        m_problems << QStringLiteral("bad batch");
        status = 400;
        return;
    }
    m_batches << document.object();
    for (const QJsonValue& entry : document.object().value(QStringLiteral("entries")).toArray())
        m_entries << entry.toObject();
    status = 201;
}

QList<QJsonObject> LogCollector::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

QList<QJsonObject> LogCollector::batches() const
{
    std::lock_guard lock(m_mutex);
    return m_batches;
}

QStringList LogCollector::messages() const
{
    QStringList list;
    // entries() takes the lock and returns a copy, so the loop works without holding it.
    for (const QJsonObject& entry : entries())
        list << entry.value(QStringLiteral("message")).toString();
    return list;
}

QStringList LogCollector::problems() const
{
    std::lock_guard lock(m_mutex);
    return m_problems;
}

// Binds a socket but never listens on it. Connections are refused, and the port cannot go to
// another program while the object lives.
ClosedPort::ClosedPort()
{
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname() then tells which one it took.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

QString ClosedPort::entriesAddress() const
{
    return QStringLiteral("http://127.0.0.1:%1/api/entries/").arg(m_port);
}
