/*
 * Finds the resource folder, reads its Info.json when the bundle is constructed, and resolves
 * resource names to paths of existing files. The main bundle is located once, on first use, so
 * ORVELPATH_BUNDLE_DIR has to be set before that.
 */
#include "Bundle.h"

#include "SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString locateBundle()
{
    const QString fromEnvironment = qEnvironmentVariable("ORVELPATH_BUNDLE_DIR");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    QString programFolder = QCoreApplication::applicationDirPath();
    // Qt knows no program folder until the application object exists, so the kernel's link is
    // used: /opt/app/bin/client gives /opt/app/bin, and the bundle is then
    // /opt/app/share/orvelpath.
    if (programFolder.isEmpty())
        programFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    return QDir::cleanPath(programFolder + QStringLiteral("/../share/orvelpath"));
}

} // namespace

const Bundle& Bundle::main()
{
    static const Bundle bundle(locateBundle());
    return bundle;
}

Bundle::Bundle(QString resourcePath) : m_resourcePath(std::move(resourcePath))
{
    QFile file(m_resourcePath + QStringLiteral("/Info.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        SystemLog::log(QStringLiteral("Bundle: no Info.json in %1").arg(m_resourcePath));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        SystemLog::log(QStringLiteral("Bundle: Info.json in %1 is damaged").arg(m_resourcePath));
        return;
    }
    m_info = document.object().toVariantMap();
}

std::optional<QString> Bundle::pathForResource(const QString& name, const QString& type) const
{
    // A separator or ".." could lead out of the resource folder, so such names are refused before
    // a path is built.
    if (name.isEmpty() || name.contains(u'/') || name == QStringLiteral("..") || type.contains(u'/'))
        return std::nullopt;
    const QString fileName = type.isEmpty() ? name : name + u'.' + type;
    const QString path = m_resourcePath + u'/' + fileName;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}
