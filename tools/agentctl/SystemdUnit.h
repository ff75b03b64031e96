#pragma once

#include "AgentJob.h"

#include <QString>
#include <QStringList>

// Agents as transient units of the systemd user manager, where one answers.

QString systemdUnitName(const QString& label);

// The systemd-run command line that runs the job as its unit: restarted always when KeepAlive
// asks for it, stopped with TERM and then KILL after 3 s, output appended to the log paths.
QStringList systemdRunCommand(const AgentJob& job);

bool systemdUserManagerAnswers();
// Whether the job's unit is there (running, starting, waiting to restart or stopping).
bool systemdUnitIsLoaded(const QString& label);

// Exit status 0 on success; errors go to standard error.
[[nodiscard]] Result<bool> systemdLoad(const AgentJob& job); // false: it was loaded already
[[nodiscard]] Result<bool> systemdUnload(const QString& label); // false: it was not loaded
