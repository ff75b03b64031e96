/*
 * Asks nmcli for NetworkManager's connection profiles and keeps the active ones. list() finds and
 * runs the program and passes its standard output to parseTerseConnections(), which works on the
 * bytes alone. A missing nmcli gives an empty list without a log line; a failed start, a crash or
 * a non-zero status is logged and also gives an empty list.
 */
#include "NetworkServices.h"

#include "ProcessRunner.h"
#include "SystemLog.h"

#include <QStandardPaths>

namespace {

// Splits one terse line into its fields, undoing nmcli's escapes.
QStringList splitTerseLine(const QString& line)
{
    QStringList fields;
    QString field;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // The character after a backslash is taken as it stands, so a\:b:c splits into a:b and c.
        // A backslash at the very end of the line has nothing to escape and is kept as text.
        if (c == u'\\' && i + 1 < line.size()) {
            field += line.at(++i);
        } else if (c == u':') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    // No ':' follows the last field, so it is added here.
    fields << field;
    return fields;
}

} // namespace

QList<NetworkService> NetworkServices::parseTerseConnections(const QByteArray& output)
{
    QList<NetworkService> services;
    const QStringList lines = QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = splitTerseLine(line);
        // A line of another shape is skipped on its own; the lines after it are still read.
        if (fields.size() != 3)
            continue;
        const QString& uuid = fields.at(0);
        const QString& name = fields.at(1);
        if (uuid.isEmpty() || name.isEmpty() || fields.at(2) != QStringLiteral("yes"))
            continue;
        services.append({uuid, name});
    }
    return services;
}

QList<NetworkService> NetworkServices::list()
{
    const QString nmcli = QStandardPaths::findExecutable(QStringLiteral("nmcli"));
    if (nmcli.isEmpty())
        return {};
    // The ACTIVE column is "yes" or "no" only untranslated.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    const Result<ProcessOutput> run = ProcessRunner::capture(nmcli,
        {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("UUID,NAME,ACTIVE"), QStringLiteral("connection"),
            QStringLiteral("show")},
        environment);
    if (!run) {
        SystemLog::log(QStringLiteral("Network services: %1").arg(run.error()));
        return {};
    }
    if (run->crashed || run->exitCode != 0) {
        SystemLog::log(QStringLiteral("Network services: nmcli exited with status %1: %2")
                           .arg(run->exitCode)
                           .arg(QString::fromUtf8(run->standardError).trimmed()));
        return {};
    }
    return parseTerseConnections(run->standardOutput);
}
