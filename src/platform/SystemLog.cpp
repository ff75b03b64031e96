/*
 * Writes log lines to standard error and syslog, and diagnostic lines to standard output, then
 * hands the bare text to an optional tap. Standard error gets a local time stamp, process name and
 * process id in front; syslog gets the message alone. Each of the two classes has its own tap, and
 * one mutex guards both.
 */
#include "SystemLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutex>

#include <syslog.h>
#include <unistd.h>

#include <cstdio>

namespace {

QMutex& tapMutex()
{
    static QMutex mutex;
    return mutex;
}

SystemLog::Tap& systemLogTap()
{
    static SystemLog::Tap tap;
    return tap;
}

StandardOutput::Tap& standardOutputTap()
{
    static StandardOutput::Tap tap;
    return tap;
}

QByteArray processName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QByteArrayLiteral("Orvelpath") : name.toUtf8();
}

} // namespace

void SystemLog::log(const QString& message)
{
    const QByteArray text = message.toUtf8();
    const QByteArray stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    std::fprintf(stderr, "%s %s[%d] %s\n", stamp.constData(), processName().constData(), int(::getpid()),
                 text.constData());
    std::fflush(stderr);
    ::syslog(LOG_USER | LOG_NOTICE, "%s", text.constData());

    // The tap is copied under the lock and called outside it, so it may log again or replace
    // itself without a deadlock.
    Tap tap;
    {
        QMutexLocker lock(&tapMutex());
        tap = systemLogTap();
    }
    if (tap)
        tap(message);
}

SystemLog::Tap SystemLog::setTap(Tap tap)
{
    QMutexLocker lock(&tapMutex());
    return std::exchange(systemLogTap(), std::move(tap));
}

void StandardOutput::printLine(const QString& line)
{
    const QByteArray text = line.toUtf8();
    std::fprintf(stdout, "%s\n", text.constData());
    // Standard output is usually block-buffered when it is not a terminal; flushing makes the line
    // appear at once.
    std::fflush(stdout);

    Tap tap;
    {
        QMutexLocker lock(&tapMutex());
        tap = standardOutputTap();
    }
    if (tap)
        tap(line);
}

StandardOutput::Tap StandardOutput::setTap(Tap tap)
{
    QMutexLocker lock(&tapMutex());
    return std::exchange(standardOutputTap(), std::move(tap));
}
