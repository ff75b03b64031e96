#include "AppLogger.h"

#include <QTime>

#include <cstdio>

// For now the logger writes its console line only; the file and remote destinations follow.

AppLogger& AppLogger::instance()
{
    static AppLogger logger;
    return logger;
}

AppLogger::AppLogger() = default;

void AppLogger::log(LogLevel level, const QString& message, const char* /*file*/, const char* /*function*/,
                    int /*line*/)
{
    const char* name = level == LogLevel::Info ? "INFO" : level == LogLevel::Warning ? "WARNING" : "ERROR";
    const QByteArray time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toUtf8();
    std::fprintf(stderr, "%s ****** %s >> %s ******\n", time.constData(), name, message.toUtf8().constData());
}
