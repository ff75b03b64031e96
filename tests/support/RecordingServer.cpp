/*
 * Runs an httplib server on a thread of its own, records the requests it gets and answers each
 * from a table of replies keyed by path. One handler serves all the registered methods. Handlers
 * run beside the test's thread, so m_mutex guards the replies, the held paths and the recorded
 * requests, and m_released wakes handlers that wait on a held path.
 */
#include "RecordingServer.h"

#include <httplib.h>

RecordingServer::RecordingServer() : m_server(std::make_unique<httplib::Server>())
{
    start();
}

RecordingServer::RecordingServer(const QString& certificatePath, const QString& keyPath)
    : m_server(std::make_unique<httplib::SSLServer>(
        certificatePath.toLocal8Bit().constData(), keyPath.toLocal8Bit().constData())),
      m_https(true)
{
    start();
}

void RecordingServer::start()
{
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        Request seen;
        seen.method = QByteArray::fromStdString(request.method);
        seen.path = QByteArray::fromStdString(request.path);
        seen.body = QByteArray::fromStdString(request.body);
        // A header sent more than once keeps a single value here, because insert() replaces.
        for (const auto& [name, value] : request.headers)
            seen.headers.insert(QByteArray::fromStdString(name).toLower(), QByteArray::fromStdString(value));

        std::unique_lock lock(m_mutex);
        // Recorded before the wait, so a test can see in requests() that a held request has
        // arrived.
        m_requests.append(seen);
        // The wait gives up the mutex, so release() and setReply() can run meanwhile. The reply is
        // looked up afterwards, so one set during the hold is the one sent.
        m_released.wait(lock, [this, &seen] { return !m_held.contains(seen.path); });
        const auto found = m_replies.constFind(seen.path);
        // A copy, so that the response can be built after unlocking even if setReply() replaces
        // the entry.
        const Reply reply = found != m_replies.cend() ? *found : m_defaultReply.value_or(Reply(404, {}, "text/plain"));
        lock.unlock();

        response.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            response.set_header(name.toStdString(), value.toStdString());
        if (!reply.body.isEmpty())
            response.set_content(reply.body.toStdString(), reply.contentType.toStdString());
    };
    const std::string anyPath = R"(/.*)";
    m_server->Get(anyPath, handler);
    m_server->Post(anyPath, handler);
    m_server->Put(anyPath, handler);
    m_server->Delete(anyPath, handler);
    m_server->Patch(anyPath, handler);
    // One request per connection, so stopping never waits for an idle kept-alive connection.
    m_server->set_keep_alive_max_count(1);
    m_port = m_server->bind_to_any_port("127.0.0.1");
    // No thread is started then, and isListening() stays false.
    if (m_port <= 0)
        return;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a server that is running.
    while (!m_server->is_running())
        std::this_thread::yield();
}

RecordingServer::~RecordingServer()
{
    {
        // A handler still waiting on a held path would keep the join below from ending, so every
        // path is released first.
        std::lock_guard lock(m_mutex);
        m_held.clear();
    }
    m_released.notify_all();
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

QUrl RecordingServer::rootURL() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/")
                    .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(m_port));
}

void RecordingServer::setReply(const QByteArray& path, Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_replies.insert(path, std::move(reply));
}

void RecordingServer::setDefaultReply(Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_defaultReply = std::move(reply);
}

void RecordingServer::hold(const QByteArray& path)
{
    std::lock_guard lock(m_mutex);
    m_held.insert(path);
}

void RecordingServer::release(const QByteArray& path)
{
    {
        std::lock_guard lock(m_mutex);
        m_held.remove(path);
    }
    m_released.notify_all();
}

QList<RecordingServer::Request> RecordingServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}
