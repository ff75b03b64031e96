#pragma once

#include "Result.h"

#include <QString>
#include <QStringList>

// Runs an outside program to its end. The program shares the client's standard output and error
// (its messages reach the same place as ours) and reads nothing.
class ProcessRunner
{
public:
    // The exit status, or an error when the program could not be started or was killed by a
    // signal. Blocks the calling thread until the program exits.
    [[nodiscard]] static Result<int> run(const QString& program, const QStringList& arguments);
};
