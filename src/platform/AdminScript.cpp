/*
 * Runs a script file through bash and turns every way it can fail into one readable error. The
 * script and the needed programs are looked up before anything starts, then the command is run to
 * its end, and its crash flag, exit status and last error line decide the result.
 */
#include "AdminScript.h"

#include "ProcessRunner.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// pkexec's own exit statuses: the dialog was dismissed or authorisation was refused.
constexpr int kPkexecNotAuthorized = 126;
constexpr int kPkexecDismissed = 127;

QString lastLine(const QByteArray& bytes)
{
    // Trimming comes first, or the newline that ends most output would make the last section
    // empty: "a\nb\n" gives "b".
    const QString text = QString::fromUtf8(bytes).trimmed();
    return text.section(u'\n', -1);
}

} // namespace

Result<AdminScript::Success> AdminScript::runScript(const QString& scriptPath)
{
    using R = Result<Success>;
    if (!QFileInfo(scriptPath).isFile())
        return R::failure(QStringLiteral("no script at %1").arg(scriptPath));

    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty())
        return R::failure(QStringLiteral("bash is missing"));

    const bool asRoot = ::geteuid() == 0;
    QString program = bash;
    QStringList arguments{scriptPath};
    if (!asRoot) {
        const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (pkexec.isEmpty())
            return R::failure(QStringLiteral("pkexec is missing, administrator rights cannot be asked for"));
        program = pkexec;
        // The command becomes pkexec, bash, script, with bash as the full path found above.
        arguments.prepend(bash);
    }

    const Result<ProcessOutput> run = ProcessRunner::capture(program, arguments);
    if (!run)
        return R::failure(run.error());
    if (run->crashed)
        return R::failure(QStringLiteral("%1 crashed").arg(scriptPath));
    if (run->exitCode != 0) {
        // A script can exit with these statuses too, so the message names both possibilities. As
        // root pkexec is not involved, and they are reported like any other status.
        if (!asRoot && (run->exitCode == kPkexecNotAuthorized || run->exitCode == kPkexecDismissed))
            return R::failure(QStringLiteral("administrator rights were not granted (or %1 exited with status %2)")
                                  .arg(scriptPath)
                                  .arg(run->exitCode));
        QString reason = QStringLiteral("%1 exited with status %2").arg(scriptPath).arg(run->exitCode);
        const QString said = lastLine(run->standardError);
        if (!said.isEmpty())
            reason += QStringLiteral(": ") + said;
        return R::failure(reason);
    }
    return Success{};
}
