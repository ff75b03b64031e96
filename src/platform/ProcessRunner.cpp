/*
 * Starts a program through QProcess and waits, without a time limit, until it has ended. run()
 * passes the program's output through and treats death by a signal as a failure. capture()
 * collects the output and fails only when the program cannot start, so its caller must look at
 * crashed and exitCode.
 */
#include "ProcessRunner.h"

#include <QProcess>

Result<int> ProcessRunner::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // A program that tries to read meets the end of input at once instead of waiting for it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return Result<int>::failure(QStringLiteral("cannot start %1: %2").arg(program, process.errorString()));
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        return Result<int>::failure(QStringLiteral("%1 was killed by a signal").arg(program));
    return process.exitCode();
}

Result<ProcessOutput> ProcessRunner::capture(
    const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return Result<ProcessOutput>::failure(program + QStringLiteral(": ") + process.errorString());
    process.waitForFinished(-1);

    ProcessOutput output;
    output.crashed = process.exitStatus() == QProcess::CrashExit;
    // The exit code means something only when crashed is false.
    output.exitCode = process.exitCode();
    output.standardOutput = process.readAllStandardOutput();
    output.standardError = process.readAllStandardError();
    return output;
}
