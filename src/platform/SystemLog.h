#pragma once

#include <QString>

#include <functional>

// The system log: a time-stamped line on standard error and in syslog. Script results and file
// writers report here rather than through the application logger.
class SystemLog
{
public:
    static void log(const QString& message);

    // Tests watch what reaches the system log; the tap sees every line in addition to the
    // normal destinations. Returns the previous tap.
    using Tap = std::function<void(const QString&)>;
    static Tap setTap(Tap tap);
};

// Short diagnostic lines on standard output.
class StandardOutput
{
public:
    static void printLine(const QString& line);

    using Tap = std::function<void(const QString&)>;
    static Tap setTap(Tap tap);
};
