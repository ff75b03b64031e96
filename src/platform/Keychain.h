#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct KeychainError {
    QString description;
};

// Internet-password items of the user's keychain. Every item of one handle carries the same
// server, protocol (https) and authentication type (default) and differs in its account only.
// The items live in the Secret Service's default keyring. When no Secret Service is reachable at
// first use (no session bus, no service, no default keyring or a locked one), the handle keeps its
// items in memory for the rest of the run and reports why, once, through the warning handler;
// it never writes an item to a file.
//
// The calls block until the Secret Service answers; they run a private GLib context, never the
// Qt event loop, so nothing else of the client runs inside them.
class Keychain {
public:
    using WarningHandler = std::function<void(const QString&)>;

    // The warning handler receives the one fallback warning and the failures that the setters
    // do not report to their callers. The texts name accounts, never item contents.
    Keychain(QString server, WarningHandler warning);
    ~Keychain();
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    const QString& server() const { return m_server; }

    // Replaces any earlier item of the account; a failure goes to the warning handler only.
    void setData(const QString& account, const QByteArray& data);
    // None when there is no item or the keychain cannot be read.
    [[nodiscard]] std::optional<QByteArray> data(const QString& account);
    void setText(const QString& account, const QString& text);
    [[nodiscard]] std::optional<QString> text(const QString& account);
    // True when an item was removed, false when there was none to remove.
    [[nodiscard]] Result<bool, KeychainError> remove(const QString& account);

    // Why this handle keeps its items in memory; none while the Secret Service holds them.
    [[nodiscard]] std::optional<QString> memoryOnlyReason();

private:
    struct Private;

    void connectOnce();
    void store(const QString& account, const QByteArray& bytes, const char* contentType);

    QString m_server;
    WarningHandler m_warning;
    std::unique_ptr<Private> d;
};
