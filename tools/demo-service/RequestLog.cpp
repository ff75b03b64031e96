/*
 * Builds diagnostic lines and writes them to standard error: both entry points finish their text
 * first and hand it to one shared writer, which holds a mutex until the text is out. Client text
 * in request lines is masked and shortened first.
 */
#include "RequestLog.h"

#include <QDateTime>

#include <mutex>

#include <unistd.h>

namespace {

constexpr std::size_t kLongestLoggedPath = 200;

void writeLine(const QByteArray& line)
{
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const char* data = line.constData();
    // write() may accept only part of the bytes, so the loop continues after them; an error drops
    // the rest of the line.
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, std::size_t(left));
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
}

// The path is the client's text: keep control characters and overlong paths out of the log.
std::string printable(const std::string& text)
{
    std::string result;
    // A blank counts as unprintable too, so a path cannot add fields to the line: "/a b" becomes
    // "/a?b".
    for (const char c : text.substr(0, kLongestLoggedPath))
        result += (c >= 0x21 && c <= 0x7e) ? c : '?';
    if (text.size() > kLongestLoggedPath)
        result += "...";
    return result;
}

} // namespace

void logRequest(const std::string& method, const std::string& path, int status)
{
    const QByteArray time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1();
    const std::string line = time.toStdString() + ' ' + printable(method) + ' ' + printable(path) + ' '
        + std::to_string(status) + '\n';
    writeLine(QByteArray::fromStdString(line));
}

void logProblem(const QString& text)
{
    writeLine(QStringLiteral("demo-service: %1\n").arg(text).toUtf8());
}
