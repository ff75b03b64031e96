#pragma once

#include "AgentJob.h"

#include <QString>

#include <sys/types.h>

#include <optional>

// Agents under the runner's own supervisor, where no systemd user manager answers. One detached
// supervisor per loaded label (its own session, no terminal) runs the program and starts it again
// when it exits. The supervisor holds a lock on its pid file "<label>.pid" in the runtime folder
// for as long as it lives; the file's two lines are the supervisor's pid and the program's (0
// while the program is down).

// $XDG_RUNTIME_DIR/orvelpath, else /tmp/orvelpath-<uid>; made private to the user, and refused
// when someone else could write to it.
[[nodiscard]] Result<QString> runtimeFolder();

struct SupervisorState
{
    pid_t supervisor = 0;
    pid_t program = 0;
};

// The running supervisor of the label, if any.
std::optional<SupervisorState> runningSupervisor(const QString& folder, const QString& label);

// Starts a supervisor for the job and waits until its program has started. False when the label
// was loaded already (nothing is started then).
[[nodiscard]] Result<bool> supervisorLoad(const QString& plistPath, const AgentJob& job);

// Stops the program (TERM, then KILL after 3 s) and its supervisor, and waits until both are
// gone. False when the label was not loaded.
[[nodiscard]] Result<bool> supervisorUnload(const QString& label);

// The supervisor itself, run in the detached process; it tells the loading runner how the start
// went through readyFd. Returns the process's exit status.
int superviseMain(const QString& plistPath, int readyFd);
