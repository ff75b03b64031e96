#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a finished program left behind.
struct ProcessOutput {
    int exitCode = 0;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs an outside program and waits until it has ended, both output streams read to their end.
// The arguments go to the program as they are: no shell ever sees them.
class ProcessRunner {
public:
    // The error names the program and why it could not be started (missing, not executable).
    [[nodiscard]] static Result<ProcessOutput> run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
};
