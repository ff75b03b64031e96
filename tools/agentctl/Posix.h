#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <string>
#include <vector>

// Small helpers over the system calls the runner needs.

// The file-system form of a path or text (the local 8-bit encoding).
std::string localText(const QString& text);

enum class CommandOutput {
    Capture, // standard output read back, standard error discarded
    Inherit, // both go where ours go
};

struct CommandResult
{
    int status = -1; // the exit status; -1 when it could not run or was killed
    QByteArray output;
};

// Runs a program found on PATH and waits for it.
CommandResult runCommand(const QStringList& command, CommandOutput output = CommandOutput::Capture);

// Whether the process exists and has not ended (a zombie has ended).
bool processAlive(pid_t pid);

// A text with the system's message for errno.
QString systemError(const QString& what);
