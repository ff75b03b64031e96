// agentctl: runs the launch agents that the bundle's start, stop and reload scripts name.
//
//   agentctl load PLIST     start the agent (nothing happens when it is loaded already)
//   agentctl unload PLIST   stop the program and its supervisor, and wait until both are gone
//   agentctl reload PLIST   restart a loaded agent with the current property list
//
// Agents run as transient units of the systemd user manager when one answers, otherwise under
// agentctl's own detached supervisor. ORVELPATH_AGENTCTL_MODE=systemd or =supervisor chooses one.

#include "AgentJob.h"
#include "Posix.h"
#include "Supervisor.h"
#include "SystemdUnit.h"

#include <QString>

#include <cstdio>

namespace {

enum class Backend { Systemd, Supervisor };

Backend chooseBackend()
{
    const QString forced = qEnvironmentVariable("ORVELPATH_AGENTCTL_MODE");
    if (forced == u"supervisor")
        return Backend::Supervisor;
    if (forced == u"systemd")
        return Backend::Systemd;
    return systemdUserManagerAnswers() ? Backend::Systemd : Backend::Supervisor;
}

int fail(const QString& message)
{
    std::fprintf(stderr, "agentctl: %s\n", message.toLocal8Bit().constData());
    return 1;
}

void note(const QString& message)
{
    std::fprintf(stderr, "agentctl: %s\n", message.toLocal8Bit().constData());
}

int usage()
{
    std::fprintf(stderr, "usage: agentctl load|unload|reload PLIST\n");
    return 2;
}

bool userManagerConsulted()
{
    return qEnvironmentVariable("ORVELPATH_AGENTCTL_MODE") != u"supervisor" && systemdUserManagerAnswers();
}

bool isLoaded(const QString& label)
{
    const Result<QString> folder = runtimeFolder();
    if (folder && runningSupervisor(*folder, label))
        return true;
    return userManagerConsulted() && systemdUnitIsLoaded(label);
}

int load(const QString& plistPath)
{
    const Result<AgentJob> job = readAgentJob(plistPath);
    if (!job)
        return fail(job.error());
    // Loaded either way already: a second copy would only fight the first for its port.
    if (isLoaded(job->label))
        return 0;
    const Result<bool> loaded =
        chooseBackend() == Backend::Systemd ? systemdLoad(*job) : supervisorLoad(plistPath, *job);
    if (!loaded)
        return fail(loaded.error());
    return 0;
}

// Whichever way the agent was started, it is stopped: the supervisor's pid file tells its own
// agents, and the user manager is asked only where one answers.
Result<bool> unloadLabel(const QString& label)
{
    const Result<bool> supervised = supervisorUnload(label);
    if (!supervised || *supervised)
        return supervised;
    if (!userManagerConsulted())
        return false;
    return systemdUnload(label);
}

int unload(const QString& plistPath)
{
    const Result<QString> label = readAgentLabel(plistPath);
    if (!label)
        return fail(label.error());
    const Result<bool> stopped = unloadLabel(*label);
    if (!stopped)
        return fail(stopped.error());
    if (!*stopped)
        note(QStringLiteral("%1 is not loaded").arg(*label));
    return 0;
}

int reload(const QString& plistPath)
{
    const Result<QString> label = readAgentLabel(plistPath);
    if (!label)
        return fail(label.error());
    if (!isLoaded(*label)) {
        note(QStringLiteral("%1 is not loaded; nothing to reload").arg(*label));
        return 0;
    }
    // A property list that cannot run leaves the running agent alone.
    const Result<AgentJob> job = readAgentJob(plistPath);
    if (!job)
        return fail(job.error());
    const Result<bool> stopped = unloadLabel(*label);
    if (!stopped)
        return fail(stopped.error());
    return load(plistPath);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3)
        return usage();
    const QString command = QString::fromLocal8Bit(argv[1]);
    const QString plistPath = QString::fromLocal8Bit(argv[2]);
    if (command == u"load" && argc == 3)
        return load(plistPath);
    if (command == u"unload" && argc == 3)
        return unload(plistPath);
    if (command == u"reload" && argc == 3)
        return reload(plistPath);
    if (command == u"supervise" && argc == 4) {
        bool ok = false;
        const int readyFd = QString::fromLocal8Bit(argv[3]).toInt(&ok);
        return ok ? superviseMain(plistPath, readyFd) : usage();
    }
    return usage();
}
