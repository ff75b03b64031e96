#include "ProcessRunner.h"

#include <QProcess>

Result<int> ProcessRunner::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return Result<int>::failure(QStringLiteral("cannot start %1: %2").arg(program, process.errorString()));
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        return Result<int>::failure(QStringLiteral("%1 was killed by a signal").arg(program));
    return process.exitCode();
}
