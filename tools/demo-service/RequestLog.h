#pragma once

#include <QString>

#include <string>

// The demo service's diagnostics on standard error, one whole line per write so that lines of
// concurrent requests never interleave.

// "<time> <method> <path> <status>". Headers, query and body are never written: they carry the
// tokens, passwords and the device key.
void logRequest(const std::string& method, const std::string& path, int status);

// "demo-service: <text>".
void logProblem(const QString& text);
