/*
 * Gives a test surroundings of its own and ways to watch what it writes. TestHome points HOME and
 * the XDG folders into a temporary folder and then resets the user defaults; the two recorders tap
 * an output while they live; the remaining functions find paths, fixtures and the test session
 * through environment variables.
 */
#include "TestEnvironment.h"

#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QtTest>

TestHome::TestHome() : m_oldHome(qgetenv("HOME"))
{
    QVERIFY2(m_dir.isValid(), "cannot make a temporary home");
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral(".config")).toUtf8());
    qputenv("XDG_STATE_HOME", m_dir.filePath(QStringLiteral(".local/state")).toUtf8());
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral(".local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", m_dir.filePath(QStringLiteral(".cache")).toUtf8());
    resetSettings();
}

TestHome::~TestHome()
{
    qputenv("HOME", m_oldHome);
}

void TestHome::resetSettings()
{
    QDir(UserDefaults::defaultFolder()).removeRecursively();
    UserDefaults::resetStandard(UserDefaults::defaultFolder());
}

SystemLogRecorder::SystemLogRecorder()
{
    // The tap holds this object's address, so the destructor has to take it out. It puts back the
    // tap found here, so nested recorders must end in reverse order.
    m_previous = SystemLog::setTap([this](const QString& line) { m_lines.append(line); });
}

SystemLogRecorder::~SystemLogRecorder()
{
    SystemLog::setTap(m_previous);
}

StandardOutputRecorder::StandardOutputRecorder()
{
    m_previous = StandardOutput::setTap([this](const QString& line) { m_lines.append(line); });
}

StandardOutputRecorder::~StandardOutputRecorder()
{
    StandardOutput::setTap(m_previous);
}

QString sourceDir()
{
    return qEnvironmentVariable("ORVELPATH_SOURCE_DIR");
}

QString binaryDir()
{
    return qEnvironmentVariable("ORVELPATH_BINARY_DIR");
}

QByteArray testData(const QString& relativePath)
{
    QFile file(sourceDir() + QStringLiteral("/tests/data/") + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(file.fileName()));
    return file.readAll();
}

bool hasTestSecretService()
{
    // A bus address alone may belong to the user's own session, so the test session's variable is
    // required as well.
    return !qEnvironmentVariableIsEmpty("ORVELPATH_TEST_SESSION")
        && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}
