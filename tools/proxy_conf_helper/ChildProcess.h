#pragma once

#include <optional>
#include <string>
#include <vector>

// Runs outside programs with separate arguments, never through a shell.

// The full path of an executable named `name` on PATH; empty entries (the current folder) are
// skipped so that nothing is picked up from wherever the helper happens to be started.
[[nodiscard]] std::optional<std::string> findProgram(const std::string& name);

struct ChildResult {
    bool started = false;
    int exitStatus = -1; // the exit status when the child exited normally, else -1
    std::string output; // standard output, when asked for
    std::string error; // why the child could not be started or run

    bool succeeded() const { return started && exitStatus == 0; }
};

// Runs `program` (a full path) with `arguments` (argv[1]...) and waits for it. Standard input is
// /dev/null; standard error is the helper's own; standard output too, unless `captureOutput`.
[[nodiscard]] ChildResult runProgram(
    const std::string& program, const std::vector<std::string>& arguments, bool captureOutput = false);
