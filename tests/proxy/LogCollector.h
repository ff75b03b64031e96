#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
}

// A log-collection service on a loopback port, for the tests: it checks the basic credentials,
// checks the tag of each sealed batch and decrypts it (with the platform's primitives, following
// the documented format, not with the client's own sealing code), and keeps every entry it got.
class LogCollector {
public:
    LogCollector(QString appId, QString appSecret, QString encryptionKey);
    ~LogCollector();
    LogCollector(const LogCollector&) = delete;
    LogCollector& operator=(const LogCollector&) = delete;

    QString entriesAddress() const;
    // While not answering, every request gets 503.
    void setAnswering(bool answering);

    QList<QJsonObject> entries() const; // in arrival order, copies included
    QList<QJsonObject> batches() const; // the decrypted batches
    QStringList messages() const; // the "message" of each entry, in arrival order
    QStringList problems() const; // requests refused: bad credentials, bad seal, bad JSON

private:
    void handle(const std::string& authorization, const std::string& body, int& status);

    QString m_appId;
    QString m_appSecret;
    QByteArray m_key;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    bool m_answering = true;
    QList<QJsonObject> m_entries;
    QList<QJsonObject> m_batches;
    QStringList m_problems;
};

// Holds a loopback port bound but not listening: connections to it are refused, and no other
// program can take it while this lives.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    int port() const { return m_port; }
    QString entriesAddress() const;

private:
    int m_socket = -1;
    int m_port = 0;
};
