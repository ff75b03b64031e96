#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace httplib {
class Server;
}

// A small HTTP server on 127.0.0.1 and a free port that answers canned replies by path and records
// every request it sees. With a certificate and key it speaks HTTPS.
class RecordingServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Reply {
        Reply(int status = 200, QByteArray body = {}, QByteArray contentType = "application/json")
            : status(status), body(std::move(body)), contentType(std::move(contentType))
        {
        }
        int status;
        QByteArray body;
        QByteArray contentType;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    RecordingServer();
    RecordingServer(const QString& certificatePath, const QString& keyPath);
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    bool isListening() const { return m_port > 0; }
    int port() const { return m_port; }
    // "http://127.0.0.1:PORT/" (https with a certificate).
    QUrl rootURL() const;

    // The reply for requests of the path (from the root, "/api/device/auth/"); other paths get the
    // default reply, or 404 while none is set.
    void setReply(const QByteArray& path, Reply reply);
    void setDefaultReply(Reply reply);
    // Requests of a held path wait before they are answered until the path is released.
    void hold(const QByteArray& path);
    void release(const QByteArray& path);

    QList<Request> requests() const;

private:
    void start();

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = -1;
    bool m_https = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    QMap<QByteArray, Reply> m_replies;
    std::optional<Reply> m_defaultReply;
    QSet<QByteArray> m_held;
    QList<Request> m_requests;
};
