#pragma once

#include "platform/Result.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks of the demo service.
struct DemoOptions {
    bool help = false;
    quint16 port = 0;
    std::optional<QString> accountsFile;
    qint64 tokenLifetime = 3600;
    QStringList rescueDomains;
    std::optional<QString> rescueWebsite;
    std::optional<QString> rescueSecret;
    std::optional<QString> rescueVersion;
    std::optional<QString> bundleDir;
    QString ssHost = QStringLiteral("127.0.0.1");
    quint16 ssPort = 8388;
    // None: the build setting of the bundle gives it.
    std::optional<QString> ssPassword;
    QString ssMethod = QStringLiteral("chacha20-ietf-poly1305");
};

// The arguments without the program name. The error says which option was wrong and why.
[[nodiscard]] Result<DemoOptions, QString> parseDemoOptions(const QStringList& arguments);

// The text of --help; builtInAccount describes the account used when no accounts file is given.
QString demoHelpText(const QString& builtInAccount);
