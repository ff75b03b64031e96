#pragma once

#include "LoopbackPort.h"

#include "agentctl/Posix.h"

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

#include <optional>

// A private runtime folder for the launch-agent supervisors of one test, with agentctl held to
// its own supervisor. When it goes, every supervisor still running there is stopped by its pid,
// so a failing test leaves no process behind.
class AgentRuntime
{
public:
    AgentRuntime();
    ~AgentRuntime();
    AgentRuntime(const AgentRuntime&) = delete;
    AgentRuntime& operator=(const AgentRuntime&) = delete;

    // The folder agentctl keeps its pid files in.
    QString folder() const;

    struct Pids
    {
        pid_t supervisor = 0;
        pid_t program = 0;
    };
    // The pids in the label's pid file, when there is one.
    std::optional<Pids> pids(const QString& label) const;

    void stopAll();

private:
    QTemporaryDir m_dir;
    QByteArray m_oldRuntime;
    QByteArray m_oldMode;
};

// The agentctl program of the build tree.
QString agentctlPath();
