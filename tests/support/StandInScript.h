#pragma once

#include <QFileDevice>
#include <QString>
#include <QStringList>

// Writes a small /bin/sh script that stands in for an outside program (making its folders), with
// the given permissions; false when it cannot be written.
bool writeStandInScript(const QString& path, const QString& body,
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

// Shell lines that append the script's argument vector to the file named by the variable
// (which the test sets in its own environment, so the stand-in inherits it). Each run adds one
// record; readRecordedArguments() gives them back in order.
QString recordArgumentsInto(const QString& variable);
QList<QStringList> readRecordedArguments(const QString& recordPath);
