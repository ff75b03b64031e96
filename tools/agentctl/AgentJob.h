#pragma once

#include "platform/Result.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// What a launch-agent property list asks for: one program, kept running while the agent is loaded.
struct AgentJob
{
    QString label;
    QStringList programArguments; // the program first
    QString workingDirectory; // empty: the runner's own
    bool keepAlive = false;
    QString standardOutPath; // empty: discarded
    QString standardErrorPath;
    QMap<QString, QString> environment; // on top of the runner's environment
};

// Labels name files and units, so they are kept to letters, digits, '.', '_' and '-', and do not
// start with a dot.
bool isValidLabel(const QString& label);

// The job of a property-list dictionary, or what is wrong with it.
[[nodiscard]] Result<AgentJob> agentJobFromDictionary(const QVariantMap& dictionary);

// The label alone (all an unload needs), or why the file cannot give one.
[[nodiscard]] Result<QString> readAgentLabel(const QString& plistPath);

// The whole job, checked: the program exists and may be run.
[[nodiscard]] Result<AgentJob> readAgentJob(const QString& plistPath);

// The program's path; a relative one is taken from the working directory.
QString programPath(const AgentJob& job);
