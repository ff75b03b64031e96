#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// The embedded HTTP server that hands the PAC file to the system. It listens on 127.0.0.1 only
// and answers exactly one thing: GET of its path, with the bytes it was given. Every other path
// and method gets 404, and so does its own path when it was given no bytes (the file could not
// be read). Requests are answered on the server's own threads; starting and stopping belong to
// the thread that owns the object.
class PACServer {
public:
    static inline const char* const kContentType = "application/x-ns-proxy-autoconfig";

    PACServer(quint16 port, QString path, std::optional<QByteArray> body);
    ~PACServer(); // stops
    PACServer(const PACServer&) = delete;
    PACServer& operator=(const PACServer&) = delete;

    // Binds 127.0.0.1:port and starts answering. False, with a line in the system log, when the
    // port cannot be bound (in use, not permitted); the server then never runs.
    bool start();
    // Closes the listening port and waits until every connection has been answered and closed;
    // the port is free for a new server when it returns.
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    QString path() const { return m_path; }

private:
    struct Engine;
    quint16 m_port;
    QString m_path;
    std::unique_ptr<Engine> m_engine;
};
