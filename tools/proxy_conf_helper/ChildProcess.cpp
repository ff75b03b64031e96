/*
 * Looks programs up on PATH and runs them with posix_spawn until they end. A run builds the
 * argument array and the file actions, spawns the child, reads its output to the end if asked to,
 * and only then collects the exit status. Failures are returned as text in the result, not thrown.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat info { };
    // Folders usually carry the execute bit as well, so the regular-file test is needed; stat
    // follows symbolic links, so a link to a program counts.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Owns the spawn file actions and destroys them only if their initialisation succeeded. Copying is
// disabled because two owners would destroy the same object.
class FileActions {
public:
    FileActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions()
    {
        if (m_ok)
            ::posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

// Resetting to -1 makes a second call on the same variable harmless.
void closeQuietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

std::optional<std::string> findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    const std::string entries(path);
    std::size_t start = 0;
    // For "/usr/bin:/bin", 13 characters long, start takes the values 0, 9 and 14, and 14 ends the
    // loop.
    while (start <= entries.size()) {
        std::size_t end = entries.find(':', start);
        if (end == std::string::npos)
            end = entries.size();
        const std::string folder = entries.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            if (isExecutableFile(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

ChildResult runProgram(const std::string& program, const std::vector<std::string>& arguments, bool captureOutput)
{
    ChildResult result;

    std::vector<char*> argv;
    // Room for the program name, the arguments and the closing null pointer. The pointers borrow
    // from the caller's strings, which outlive the spawn.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    FileActions actions;
    if (!actions.ok()) {
        result.error = "cannot prepare to start " + program;
        return result;
    }
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    int pipeEnds[2] = {-1, -1};
    if (captureOutput) {
        // With O_CLOEXEC the child's copies of both ends close when the program starts; the
        // duplicate made on standard output does not inherit the flag and stays open.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
            return result;
        }
        ::posix_spawn_file_actions_adddup2(actions.get(), pipeEnds[1], STDOUT_FILENO);
    }

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    // The parent must give up its write end, or the read loop below would never see the end of the
    // output.
    closeQuietly(pipeEnds[1]);
    if (spawnError != 0) {
        closeQuietly(pipeEnds[0]);
        result.error = "cannot start " + program + ": " + std::strerror(spawnError);
        return result;
    }
    result.started = true;

    // Reading comes before waitpid: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both sides.
    if (captureOutput) {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (count > 0) {
                result.output.append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                break;
            }
        }
        closeQuietly(pipeEnds[0]);
    }

    int status = 0;
    // A signal that interrupts the wait is no failure, so the call is repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = "cannot wait for " + program + ": " + std::strerror(errno);
            return result;
        }
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
        if (result.exitStatus != 0)
            result.error = program + " exited with status " + std::to_string(result.exitStatus);
    } else {
        // exitStatus keeps its -1 here, so succeeded() is false for a child ended by a signal.
        result.error = program + " ended by signal " + std::to_string(WTERMSIG(status));
    }
    return result;
}
