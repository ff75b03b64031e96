/*
 * Turns each log call into one scrubbed UTF-8 message and passes it through a single spdlog logger
 * to the console, remote and file sinks. The constructor builds those sinks in that order and
 * keeps the list complete when a destination cannot be used: the remote sink then holds a null
 * pointer, and a null sink stands in for the file. Trouble inside the logger goes to SystemLog,
 * not back into the logger. The remote destination is owned beside the logger and only borrowed by
 * its sink, so teardown has to drop the logger first.
 */
#include "AppLogger.h"

#include "LogScrubber.h"
#include "platform/SystemLog.h"

#include <QDateTime>
#include <QDir>
#include <QJsonObject>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <string_view>

namespace {

spdlog::level::level_enum spdlogLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::Info:
        return spdlog::level::info;
    case LogLevel::Warning:
        return spdlog::level::warn;
    case LogLevel::Error:
        return spdlog::level::err;
    }
    // Reached only by a value outside the enumeration, which then counts as an error.
    return spdlog::level::err;
}

// The console, the file, the remote entries and levelName() all take their wording from here. Any
// spdlog level other than info and warn reads as ERROR.
std::string_view levelText(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARNING";
    default:
        return "ERROR";
    }
}

// "%N" in our patterns: the level name as we print it.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        const std::string_view name = levelText(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog copies a pattern formatter by cloning its custom flags, so each copy needs a flag
    // object of its own.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

std::unique_ptr<spdlog::formatter> formatter(const std::string& pattern)
{
    auto result = std::make_unique<spdlog::pattern_formatter>();
    // The flag has to be added before the pattern is set, since set_pattern() compiles the pattern
    // with the flags known at that moment.
    result->add_flag<LevelNameFlag>('N').set_pattern(pattern);
    return result;
}

// Source names may be null when a message carries no location; they become empty strings.
QString text(const char* utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// Hands each message to the remote destination as one entry; does nothing while that is off.
class RemoteSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit RemoteSink(RemoteLogDestination* destination) : m_destination(destination) { }

protected:
    // base_sink calls this with its mutex held, so entries from several threads are appended one
    // at a time.
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        if (!m_destination)
            return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
        const std::string_view level = levelText(msg.level);
        // Remote entries carry UTC time and a lower-case level, "warning" for example, while the
        // console and file patterns print local time and "WARNING".
        m_destination->append(QJsonObject{
            {QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs)},
            {QStringLiteral("level"), QString::fromLatin1(level.data(), qsizetype(level.size())).toLower()},
            {QStringLiteral("message"), QString::fromUtf8(msg.payload.data(), qsizetype(msg.payload.size()))},
            {QStringLiteral("file"), text(msg.source.filename)},
            {QStringLiteral("function"), text(msg.source.funcname)},
            {QStringLiteral("line"), msg.source.line},
        });
    }
    // The logger flushes after every message, so waiting for the remote side here would hold up
    // each log call. AppLogger::flush() asks the destination directly instead.
    void flush_() override { }

private:
    RemoteLogDestination* m_destination;
};

} // namespace

struct AppLogger::Private {
    QString logFilePath;
    std::unique_ptr<RemoteLogDestination> remote; // outlives the logger that writes to it
    std::shared_ptr<spdlog::logger> logger;
};

AppLogger& AppLogger::instance()
{
    static AppLogger logger(defaultOptions());
    return logger;
}

AppLogger::Options AppLogger::defaultOptions()
{
    Options options;
    options.stateFolder = defaultStateFolder();
    options.remote = RemoteLogSettings::fromBuildSettings();
    return options;
}

QString AppLogger::defaultStateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir(base).filePath(QStringLiteral("Orvelpath"));
}

QString AppLogger::levelName(LogLevel level)
{
    const std::string_view name = levelText(spdlogLevel(level));
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

AppLogger::AppLogger(Options options) : d(std::make_unique<Private>())
{
    // The problem is only remembered here; it cannot be logged until the logger exists, at the end
    // of this constructor.
    const std::optional<QString> remoteProblem = options.remote.problem();
    if (!remoteProblem)
        d->remote = std::make_unique<RemoteLogDestination>(options.remote, options.stateFolder, options.remoteTiming);

    auto console = std::make_shared<spdlog::sinks::stdout_sink_base<spdlog::details::console_mutex>>(
        options.console ? options.console : stderr);
    // Formatters are set on each sink, since a pattern set on the logger would replace them all.
    console->set_formatter(formatter("%H:%M:%S ****** %N >> %v ******"));

    auto remote = std::make_shared<RemoteSink>(d->remote.get());

    d->logFilePath = QDir(options.stateFolder).filePath(logFileName());
    spdlog::sink_ptr file;
    try {
        QDir().mkpath(options.stateFolder);
        file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            d->logFilePath.toStdString(), std::max<std::size_t>(options.maxFileSize, 1), options.maxRotatedFiles);
    } catch (const spdlog::spdlog_ex& e) {
        SystemLog::log(
            QStringLiteral("Logger: cannot open the log file %1: %2").arg(d->logFilePath, QString::fromUtf8(e.what())));
        // Keeps the sink list the same length, so the code below needs no special case for a
        // missing file.
        file = std::make_shared<spdlog::sinks::null_sink_mt>();
    }
    file->set_formatter(formatter("[%Y-%m-%d %H:%M:%S.%e] [%N] [%s:%#] [%!] %v"));

    d->logger = std::make_shared<spdlog::logger>("Orvelpath", spdlog::sinks_init_list{console, remote, file});
    d->logger->set_level(spdlog::level::trace);
    // Flushing at the lowest level means after every message, so a line does not wait in a buffer
    // if the process ends abruptly.
    d->logger->flush_on(spdlog::level::trace);
    // A destination that cannot write would fail on every call: say each new failure once.
    d->logger->set_error_handler(
        [lastError = std::make_shared<std::pair<std::mutex, std::string>>()](const std::string& message) {
            {
                std::lock_guard lock(lastError->first);
                // Stores the new message and compares it with the previous one: failures A, A, B,
                // A are reported as A, B, A. The lock ends before SystemLog is called.
                if (std::exchange(lastError->second, message) == message)
                    return;
            }
            SystemLog::log(QStringLiteral("Logger: ") + QString::fromStdString(message));
        });

    // Called on this object and not through APPLOG_WARNING, which would enter instance() again
    // while its static logger is still being built.
    if (remoteProblem)
        warning(
            QStringLiteral("Remote log collection is off: %1").arg(*remoteProblem), __FILE__, Q_FUNC_INFO, __LINE__);
}

AppLogger::~AppLogger()
{
    // Destroys the remote sink along with the logger, so nothing points at the destination when
    // that goes next.
    d->logger.reset();
    d->remote.reset();
}

void AppLogger::log(LogLevel level, const QString& message, const char* file, const char* function, int line)
{
    // spdlog receives a view of these bytes, so they must live until the call returns. Passing a
    // view and no format arguments also keeps braces in a message from being read as placeholders.
    const QByteArray bytes = LogScrubber::scrub(message).toUtf8();
    d->logger->log(spdlog::source_loc{file, line, function}, spdlogLevel(level),
        spdlog::string_view_t(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

bool AppLogger::flush()
{
    // This does not reach the remote side, whose sink ignores flushes; the destination is flushed
    // on its own below.
    d->logger->flush();
    return d->remote ? d->remote->flush() : true;
}

QString AppLogger::logFilePath() const
{
    return d->logFilePath;
}
