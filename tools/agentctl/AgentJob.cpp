/*
 * Turns a property list into a checked AgentJob, or into a message saying which entry is wrong.
 * The file becomes a dictionary, the dictionary becomes a job without touching the disk, and
 * readAgentJob then looks for the working directory and the program. The first failing step ends
 * the chain, and its message travels up in the Result. Reading just the label is a shorter path
 * that shares the file step and the label check.
 */
#include "AgentJob.h"

#include "platform/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

Result<QVariantMap> readDictionary(const QString& plistPath)
{
    const Result<QVariant> root = PropertyList::readFile(plistPath);
    if (!root)
        return Result<QVariantMap>::failure(root.error());
    if (root->typeId() != QMetaType::QVariantMap)
        return Result<QVariantMap>::failure(QStringLiteral("%1: the property list is no dictionary").arg(plistPath));
    return root->toMap();
}

// The stored type is compared instead of converted, so a number such as 42 is refused rather than
// turned into the text "42".
Result<QString> labelOf(const QVariantMap& dictionary)
{
    const QVariant label = dictionary.value(QStringLiteral("Label"));
    if (label.typeId() != QMetaType::QString)
        return Result<QString>::failure(QStringLiteral("\"Label\" is missing or not a text"));
    if (!isValidLabel(label.toString()))
        return Result<QString>::failure(QStringLiteral("\"Label\" %1 is not a plain name").arg(label.toString()));
    return label.toString();
}

// An optional text entry; false when it is there but holds something else.
bool optionalText(const QVariantMap& dictionary, const QString& key, QString& into)
{
    // An absent key leaves the target as it was, so the default in AgentJob stands.
    if (!dictionary.contains(key))
        return true;
    const QVariant value = dictionary.value(key);
    if (value.typeId() != QMetaType::QString)
        return false;
    into = value.toString();
    return true;
}

} // namespace

bool isValidLabel(const QString& label)
{
    // One leading character without the dot, then up to 199 more: "a.b" passes, ".a" and the empty
    // text do not. A slash never matches, which keeps a label from reaching into another folder
    // when it becomes a file name.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,199}$"));
    return plain.match(label).hasMatch();
}

Result<AgentJob> agentJobFromDictionary(const QVariantMap& dictionary)
{
    using R = Result<AgentJob>;
    AgentJob job;
    const Result<QString> label = labelOf(dictionary);
    if (!label)
        return R::failure(label.error());
    job.label = *label;

    const QVariant arguments = dictionary.value(QStringLiteral("ProgramArguments"));
    // A missing key gives an invalid QVariant, which is neither list type, so absence and a wrong
    // type end in the same message.
    if (arguments.typeId() != QMetaType::QVariantList && arguments.typeId() != QMetaType::QStringList)
        return R::failure(QStringLiteral("\"ProgramArguments\" is missing or not an array"));
    for (const QVariant& argument : arguments.toList()) {
        if (argument.typeId() != QMetaType::QString)
            return R::failure(QStringLiteral("\"ProgramArguments\" holds something other than texts"));
        job.programArguments.append(argument.toString());
    }
    // programPath() builds on the first entry, so it must not be empty; later arguments may be.
    if (job.programArguments.isEmpty() || job.programArguments.first().isEmpty())
        return R::failure(QStringLiteral("\"ProgramArguments\" names no program"));

    if (!optionalText(dictionary, QStringLiteral("WorkingDirectory"), job.workingDirectory))
        return R::failure(QStringLiteral("\"WorkingDirectory\" is not a text"));
    if (!optionalText(dictionary, QStringLiteral("StandardOutPath"), job.standardOutPath))
        return R::failure(QStringLiteral("\"StandardOutPath\" is not a text"));
    if (!optionalText(dictionary, QStringLiteral("StandardErrorPath"), job.standardErrorPath))
        return R::failure(QStringLiteral("\"StandardErrorPath\" is not a text"));

    if (dictionary.contains(QStringLiteral("KeepAlive"))) {
        const QVariant keepAlive = dictionary.value(QStringLiteral("KeepAlive"));
        if (keepAlive.typeId() != QMetaType::Bool)
            return R::failure(QStringLiteral("\"KeepAlive\" is not true or false"));
        job.keepAlive = keepAlive.toBool();
    }

    if (dictionary.contains(QStringLiteral("EnvironmentVariables"))) {
        const QVariant environment = dictionary.value(QStringLiteral("EnvironmentVariables"));
        if (environment.typeId() != QMetaType::QVariantMap)
            return R::failure(QStringLiteral("\"EnvironmentVariables\" is not a dictionary"));
        const QVariantMap variables = environment.toMap();
        for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
            // prepare() in the supervisor joins name and value with '='. A name "A=B" with value
            // "c" would become "A=B=c", which a program reads as A holding "B=c".
            if (it.key().isEmpty() || it.key().contains(u'=') || it.value().typeId() != QMetaType::QString)
                return R::failure(QStringLiteral("\"EnvironmentVariables\" holds an entry that is no variable"));
            job.environment.insert(it.key(), it.value().toString());
        }
    }
    return job;
}

// Skips the checks on the other entries and on the disk, so a label can still be read after the
// program was removed or another entry was broken.
Result<QString> readAgentLabel(const QString& plistPath)
{
    const Result<QVariantMap> dictionary = readDictionary(plistPath);
    if (!dictionary)
        return Result<QString>::failure(dictionary.error());
    const Result<QString> label = labelOf(*dictionary);
    if (!label)
        return Result<QString>::failure(QStringLiteral("%1: %2").arg(plistPath, label.error()));
    return label;
}

Result<AgentJob> readAgentJob(const QString& plistPath)
{
    const Result<QVariantMap> dictionary = readDictionary(plistPath);
    if (!dictionary)
        return Result<AgentJob>::failure(dictionary.error());
    Result<AgentJob> job = agentJobFromDictionary(*dictionary);
    if (!job)
        return Result<AgentJob>::failure(QStringLiteral("%1: %2").arg(plistPath, job.error()));
    // Checked ahead of the program because a relative program path is resolved against this
    // folder.
    if (!job->workingDirectory.isEmpty() && !QFileInfo(job->workingDirectory).isDir())
        return Result<AgentJob>::failure(
            QStringLiteral("the working directory %1 does not exist").arg(job->workingDirectory));
    const QFileInfo program(programPath(*job));
    if (!program.isFile() || !program.isExecutable())
        return Result<AgentJob>::failure(
            QStringLiteral("the program %1 is missing or cannot be run").arg(program.filePath()));
    return job;
}

// A relative program "bin/run" with the working directory "/srv/app" gives "/srv/app/bin/run";
// PATH is not searched. An empty argument list yields an empty program name instead of an
// out-of-range access.
QString programPath(const AgentJob& job)
{
    const QString program = job.programArguments.value(0);
    if (QDir::isAbsolutePath(program))
        return program;
    const QString base = job.workingDirectory.isEmpty() ? QDir::currentPath() : job.workingDirectory;
    return QDir(base).absoluteFilePath(program);
}
