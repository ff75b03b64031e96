#pragma once

#include "Result.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a finished program wrote, and how it ended.
struct ProcessOutput {
    int exitCode = 0;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs an outside program to its end, blocking the calling thread until it exits. The arguments
// go to the program as they are: no shell ever sees them. The program reads nothing.
class ProcessRunner {
public:
    // The program shares the client's standard output and error (its messages reach the same
    // place as ours). The exit status, or an error when the program could not be started or was
    // killed by a signal.
    [[nodiscard]] static Result<int> run(const QString& program, const QStringList& arguments);

    // Both output streams are read to their end and handed back. The error names the program and
    // why it could not be started (missing, not executable).
    [[nodiscard]] static Result<ProcessOutput> capture(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
};
