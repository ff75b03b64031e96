/*
 * Runs agent jobs as transient units of the systemd user manager by calling systemd-run and
 * systemctl and reading their exit status or printed output. The unit name made from the label is
 * what ties loading, querying and stopping together; no state is kept here between calls. Loading
 * and unloading first ask whether the unit is loaded and return false when there is nothing to do.
 */
#include "SystemdUnit.h"

#include "Posix.h"

QString systemdUnitName(const QString& label)
{
    return label + QStringLiteral(".service");
}

QStringList systemdRunCommand(const AgentJob& job)
{
    // --collect lets systemd drop the unit after it ends, even if it failed. Without keepAlive,
    // Restart=no leaves a program that exits down.
    QStringList command{
        QStringLiteral("systemd-run"),
        QStringLiteral("--user"),
        QStringLiteral("--quiet"),
        QStringLiteral("--collect"),
        QStringLiteral("--unit=") + systemdUnitName(job.label),
        QStringLiteral("--description=") + job.label,
        QStringLiteral("--property=Restart=") + (job.keepAlive ? QStringLiteral("always") : QStringLiteral("no")),
        QStringLiteral("--property=RestartSec=1"),
        QStringLiteral("--property=TimeoutStopSec=3"),
    };
    if (!job.workingDirectory.isEmpty())
        command << QStringLiteral("--working-directory=") + job.workingDirectory;
    for (auto it = job.environment.cbegin(); it != job.environment.cend(); ++it)
        command << QStringLiteral("--setenv=") + it.key() + u'=' + it.value();
    if (!job.standardOutPath.isEmpty())
        command << QStringLiteral("--property=StandardOutput=append:") + job.standardOutPath;
    if (!job.standardErrorPath.isEmpty())
        command << QStringLiteral("--property=StandardError=append:") + job.standardErrorPath;
    // The "--" keeps program arguments that begin with a dash from being read as systemd-run
    // options. programPath stands in for the first argument, so {"a", "-v"} yields the path, then
    // "-v".
    command << QStringLiteral("--") << programPath(job) << job.programArguments.mid(1);
    return command;
}

bool systemdUserManagerAnswers()
{
    const CommandResult result =
        runCommand({QStringLiteral("systemctl"), QStringLiteral("--user"), QStringLiteral("is-system-running")});
    // "degraded" and friends still mean a manager that runs units; "offline" or nothing means none.
    static const QStringList answering{QStringLiteral("running"), QStringLiteral("degraded"),
                                       QStringLiteral("starting"), QStringLiteral("initializing")};
    // The printed state decides, not the exit status, which is nonzero for "degraded" too.
    return answering.contains(QString::fromUtf8(result.output).trimmed());
}

bool systemdUnitIsLoaded(const QString& label)
{
    const CommandResult result = runCommand(
        {QStringLiteral("systemctl"), QStringLiteral("--user"), QStringLiteral("is-active"), systemdUnitName(label)});
    // "activating" covers the one-second wait between restarts. "inactive" and "failed" count as
    // not loaded.
    static const QStringList loaded{QStringLiteral("active"), QStringLiteral("activating"),
                                    QStringLiteral("reloading"), QStringLiteral("deactivating")};
    return loaded.contains(QString::fromUtf8(result.output).trimmed());
}

Result<bool> systemdLoad(const AgentJob& job)
{
    if (systemdUnitIsLoaded(job.label))
        return false;
    // A unit that failed earlier keeps its name taken until it is reset.
    (void)runCommand({QStringLiteral("systemctl"), QStringLiteral("--user"), QStringLiteral("reset-failed"),
                      systemdUnitName(job.label)});
    // Inherited output lets the user see systemd-run's own message; the failure below adds only
    // the label.
    const CommandResult result = runCommand(systemdRunCommand(job), CommandOutput::Inherit);
    if (result.status != 0)
        return Result<bool>::failure(QStringLiteral("systemd-run could not start %1").arg(job.label));
    return true;
}

Result<bool> systemdUnload(const QString& label)
{
    if (!systemdUnitIsLoaded(label))
        return false;
    // systemctl stop returns once the stop job has finished, so a reload can start the same unit
    // name straight afterwards.
    const CommandResult result = runCommand(
        {QStringLiteral("systemctl"), QStringLiteral("--user"), QStringLiteral("stop"), systemdUnitName(label)},
        CommandOutput::Inherit);
    if (result.status != 0)
        return Result<bool>::failure(QStringLiteral("systemctl could not stop %1").arg(label));
    return true;
}
