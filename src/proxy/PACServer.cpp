#include "PACServer.h"

#include "platform/SystemLog.h"

#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const std::string kLoopback = "127.0.0.1";

// Connections are served one thread each. Threads are made when connections need them, up to a
// cap, so an idle server holds no pool of sleeping threads.
constexpr std::size_t kMaxConnectionThreads = 64;
// A connection carries any run of back-to-back requests, but one that falls silent is closed
// at the library's first idle check (about 10 ms): each idle connection holds a thread, and
// stopping waits for every connection, so a client that keeps one open must not hold up the
// main thread. Clients open a new connection when they come back, as HTTP allows.
constexpr std::size_t kKeepAliveMaxRequests = 10000;
constexpr time_t kKeepAliveTimeoutSeconds = 0;

class ConnectionThreads final : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t maxThreads) : m_maxThreads(maxThreads) { }

    void enqueue(std::function<void()> job) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            if (m_jobs.size() > m_idle && m_threads.size() < m_maxThreads) {
                ++m_idle;
                m_threads.emplace_back([this] { work(); });
            }
        }
        m_wake.notify_one();
    }

    // Answers what is queued, then joins every thread.
    void shutdown() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_shutdown = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
            if (m_jobs.empty())
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            --m_idle;
            lock.unlock();
            job();
            lock.lock();
            ++m_idle;
        }
    }

    const std::size_t m_maxThreads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_shutdown = false;
};

class LoopbackServer final : public httplib::Server {
public:
    // The library's listen backlog is fixed when it is built, and too short for a burst of
    // connections; on Linux a second listen() on the bound socket only changes the backlog.
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

void loopbackSocketOptions(socket_t socket)
{
    // SO_REUSEADDR lets a restart bind while old connections linger in TIME_WAIT. Deliberately
    // no SO_REUSEPORT: a second listener on our port must fail, not share our requests.
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // The headers and the body go out in separate writes; without this the tail of the body
    // waits for the client's delayed acknowledgement.
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

} // namespace

struct PACServer::Engine {
    LoopbackServer server;
    std::string path;
    std::optional<std::string> body;
    std::thread listener;
    std::atomic<bool> listenerDone{false};
};

PACServer::PACServer(quint16 port, QString path, std::optional<QByteArray> body)
    : m_port(port), m_path(std::move(path)), m_engine(std::make_unique<Engine>())
{
    m_engine->path = m_path.toStdString();
    if (body)
        m_engine->body = body->toStdString();
}

PACServer::~PACServer()
{
    stop();
}

bool PACServer::start()
{
    if (m_engine->listener.joinable())
        return isRunning();

    Engine& engine = *m_engine;
    LoopbackServer& server = engine.server;
    server.new_task_queue = [] { return new ConnectionThreads(kMaxConnectionThreads); };
    server.set_socket_options(loopbackSocketOptions);
    server.set_keep_alive_max_count(kKeepAliveMaxRequests);
    server.set_keep_alive_timeout(kKeepAliveTimeoutSeconds);

    // One answer for everything, so that no pattern matching stands between a request and the
    // exact comparison of its method and path.
    const std::string* const path = &engine.path;
    const std::string* const body = engine.body ? &*engine.body : nullptr;
    server.set_pre_routing_handler([path, body](const httplib::Request& request, httplib::Response& response) {
        if (body && request.method == "GET" && request.path == *path) {
            response.status = 200;
            // The body is written straight from the bytes read at start, never copied per request.
            response.set_content_provider(
                body->size(), kContentType, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    return sink.write(body->data() + offset, length);
                });
        } else {
            response.status = 404;
        }
        return httplib::Server::HandlerResponse::Handled;
    });

    if (!server.bind_to_port(kLoopback, m_port)) {
        SystemLog::log(QStringLiteral("PAC server: cannot listen on %1:%2 (the port may be in use)")
                           .arg(QString::fromStdString(kLoopback))
                           .arg(m_port));
        return false;
    }
    server.widenBacklog();

    engine.listener = std::thread([&engine] {
        engine.server.listen_after_bind();
        engine.listenerDone = true;
    });
    // The library ignores a stop that comes before its loop has begun: wait for the loop, which
    // takes no longer than starting a thread. Connections that arrive meanwhile wait in the backlog.
    while (!server.is_running() && !engine.listenerDone)
        std::this_thread::yield();
    return server.is_running();
}

void PACServer::stop()
{
    if (!m_engine->listener.joinable())
        return;
    m_engine->server.stop();
    m_engine->listener.join();
}

bool PACServer::isRunning() const
{
    return m_engine->listener.joinable() && m_engine->server.is_running();
}
