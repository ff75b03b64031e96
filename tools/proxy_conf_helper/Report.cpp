/*
 * Prints successes to stdout, prefixed problems to stderr.
 */
#include "Report.h"

#include <cstdio>

void reportApplied(const std::string& line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    // Unflushed, a piped stdout could trail later stderr lines.
    std::fflush(stdout);
}

void reportProblem(const std::string& line)
{
    std::fprintf(stderr, "proxy_conf_helper: %s\n", line.c_str());
    std::fflush(stderr);
}
