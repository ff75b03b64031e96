/*
 * Wraps process and errno handling so that callers deal in Qt types. A command is spawned with its
 * input taken from /dev/null, its output is drained if wanted, and then it is reaped. Process
 * state is read from /proc, which makes this code specific to Linux.
 */
#include "Posix.h"

#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

std::string localText(const QString& text)
{
    return QFile::encodeName(text).toStdString();
}

CommandResult runCommand(const QStringList& command, CommandOutput output)
{
    CommandResult result;
    std::vector<std::string> arguments;
    for (const QString& argument : command)
        arguments.push_back(localText(argument));
    // These pointers lead into the strings above, so that vector must be complete before the first
    // one is taken and must not change afterwards.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == CommandOutput::Capture) {
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return result;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to go before reading, or read() would never see the end of the
    // output.
    if (pipeEnds[1] >= 0)
        ::close(pipeEnds[1]);
    if (spawned != 0) {
        if (pipeEnds[0] >= 0)
            ::close(pipeEnds[0]);
        return result;
    }
    // Output is drained before waitpid(), since a child blocked on a full pipe would never exit.
    if (pipeEnds[0] >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (count > 0)
                result.output.append(buffer, count);
            else if (count == 0 || errno != EINTR)
                break;
        }
        ::close(pipeEnds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

bool processAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state follows the command name, which is in parentheses and may hold anything.
    const qsizetype close = line.lastIndexOf(')');
    // In "42 (a) b) S 1" the last ')' is at index 8, and the state 'S' is at 10.
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X' && state != 'x';
}

QString systemError(const QString& what)
{
    // Reads errno at the time of the call, so nothing that may change it should run between the
    // failure and this.
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}
