#pragma once

#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// Small file helpers of the rule-file tests.

// The file's bytes; empty when it cannot be read.
inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A fixture of tests/data/pac/.
inline QString ruleFixture(const QString& name)
{
    return sourceDir() + QStringLiteral("/tests/data/pac/") + name;
}

// The rule files the client keeps in the rules folder, in the order their defaults are copied.
inline const QStringList ruleFileNames{
    QStringLiteral("gfwlist.txt"),
    QStringLiteral("user-rule.txt"),
    QStringLiteral("whitelist.pac"),
    QStringLiteral("chn.acl"),
    QStringLiteral("backchn.acl"),
    QStringLiteral("gfwlist.acl"),
};

// What the rule files need of the application bundle.
inline const QStringList ruleBundleFiles
    = QStringList{QStringLiteral("Info.json"), QStringLiteral("abp.js")} + ruleFileNames;
