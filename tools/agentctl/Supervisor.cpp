/*
 * Keeps an agent's program running under a detached supervisor process, one for each label. The
 * loading side forks, executes its own binary again as the supervisor and waits on a pipe for
 * "ok", "loaded" or an "error: " line. The supervisor locks the label's pid file, starts the
 * program and then sits in a signal loop that handles exits, delayed restarts and the stop. The
 * two sides share that file: its lock tells that a supervisor lives, its content whom to signal.
 * Unloading sends TERM and waits until the lock is free and the processes are gone.
 */
#include "Supervisor.h"

#include "Posix.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the program gets to end after TERM before it is killed.
constexpr auto kStopGrace = 3s;
// Restart delays: the first after an exit, and the longest while the program keeps failing fast.
constexpr auto kFirstRestartDelay = 1s;
constexpr auto kLongestRestartDelay = 10s;
// A run shorter than this counts as failing fast.
constexpr auto kQuickFailure = 10s;
// Bounds of the runner's own waits.
constexpr auto kStartWait = 15s;
constexpr auto kPollStep = 20ms;

QString pidFilePath(const QString& folder, const QString& label)
{
    return folder + u'/' + label + QStringLiteral(".pid");
}

// The condition is tested before the deadline, so it runs at least once even when the deadline has
// already passed.
bool waitUntil(Clock::time_point deadline, const std::function<bool()>& done)
{
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

// A write may take just part of the text, so the rest is sent in further rounds. An error ends it
// silently; callers get no result.
void writeAll(int fd, const std::string& text)
{
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t count = ::write(fd, data, left);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        data += count;
        left -= size_t(count);
    }
}

// Whether the process, a child of ours, has ended; it stays a zombie (so its pid and process
// group cannot be taken by another process) until it is reaped.
bool childEnded(pid_t pid)
{
    // With WNOHANG, waitid() also returns 0 when nothing has ended and leaves si_pid at 0, hence
    // the zeroed struct and the comparison of the pid.
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// What the child needs between fork and exec, already converted to bytes, so that it can do
// without Qt and without allocating memory there.
struct PreparedProgram
{
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string program;
    std::string workingDirectory;
    std::string outPath;
    std::string errorPath;
};

PreparedProgram prepare(const AgentJob& job)
{
    PreparedProgram prepared;
    prepared.program = localText(programPath(job));
    for (const QString& argument : job.programArguments)
        prepared.arguments.push_back(localText(argument));
    // An inherited variable that the job also sets is left out, so the name does not appear twice:
    // PATH=/bin here and PATH=/opt in the job leave just PATH=/opt.
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable(*entry);
        const QString name = QString::fromLocal8Bit(variable.substr(0, variable.find('=')));
        if (!job.environment.contains(name))
            prepared.environment.push_back(variable);
    }
    for (auto it = job.environment.cbegin(); it != job.environment.cend(); ++it)
        prepared.environment.push_back(localText(it.key() + u'=' + it.value()));
    prepared.workingDirectory = localText(job.workingDirectory);
    prepared.outPath = localText(job.standardOutPath);
    prepared.errorPath = localText(job.standardErrorPath);
    return prepared;
}

// Builds the null-terminated array execve() expects. The pointers hold as long as the vector of
// strings lives and is not changed.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Either a program runs (m_program above 0), or a restart is due (m_restartAt set), or the
// supervisor idles with neither until it is told to stop. The signals in m_signals must be blocked
// before start(), because run() and stopProgram() collect them with sigtimedwait() instead of
// handlers.
class Supervisor
{
public:
    Supervisor(AgentJob job, int pidFd) : m_job(std::move(job)), m_pidFd(pidFd)
    {
        sigemptyset(&m_signals);
        for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
            sigaddset(&m_signals, signal);
        sigemptyset(&m_childSignal);
        sigaddset(&m_childSignal, SIGCHLD);
    }

    // Returns true once the program has really been executed, not merely forked. Used for the
    // first start and, through restart(), for later ones.
    Result<bool> start()
    {
        m_restartAt.reset();
        const PreparedProgram prepared = prepare(m_job);
        for (const QString& log : {m_job.standardOutPath, m_job.standardErrorPath}) {
            if (!log.isEmpty())
                QDir().mkpath(QFileInfo(log).absolutePath());
        }

        // Carries the child's failure back. Both ends are close-on-exec, so a successful execve()
        // closes the child's end and the parent reads 0 bytes; a failure arrives as two ints, the
        // stage and errno.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return Result<bool>::failure(systemError(QStringLiteral("pipe")));
        PreparedProgram copy = prepared;
        std::vector<char*> argv = pointers(copy.arguments);
        std::vector<char*> envp = pointers(copy.environment);
        // Taken before the fork so that the child can tell whether its parent is still the same
        // process.
        const pid_t parent = ::getpid();

        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(report[0]);
            ::close(report[1]);
            return Result<bool>::failure(systemError(QStringLiteral("fork")));
        }
        // Parent and child both call setpgid(), so the group exists whichever of them runs first;
        // stopping relies on signalling the whole group.
        if (pid == 0)
            runChild(copy, argv, envp, report[1], parent);

        ::setpgid(pid, pid);
        ::close(report[1]);
        int failure[2] = {0, 0};
        ssize_t count;
        do {
            count = ::read(report[0], failure, sizeof failure);
        } while (count < 0 && errno == EINTR);
        ::close(report[0]);
        // The child has reported and is exiting, so it is reaped here. m_program stays 0, and the
        // SIGCHLD still pending finds no program to collect.
        if (count > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            // Indexed by the stage number that runChild() hands to fail(), so the order of the two
            // must match.
            static const char* const stages[] = {"enter the working directory", "open the log file", "run the program"};
            // systemError() reads errno, so the child's number is put there first.
            errno = failure[1];
            return Result<bool>::failure(systemError(QStringLiteral("cannot %1 for %2")
                                                         .arg(QString::fromLatin1(stages[std::clamp(failure[0], 0, 2)]),
                                                              QString::fromLocal8Bit(prepared.program))));
        }
        m_program = pid;
        m_startedAt = Clock::now();
        writePidFile();
        return true;
    }

    // Runs until TERM (or INT, QUIT) ends the agent.
    int run()
    {
        for (;;) {
            // An overdue restart gives a wait of zero, which polls once and goes on. With no
            // restart due, the hour is just a long sleep that begins again.
            auto wait = m_restartAt ? std::max(Clock::duration::zero(), *m_restartAt - Clock::now())
                                    : Clock::duration(std::chrono::hours(1));
            // timespec wants whole seconds and the remainder apart: 1.5 s becomes 1 and 500000000.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
            const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds);
            const timespec timeout{seconds.count(), long(nanoseconds.count())};
            siginfo_t info{};
            const int signal = ::sigtimedwait(&m_signals, &info, &timeout);
            // Both a timeout and an interruption end up here, so the clock decides whether the
            // restart is due.
            if (signal < 0) {
                if (m_restartAt && Clock::now() >= *m_restartAt)
                    restart();
                continue;
            }
            if (signal == SIGCHLD) {
                // HUP falls through both branches and is swallowed; TERM, INT and QUIT stop the
                // program and end the loop.
                collectExit();
            } else if (signal != SIGHUP) {
                stopProgram();
                return 0;
            }
        }
    }

    void log(const QString& message) const
    {
        if (m_job.standardErrorPath.isEmpty())
            return;
        // Opened anew for each message and in append mode, so lines land after what the program
        // has written to the same file, and a log that was moved away is created again.
        const int fd =
            ::open(localText(m_job.standardErrorPath).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                             QStringLiteral(" agentctl: ") + m_job.label + QStringLiteral(": ") + message + u'\n';
        writeAll(fd, line.toStdString());
        ::close(fd);
    }

private:
    // Runs in the forked child and ends in execve() or _exit(). It keeps to plain system calls on
    // data prepared before the fork.
    [[noreturn]] static void runChild(const PreparedProgram& prepared, std::vector<char*>& argv,
                                      std::vector<char*>& envp, int report, pid_t parent)
    {
        // errno is captured together with the stage before another call can change it. _exit()
        // skips the exit handlers and buffers copied from the supervisor.
        const auto fail = [report](int stage) {
            const int failure[2] = {stage, errno};
            (void)!::write(report, failure, sizeof failure);
            ::_exit(127);
        };
        ::setpgid(0, 0);
        // Blocked and ignored signals survive execve(). Without this reset the program would start
        // with TERM blocked, and each stop would run through the grace time into KILL.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // The program never outlives its supervisor, however the supervisor ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the supervisor died before prctl() took effect, no death signal would come; a changed
        // parent pid reveals that case.
        if (::getppid() != parent)
            ::_exit(127);
        if (!prepared.workingDirectory.empty() && ::chdir(prepared.workingDirectory.c_str()) != 0)
            fail(0);
        const int input = ::open("/dev/null", O_RDONLY);
        const auto openLog = [](const std::string& path) {
            return path.empty() ? ::open("/dev/null", O_WRONLY)
                                : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        };
        const int out = openLog(prepared.outPath);
        if (out < 0)
            fail(1);
        // Equal paths share one open file, so both streams use the same descriptor.
        const int error = prepared.errorPath == prepared.outPath ? out : openLog(prepared.errorPath);
        if (error < 0)
            fail(1);
        ::dup2(input, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(error, STDERR_FILENO);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(prepared.program.c_str(), argv.data(), envp.data());
        // Reached when execve() has failed. The report pipe still works because close_range()
        // merely marked the descriptors to be closed on exec.
        fail(2);
        ::_exit(127);
    }

    // A start that fails counts as a run of no length, so the delay keeps growing and the
    // supervisor keeps trying.
    void restart()
    {
        const Result<bool> started = start();
        if (!started) {
            log(started.error());
            scheduleRestart(Clock::duration::zero());
        }
    }

    // 1 s after the first exit or after a long run; doubling up to 10 s while it keeps failing fast.
    void scheduleRestart(Clock::duration ranFor)
    {
        // Quick failures in a row give delays of 1, 2, 4, 8 and then 10 s, as 16 is capped. A run
        // of 12 s brings the next delay back to 1 s.
        if (m_exits == 0 || ranFor >= kQuickFailure)
            m_delay = kFirstRestartDelay;
        else
            m_delay = std::min<Clock::duration>(m_delay * 2, kLongestRestartDelay);
        ++m_exits;
        m_restartAt = Clock::now() + m_delay;
    }

    // Leftovers of the program's process group go with it, then the program is reaped.
    void reap()
    {
        ::kill(-m_program, SIGKILL);
        // The group is killed while the program is unreaped, because after waitpid() its number
        // could belong to another group. If the grace time ran out, the same KILL ends the program
        // itself, so this wait finishes.
        int status = 0;
        while (::waitpid(m_program, &status, 0) < 0 && errno == EINTR) {
        }
        m_lastStatus = status;
        // Clearing the pid and rewriting the file stops an unload from signalling a number that is
        // no longer ours.
        m_program = 0;
        writePidFile();
    }

    void collectExit()
    {
        // SIGCHLD alone does not prove that the program ended: it may stem from a failed start or
        // another child.
        if (m_program > 0 && childEnded(m_program)) {
            const auto ranFor = Clock::now() - m_startedAt;
            reap();
            QString how = WIFEXITED(m_lastStatus) ? QStringLiteral("exited with status %1").arg(WEXITSTATUS(m_lastStatus))
                                                  : QStringLiteral("was killed by signal %1").arg(WTERMSIG(m_lastStatus));
            // Without keepAlive nothing is scheduled; the supervisor stays loaded, with 0 as the
            // program's pid, until it is stopped.
            if (m_job.keepAlive) {
                scheduleRestart(ranFor);
                // scheduleRestart() has just set m_delay, so this is the wait that now begins.
                how += QStringLiteral("; starting it again in %1 s")
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(m_delay).count());
            }
            log(how);
        }
        // Nothing else is a child of ours, but a stray one is not left as a zombie either.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    void stopProgram()
    {
        // Dropped first, so that no restart stays due when the supervisor is told to stop between
        // two runs.
        m_restartAt.reset();
        if (m_program <= 0)
            return;
        if (::kill(-m_program, SIGTERM) != 0)
            ::kill(m_program, SIGTERM);
        const auto deadline = Clock::now() + kStopGrace;
        // SIGCHLD is blocked and stays pending, so an exit between the check and the wait still
        // wakes it at once. Waiting for this signal alone keeps a second TERM from cutting the
        // grace time short.
        while (!childEnded(m_program) && Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
            const timespec timeout{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
            siginfo_t info{};
            ::sigtimedwait(&m_childSignal, &info, &timeout);
        }
        reap();
    }

    void writePidFile() const
    {
        // Two lines, the supervisor's pid and the program's, such as "4100" and "4101", with 0 for
        // no program. Truncating first keeps digits of a longer text from staying behind; a reader
        // that meets the empty file in between tries again.
        const std::string content = std::to_string(::getpid()) + '\n' + std::to_string(m_program) + '\n';
        if (::ftruncate(m_pidFd, 0) == 0)
            (void)!::pwrite(m_pidFd, content.data(), content.size(), 0);
    }

    AgentJob m_job;
    // Its lock marks the label as loaded. The descriptor is not closed here; superviseMain() owns
    // it.
    int m_pidFd;
    sigset_t m_signals;
    sigset_t m_childSignal;
    pid_t m_program = 0;
    int m_lastStatus = 0;
    // Failed restarts are counted as well as exits.
    int m_exits = 0;
    Clock::time_point m_startedAt;
    Clock::duration m_delay = kFirstRestartDelay;
    std::optional<Clock::time_point> m_restartAt;
};

// Opens and locks the label's pid file for a new supervisor; -1 with errno EWOULDBLOCK when
// another one holds it.
int lockPidFile(const QString& path)
{
    const std::string local = localText(path);
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Close-on-exec matters for the lock too: a program that inherited the descriptor would
        // keep the lock alive after the supervisor had gone.
        const int fd = ::open(local.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // close() may change errno, and the caller tells a held lock from other errors by it.
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        // A supervisor that just ended may have removed the file after we opened it: lock the one
        // that is there now.
        struct stat opened{};
        // Equal inode and device numbers show that the locked file is still the one under this
        // name. Otherwise the lock is on a removed file, which nobody else would find, and the
        // loop opens the name again.
        struct stat current{};
        if (::fstat(fd, &opened) == 0 && ::stat(local.c_str(), &current) == 0 && opened.st_ino == current.st_ino &&
            opened.st_dev == current.st_dev)
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

std::optional<SupervisorState> readPidFile(int fd)
{
    char buffer[64] = {};
    const ssize_t count = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (count <= 0)
        return std::nullopt;
    const QList<QByteArray> lines = QByteArray(buffer, count).split('\n');
    if (lines.size() < 2)
        return std::nullopt;
    // Both lines must be numbers and the supervisor's positive, while the program's may be 0. A
    // text cut off after "4100" and its newline fails, as the second line is empty.
    bool supervisorOk = false;
    bool programOk = false;
    SupervisorState state{pid_t(lines.at(0).toInt(&supervisorOk)), pid_t(lines.at(1).toInt(&programOk))};
    if (!supervisorOk || !programOk || state.supervisor <= 0)
        return std::nullopt;
    return state;
}

} // namespace

// Loader, unloader and supervisor must arrive at the same folder, since they meet in the pid file
// there. An unset or relative XDG_RUNTIME_DIR leads to a folder under /tmp whose name ends in the
// user id.
Result<QString> runtimeFolder()
{
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = !base.isEmpty() && QDir::isAbsolutePath(base)
                               ? QDir::cleanPath(base) + QStringLiteral("/orvelpath")
                               : QStringLiteral("/tmp/orvelpath-%1").arg(::getuid());
    const std::string local = localText(folder);
    if (::mkdir(local.c_str(), 0700) != 0 && errno != EEXIST)
        return Result<QString>::failure(systemError(QStringLiteral("cannot create %1").arg(folder)));
    // lstat() does not follow a symbolic link, so a link in place of the folder fails the
    // directory test below.
    struct stat info{};
    if (::lstat(local.c_str(), &info) != 0)
        return Result<QString>::failure(systemError(folder));
    // Under /tmp anyone could have made the folder first; only our own private one will do.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Result<QString>::failure(QStringLiteral("%1 is not a folder of this user alone").arg(folder));
    return folder;
}

std::optional<SupervisorState> runningSupervisor(const QString& folder, const QString& label)
{
    const int fd = ::open(localText(pidFilePath(folder, label)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // Getting the shared lock means that no supervisor holds the file. The kernel drops a lock
    // when its holder ends, so a pid file left behind by a killed supervisor does not count as
    // running.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::close(fd);
        return std::nullopt;
    }
    // A supervisor that has just taken the lock writes its pid a moment later.
    std::optional<SupervisorState> state;
    waitUntil(Clock::now() + 1s, [&] {
        state = readPidFile(fd);
        return state.has_value();
    });
    ::close(fd);
    // The lock is held but no pid could be read within the second. The empty state still says
    // "running", and supervisorUnload() refuses to signal on it.
    return state.value_or(SupervisorState{});
}

// True means newly started, false already loaded. The check up front saves a fork; when two loads
// race, the lock taken in superviseMain() decides.
Result<bool> supervisorLoad(const QString& plistPath, const AgentJob& job)
{
    const Result<QString> folder = runtimeFolder();
    if (!folder)
        return Result<bool>::failure(folder.error());
    if (runningSupervisor(*folder, job.label))
        return false;

    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return Result<bool>::failure(systemError(QStringLiteral("cannot find the runner's own program")));

    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return Result<bool>::failure(systemError(QStringLiteral("pipe")));
    // The plist path is made absolute because the supervisor changes to "/". The pipe's descriptor
    // keeps its number across execv(), so it can be passed as text.
    std::vector<std::string> arguments{std::string(self, size_t(length)), "supervise",
                                       localText(QFileInfo(plistPath).absoluteFilePath()), std::to_string(ready[1])};
    std::vector<char*> argv = pointers(arguments);

    const pid_t child = ::fork();
    if (child < 0)
        return Result<bool>::failure(systemError(QStringLiteral("fork")));
    if (child == 0) {
        // Detached: a session of its own without a terminal, and not our child, so it outlives us.
        ::setsid();
        // The second fork leaves a process that is no session leader and so cannot acquire a
        // controlling terminal; the one in between exits at once and is reaped by the loader.
        if (::fork() != 0)
            ::_exit(0);
        // Everything except the standard streams and the ready pipe is closed. If ready[1] is 4,
        // the two ranges are 3 to 3 and 5 upwards.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::fcntl(ready[1], F_SETFD, 0);
        ::close_range(3, unsigned(ready[1]) - 1, 0);
        ::close_range(unsigned(ready[1]) + 1, ~0U, 0);
        if (::chdir("/") != 0) {
        }
        ::execv(argv[0], argv.data());
        // Reached when execv() has failed; the prefix is the one the loader expects from
        // superviseMain().
        writeAll(ready[1], "error: cannot run the supervisor\n");
        ::_exit(127);
    }
    ::close(ready[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }

    QByteArray answer;
    const auto deadline = Clock::now() + kStartWait;
    for (;;) {
        // Recomputed in each round, so an answer that comes in pieces cannot stretch the total
        // wait beyond kStartWait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd item{ready[0], POLLIN, 0};
        if (::poll(&item, 1, int(left)) <= 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char buffer[512];
        const ssize_t count = ::read(ready[0], buffer, sizeof buffer);
        if (count > 0)
            answer.append(buffer, count);
        else if (count == 0 || errno != EINTR)
            break;
    }
    ::close(ready[0]);

    const QString text = QString::fromUtf8(answer).trimmed();
    if (text == u"ok")
        return true;
    if (text == u"loaded")
        return false;
    // mid(7) drops the seven characters of "error: ". Silence, a timeout or any other text falls
    // through to the general message.
    if (text.startsWith(QStringLiteral("error: ")))
        return Result<bool>::failure(text.mid(7));
    return Result<bool>::failure(QStringLiteral("the supervisor of %1 did not report a start").arg(job.label));
}

Result<bool> supervisorUnload(const QString& label)
{
    const Result<QString> folder = runtimeFolder();
    if (!folder)
        return Result<bool>::failure(folder.error());
    const std::optional<SupervisorState> state = runningSupervisor(*folder, label);
    if (!state)
        return false;
    // A pid of 0 would make kill() signal our own process group, so an unreadable state stops
    // here.
    if (state->supervisor <= 0)
        return Result<bool>::failure(QStringLiteral("the pid file of %1 names no supervisor").arg(label));

    const auto released = [&] { return !runningSupervisor(*folder, label); };
    ::kill(state->supervisor, SIGTERM);
    // The limit is 3 + 5 = 8 s, as the supervisor itself may spend the 3 s of grace on its
    // program.
    if (!waitUntil(Clock::now() + kStopGrace + 5s, released)) {
        // A supervisor that does not answer is killed; its program dies with it.
        const SupervisorState latest = runningSupervisor(*folder, label).value_or(*state);
        ::kill(state->supervisor, SIGKILL);
        // The pid is read again because the program may have been restarted meanwhile. The death
        // signal set in runChild() reaches just the program, so the rest of its group is killed
        // here.
        if (latest.program > 0)
            ::kill(-latest.program, SIGKILL);
        waitUntil(Clock::now() + 2s, released);
    }
    // The lock can be free shortly before the processes have ended. A program pid of 0 counts as
    // gone.
    const bool gone = waitUntil(Clock::now() + 2s, [&] {
        return !processAlive(state->supervisor) && !processAlive(state->program);
    });
    if (!gone)
        return Result<bool>::failure(QStringLiteral("%1 did not stop").arg(label));
    return true;
}

// The supervisor process from start to end. SIGPIPE is ignored so that a loader that gave up
// waiting cannot kill it, and SIGCHLD is set back to its default because an inherited "ignore"
// would discard exit statuses.
int superviseMain(const QString& plistPath, int readyFd)
{
    // Answers the loader once: closing the descriptor ends the loader's read, and the -1 turns
    // later calls into no-ops.
    const auto report = [&readyFd](const std::string& text) {
        if (readyFd < 0)
            return;
        writeAll(readyFd, text + '\n');
        ::close(readyFd);
        readyFd = -1;
    };
    ::fcntl(readyFd, F_SETFD, FD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_DFL);

    Result<AgentJob> job = readAgentJob(plistPath);
    if (!job) {
        report("error: " + job.error().toStdString());
        return 1;
    }
    const Result<QString> folder = runtimeFolder();
    if (!folder) {
        report("error: " + folder.error().toStdString());
        return 1;
    }
    const QString pidPath = pidFilePath(*folder, job->label);
    const int pidFd = lockPidFile(pidPath);
    if (pidFd < 0) {
        // Another supervisor holds the label, which is no error for the loader.
        if (errno == EWOULDBLOCK) {
            report("loaded");
            return 0;
        }
        report("error: " + systemError(QStringLiteral("cannot lock %1").arg(pidPath)).toStdString());
        return 1;
    }

    Supervisor supervisor(*job, pidFd);
    // Blocked before the first start so that no exit or TERM slips by ahead of run(). The list
    // must match the one in the Supervisor constructor.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&signals, signal);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);

    const Result<bool> started = supervisor.start();
    // A first start that fails ends the supervisor and is reported to the loader, whereas later
    // failures are retried by restart().
    if (!started) {
        ::unlink(localText(pidPath).c_str());
        report("error: " + started.error().toStdString());
        return 1;
    }
    report("ok");
    // After the loop the file is removed while its lock is still held. A newcomer that had already
    // opened it notices the removal in lockPidFile() and opens the name again.
    const int status = supervisor.run();
    ::unlink(localText(pidPath).c_str());
    ::close(pidFd);
    return status;
}
