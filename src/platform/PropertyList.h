#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// XML property lists in the standard plist format (the launch-agent files).
//
// Values map to: QVariantMap <dict> (keys in sorted order), QVariantList and QStringList <array>,
// QString <string>, bool <true/> and <false/>, whole numbers <integer>, floating numbers <real>,
// QByteArray <data>, QDateTime <date> (UTC).
namespace PropertyList {

// The whole document, or an error naming the value that has no plist form.
[[nodiscard]] Result<QByteArray> toXml(const QVariant& root);

// The root value of a document, or an error with the line at fault. Integers read as qint64
// (quint64 when they only fit unsigned), reals as double.
[[nodiscard]] Result<QVariant> fromXml(const QByteArray& xml);

// Writes the document atomically; the bytes written, or an error. The file is never left half
// written: it holds either its old content or the new one.
[[nodiscard]] Result<QByteArray> writeFile(const QString& path, const QVariant& root);

[[nodiscard]] Result<QVariant> readFile(const QString& path);

} // namespace PropertyList
