/*
 * Writes shell scripts for tests to run and brings back the arguments of each run: the script
 * appends a count and its arguments to a file, and readRecordedArguments() parses that file into
 * one list per run.
 */
#include "StandInScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool writeStandInScript(const QString& path, const QString& body, QFileDevice::Permissions permissions)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = QByteArrayLiteral("#!/bin/sh\n") + body.toUtf8() + '\n';
    if (file.write(text) != text.size())
        return false;
    file.close();
    return file.setPermissions(permissions);
}

QString recordArgumentsInto(const QString& variable)
{
    // The count first, then every argument, each ended by a NUL: arguments may hold any text.
    return QStringLiteral("printf '%s\\0' \"$#\" \"$@\" >> \"$%1\"\n").arg(variable);
}

QList<QStringList> readRecordedArguments(const QString& recordPath)
{
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = file.readAll().split('\0');
    QList<QStringList> records;
    // The text ends with a NUL, so split() gives an empty last field, which i + 1 stops short of.
    // "2\0a\0b\0" splits into 2, a, b and an empty field, and yields one record of a and b.
    for (qsizetype i = 0; i + 1 < fields.size();) {
        const int count = fields.at(i++).toInt();
        QStringList arguments;
        for (int n = 0; n < count && i < fields.size(); ++n)
            arguments << QString::fromUtf8(fields.at(i++));
        records << arguments;
    }
    return records;
}
