#include "ProcessRunner.h"

#include <QProcess>

Result<ProcessOutput> ProcessRunner::run(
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
    output.exitCode = process.exitCode();
    output.standardOutput = process.readAllStandardOutput();
    output.standardError = process.readAllStandardError();
    return output;
}
