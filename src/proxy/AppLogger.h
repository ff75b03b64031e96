#pragma once

#include "proxy/RemoteLogDestination.h"

#include <QString>

#include <QtGlobal>

#include <cstddef>
#include <cstdio>
#include <memory>

enum class LogLevel { Info, Warning, Error };

// The one process-wide logger of the client. Each call carries the calling source file, the
// calling function's signature and the line; use the APPLOG_* macros, which fill them in.
//
// Every call reaches three destinations, in this order:
//   1. the console (standard error): "HH:mm:ss ****** LEVEL >> message ******"
//   2. the remote log-collection service (RemoteLogDestination), when the build names one
//   3. a log file in the state folder, rotated by size:
//      "[yyyy-MM-dd HH:mm:ss.zzz] [LEVEL] [file:line] [function] message"
// The level names are INFO, WARNING and ERROR.
//
// Never pass a token or a password in a message. As a net under that rule, every message goes
// through LogScrubber before any destination sees it.
class AppLogger {
public:
    struct Options {
        QString stateFolder; // the log file and the remote destination's files
        std::FILE* console = stderr;
        std::size_t maxFileSize = 5 * 1024 * 1024;
        std::size_t maxRotatedFiles = 3; // kept beside the current file
        RemoteLogSettings remote;
        RemoteLogTiming remoteTiming;
    };

    // Made on first use, once, whatever the thread; kept for the run.
    static AppLogger& instance();
    // The options of the process-wide logger: the build's remote settings and the default folder.
    static Options defaultOptions();
    // $XDG_STATE_HOME/Orvelpath, or ~/.local/state/Orvelpath when that is unset or relative.
    static QString defaultStateFolder();
    static QString levelName(LogLevel level);
    static QString logFileName() { return QStringLiteral("Orvelpath.log"); }

    explicit AppLogger(Options options);
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    void log(LogLevel level, const QString& message, const char* file, const char* function, int line);
    void info(const QString& message, const char* file, const char* function, int line)
    {
        log(LogLevel::Info, message, file, function, line);
    }
    void warning(const QString& message, const char* file, const char* function, int line)
    {
        log(LogLevel::Warning, message, file, function, line);
    }
    void error(const QString& message, const char* file, const char* function, int line)
    {
        log(LogLevel::Error, message, file, function, line);
    }

    // Waits until the console and the file hold every message logged before the call and the
    // remote destination has tried to send them all; true when nothing is left unsent (also
    // when the remote destination is off).
    bool flush();

    QString logFilePath() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

inline AppLogger& appLogger()
{
    return AppLogger::instance();
}

#define APPLOG_INFO(message) appLogger().info((message), __FILE__, Q_FUNC_INFO, __LINE__)
#define APPLOG_WARNING(message) appLogger().warning((message), __FILE__, Q_FUNC_INFO, __LINE__)
#define APPLOG_ERROR(message) appLogger().error((message), __FILE__, Q_FUNC_INFO, __LINE__)
