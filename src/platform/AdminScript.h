#pragma once

#include "platform/Result.h"

#include <QString>

// Runs a shell script with administrator rights: through pkexec, which asks for an
// administrator's password, or directly when the client already runs as root. The script's path
// is handed to bash as one argument; no shell string is ever built from it.
class AdminScript {
public:
    struct Success { };

    // Fails when the script is missing, when the user cancels or is refused, or when the script
    // exits with a status other than 0. The error says which, with the script's last words.
    [[nodiscard]] static Result<Success> runScript(const QString& scriptPath);
};
