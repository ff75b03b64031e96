#pragma once

#include <QString>

#include <QtGlobal>

enum class LogLevel { Info, Warning, Error };

// The one process-wide logger of the client. Each call carries the calling source file, the
// calling function's signature and the line; use the APPLOG_* macros, which fill them in.
// Never pass a token or a password in a message.
class AppLogger
{
public:
    static AppLogger& instance();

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

private:
    AppLogger();
};

inline AppLogger& appLogger()
{
    return AppLogger::instance();
}

#define APPLOG_INFO(message) appLogger().info((message), __FILE__, Q_FUNC_INFO, __LINE__)
#define APPLOG_WARNING(message) appLogger().warning((message), __FILE__, Q_FUNC_INFO, __LINE__)
#define APPLOG_ERROR(message) appLogger().error((message), __FILE__, Q_FUNC_INFO, __LINE__)
