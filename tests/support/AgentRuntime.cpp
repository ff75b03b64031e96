/*
 * Redirects XDG_RUNTIME_DIR and the agentctl mode for the life of one object, then stops the
 * processes named in the pid files there. The variables belong to the whole process, so objects
 * that overlap must end in reverse order.
 */
#include "AgentRuntime.h"

#include "TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <signal.h>

AgentRuntime::AgentRuntime() : m_oldRuntime(qgetenv("XDG_RUNTIME_DIR")), m_oldMode(qgetenv("ORVELPATH_AGENTCTL_MODE"))
{
    QVERIFY2(m_dir.isValid(), "cannot make a runtime folder");
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());
    qputenv("ORVELPATH_AGENTCTL_MODE", "supervisor");
}

AgentRuntime::~AgentRuntime()
{
    // Runs while m_dir still exists; the pid files vanish with it after this body.
    stopAll();
    qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    if (m_oldMode.isEmpty())
        qunsetenv("ORVELPATH_AGENTCTL_MODE");
    else
        qputenv("ORVELPATH_AGENTCTL_MODE", m_oldMode);
}

QString AgentRuntime::folder() const
{
    return m_dir.filePath(QStringLiteral("orvelpath"));
}

std::optional<AgentRuntime::Pids> AgentRuntime::pids(const QString& label) const
{
    QFile file(folder() + u'/' + label + QStringLiteral(".pid"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.size() < 2)
        return std::nullopt;
    // The first line is the supervisor, the second its program; text that is no number becomes 0.
    return Pids{pid_t(lines.at(0).toInt()), pid_t(lines.at(1).toInt())};
}

void AgentRuntime::stopAll()
{
    const QStringList files = QDir(folder()).entryList({QStringLiteral("*.pid")}, QDir::Files);
    for (const QString& name : files) {
        // Cuts off ".pid", which pids() appends again.
        const std::optional<Pids> found = pids(name.chopped(4));
        if (!found || !processAlive(found->supervisor))
            continue;
        // The supervisor stops its program; one that does not answer is killed, and its program
        // dies with it.
        ::kill(found->supervisor, SIGTERM);
        QDeadlineTimer deadline(8000);
        while (processAlive(found->supervisor) && !deadline.hasExpired())
            QThread::msleep(20);
        if (processAlive(found->supervisor))
            ::kill(found->supervisor, SIGKILL);
        // The test for a positive pid matters: kill() with 0 would signal the test's own process
        // group.
        if (found->program > 0 && processAlive(found->program))
            ::kill(found->program, SIGKILL);
    }
}

QString agentctlPath()
{
    return binaryDir() + QStringLiteral("/bin/agentctl");
}
