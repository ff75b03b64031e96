#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>

// One HTTP POST of a sealed log batch, on libcurl, run on the caller's thread (the remote log
// destination's worker). Credentials go as HTTP basic authentication, never in the address.
class LogUploader {
public:
    struct Answer {
        long status = 0; // the HTTP status; 0 when no answer came
        QString error; // why no answer came, or empty
    };

    LogUploader();

    // Gives up when `cancel` turns true, or after `timeout`.
    [[nodiscard]] Answer post(const QString& address, const QString& user, const QString& password,
        const QByteArray& body, const std::atomic<bool>& cancel,
        std::chrono::seconds timeout = std::chrono::seconds(30)) const;
};
