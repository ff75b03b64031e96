#pragma once

#include <string>

// How one desktop took a request. The helper's output lands in the client's system log, so each
// outcome is told in one line: what was set on standard output, what failed on standard error.
enum class DesktopResult { absent, applied, failed };

void reportApplied(const std::string& line);
void reportProblem(const std::string& line);
