/*
 * Queues log entries, saves them to disk and uploads them in sealed batches from one worker
 * thread. append() adds to the queue and wakes the worker; run() saves what changed, and sendAll()
 * moves entries into a batch with its own file and posts it, until the queue is empty or a send
 * fails. One mutex guards the queue, the batch, the counters and the flush tickets, and is let go
 * during file and network work. A batch is given up only once it is delivered or refused, so after
 * a failure or restart it goes out again under the same id.
 */
#include "RemoteLogDestination.h"

#include "LogBatchSeal.h"
#include "LogUploader.h"
#include "platform/BuildSettings.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// UTC with milliseconds, the format countersFromJson() reads back; an invalid time gives an empty
// string.
QString iso(const QDateTime& time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QJsonObject countersToJson(const RemoteLogDestination::Counters& c)
{
    QJsonObject json{{QStringLiteral("queued"), c.queued}, {QStringLiteral("sent"), c.sent},
        {QStringLiteral("dropped"), c.dropped}, {QStringLiteral("rejected"), c.rejected},
        {QStringLiteral("batchesSent"), c.batchesSent}, {QStringLiteral("failedAttempts"), c.failedAttempts}};
    if (c.lastSuccess.isValid())
        json.insert(QStringLiteral("lastSuccess"), iso(c.lastSuccess));
    if (c.lastFailure.isValid())
        json.insert(QStringLiteral("lastFailure"), iso(c.lastFailure));
    if (!c.lastError.isEmpty())
        json.insert(QStringLiteral("lastError"), c.lastError);
    return json;
}

RemoteLogDestination::Counters countersFromJson(const QJsonObject& json)
{
    // A missing, non-numeric or negative value becomes 0, so a damaged file cannot start a counter
    // below zero.
    const auto count = [&json](const QString& key) { return std::max<qint64>(0, json.value(key).toInteger()); };
    RemoteLogDestination::Counters c;
    c.queued = count(QStringLiteral("queued"));
    c.sent = count(QStringLiteral("sent"));
    c.dropped = count(QStringLiteral("dropped"));
    c.rejected = count(QStringLiteral("rejected"));
    c.batchesSent = count(QStringLiteral("batchesSent"));
    c.failedAttempts = count(QStringLiteral("failedAttempts"));
    // An absent time parses to an invalid QDateTime, which countersToJson() leaves out again.
    c.lastSuccess = QDateTime::fromString(json.value(QStringLiteral("lastSuccess")).toString(), Qt::ISODateWithMs);
    c.lastFailure = QDateTime::fromString(json.value(QStringLiteral("lastFailure")).toString(), Qt::ISODateWithMs);
    c.lastError = json.value(QStringLiteral("lastError")).toString();
    return c;
}

// Entries of a stored list that can be sent: objects with an id.
std::deque<QJsonObject> entriesFrom(const QJsonValue& list)
{
    std::deque<QJsonObject> entries;
    for (const QJsonValue& value : list.toArray()) {
        // A value that is not an object turns into an empty object here, so the id test drops it
        // too.
        const QJsonObject entry = value.toObject();
        if (!entry.value(QStringLiteral("id")).toString().isEmpty())
            entries.push_back(entry);
    }
    return entries;
}

QJsonArray arrayOf(const std::deque<QJsonObject>& entries)
{
    QJsonArray array;
    for (const QJsonObject& entry : entries)
        array.append(entry);
    return array;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

RemoteLogSettings RemoteLogSettings::fromBuildSettings()
{
    return fromMap(BuildSettings::all());
}

RemoteLogSettings RemoteLogSettings::fromMap(const QVariantMap& settings)
{
    // A value that is not a string reads as empty, and so does one made of blanks; problem() then
    // reports both as missing.
    const auto value = [&settings](const QString& key) {
        const QVariant entry = settings.value(key);
        return entry.typeId() == QMetaType::QString ? entry.toString().trimmed() : QString();
    };
    // The values fill the struct by position, so their order must follow its declaration.
    return {value(LogCollectorKeys::AppId), value(LogCollectorKeys::AppSecret), value(LogCollectorKeys::EncryptionKey),
        value(LogCollectorKeys::EntriesAddress), value(LogCollectorKeys::QueueFile), value(LogCollectorKeys::BatchFile),
        value(LogCollectorKeys::AnalyticsFile)};
}

// Gives the first problem found, or nullopt when the settings can be used.
std::optional<QString> RemoteLogSettings::problem() const
{
    // Pairs each key with its value so the message can name the setting; the order here decides
    // which of several gaps is reported.
    const std::pair<const QString*, const QString*> required[] = {
        {&LogCollectorKeys::AppId, &appId},
        {&LogCollectorKeys::AppSecret, &appSecret},
        {&LogCollectorKeys::EncryptionKey, &encryptionKey},
        {&LogCollectorKeys::EntriesAddress, &entriesAddress},
        {&LogCollectorKeys::QueueFile, &queueFileName},
        {&LogCollectorKeys::BatchFile, &batchFileName},
        {&LogCollectorKeys::AnalyticsFile, &analyticsFileName},
    };
    for (const auto& [key, value] : required) {
        if (value->isEmpty())
            return QStringLiteral("the build setting %1 is missing or empty").arg(*key);
    }
    // The basic credentials travel in every request: never in the clear off this machine.
    const QUrl url(entriesAddress, QUrl::StrictMode);
    const bool https = url.scheme() == QLatin1String("https");
    const bool localHttp = url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
    if (!url.isValid() || url.host().isEmpty() || !(https || localHttp))
        return QStringLiteral("the build setting %1 is not an https address").arg(LogCollectorKeys::EntriesAddress);
    return std::nullopt;
}

struct RemoteLogDestination::State {
    // Delivered and Rejected both finish a batch; Failed keeps it for another attempt.
    enum class Outcome { Delivered, Rejected, Failed };

    struct Batch {
        QString id;
        std::deque<QJsonObject> entries;
    };

    RemoteLogSettings settings;
    QString folder;
    RemoteLogTiming timing;
    LogUploader uploader;

    mutable std::mutex mutex;
    std::condition_variable wake; // the worker waits on it
    std::condition_variable flushed; // flush() waits on it
    std::deque<QJsonObject> queue;
    // At most one batch at a time. Its entries have left the queue, so trimQueue() neither counts
    // nor drops them.
    std::optional<Batch> inFlight;
    Counters counters;
    // Set under the lock with each change that the files must reflect, and cleared by persist()
    // when it takes its copies.
    bool queueDirty = false;
    bool countersDirty = false;
    bool failing = false; // the last send failed; said once in the system log
    mutable bool writeFailing = false; // the last file write failed; the same
    // Sets the length of the retry delay; back to 0 once the collector accepts or refuses a batch.
    int failuresInRow = 0;
    // The earliest time for a send the worker starts by itself; a flush does not wait for it.
    Clock::time_point nextAttempt;
    // Flush tickets: flush() raises flushWanted, and the worker sets flushDone to the number it
    // saw before sending. If it began at 3 and a fourth request comes in meanwhile, that caller
    // waits for the next round.
    quint64 flushWanted = 0;
    quint64 flushDone = 0;
    bool flushResult = false;
    // Atomic because the uploader is given it and works without the lock.
    std::atomic<bool> stop{false};
    std::thread worker;

    QString path(const QString& name) const { return QDir(folder).filePath(name); }

    std::optional<QJsonObject> read(const QString& name) const;
    void write(const QString& name, const QJsonObject& object) const;
    void load();
    void trimQueue();
    void persist(std::unique_lock<std::mutex>& lock);
    bool sendAll(std::unique_lock<std::mutex>& lock);
    Outcome upload(const Batch& batch, const QJsonObject& analytics, QString& error);
    static Outcome outcomeOf(const LogUploader::Answer& answer);
    void run();
};

std::optional<QJsonObject> RemoteLogDestination::State::read(const QString& name) const
{
    QFile file(path(name));
    if (!file.exists())
        return std::nullopt;
    QJsonParseError error{};
    // A file that cannot be opened leaves an empty document, which is not an object, so it is set
    // aside like one that does not parse.
    const QJsonDocument document
        = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    file.close();
    if (error.error == QJsonParseError::NoError && document.isObject())
        return document.object();
    // Keep what was there for a look, and start afresh.
    const QString aside = path(name + QStringLiteral(".damaged"));
    // QFile::rename does not overwrite, so an earlier copy has to go first; the latest damaged
    // file is the one kept.
    QFile::remove(aside);
    QFile::rename(path(name), aside);
    SystemLog::log(QStringLiteral("Remote log: %1 is damaged; set aside as %2").arg(name, aside));
    return std::nullopt;
}

void RemoteLogDestination::State::write(const QString& name, const QJsonObject& object) const
{
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a crash or
    // failed write leaves the previous contents whole.
    QSaveFile file(path(name));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const bool written
        = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() && file.commit();
    // Said once until a write works again, not on every entry.
    if (!written && !writeFailing)
        SystemLog::log(QStringLiteral("Remote log: cannot write %1: %2").arg(path(name), file.errorString()));
    writeFailing = !written;
}

// Runs before the worker thread exists and so takes no lock. The counters are read first because
// trimQueue() at the end may add to the dropped count.
void RemoteLogDestination::State::load()
{
    if (!QDir().mkpath(folder))
        SystemLog::log(QStringLiteral("Remote log: cannot make the folder %1").arg(folder));
    if (const std::optional<QJsonObject> analytics = read(settings.analyticsFileName))
        counters = countersFromJson(*analytics);
    if (const std::optional<QJsonObject> batch = read(settings.batchFileName)) {
        Batch stored{
            batch->value(QStringLiteral("batch")).toString(), entriesFrom(batch->value(QStringLiteral("entries")))};
        // A stored batch with no id or no usable entry is passed over, and sending starts from the
        // queue.
        if (!stored.id.isEmpty() && !stored.entries.empty())
            inFlight = std::move(stored);
    }
    if (const std::optional<QJsonObject> stored = read(settings.queueFileName))
        queue = entriesFrom(stored->value(QStringLiteral("entries")));
    trimQueue();
}

// Drops the oldest entries first: with a limit of 3 and 5 entries queued, the first two go and
// dropped rises by 2. The limit is at least 1, so the newest entry survives even a setting of 0.
void RemoteLogDestination::State::trimQueue()
{
    const auto limit = static_cast<size_t>(std::max(1, timing.queueLimit));
    while (queue.size() > limit) {
        queue.pop_front();
        ++counters.dropped;
        queueDirty = countersDirty = true;
    }
}

// Writes what changed; the lock is let go during the writes.
void RemoteLogDestination::State::persist(std::unique_lock<std::mutex>& lock)
{
    std::optional<QJsonObject> queueFile;
    std::optional<QJsonObject> analyticsFile;
    if (queueDirty)
        queueFile = QJsonObject{{QStringLiteral("entries"), arrayOf(queue)}};
    if (countersDirty)
        analyticsFile = countersToJson(counters);
    // Cleared before the lock is let go: an append() during the writes sets the flags again, and
    // run() then saves once more.
    queueDirty = countersDirty = false;
    if (!queueFile && !analyticsFile)
        return;
    lock.unlock();
    if (queueFile)
        write(settings.queueFileName, *queueFile);
    if (analyticsFile)
        write(settings.analyticsFileName, *analyticsFile);
    lock.lock();
}

// Runs without the lock, so it works on copies of the batch and counters, plus settings that stay
// fixed once the worker has started.
RemoteLogDestination::State::Outcome RemoteLogDestination::State::upload(
    const Batch& batch, const QJsonObject& analytics, QString& error)
{
    const QJsonObject body{
        {QStringLiteral("batch"), batch.id},
        {QStringLiteral("app"), settings.appId},
        {QStringLiteral("client"),
            QJsonObject{{QStringLiteral("name"), QStringLiteral("Orvelpath")},
                {QStringLiteral("version"), QStringLiteral(ORVELPATH_VERSION)}}},
        {QStringLiteral("sentAt"), iso(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("analytics"), analytics},
        {QStringLiteral("entries"), arrayOf(batch.entries)},
    };
    const std::optional<QByteArray> sealed
        = LogBatchSeal::seal(settings.encryptionKey.toUtf8(), QJsonDocument(body).toJson(QJsonDocument::Compact));
    // A batch that cannot be sealed counts as a failed send, so it stays in place and is tried
    // again later.
    if (!sealed) {
        error = QStringLiteral("cannot seal the batch");
        return Outcome::Failed;
    }
    // The stop flag goes along so that a shutdown can cut the request short.
    const LogUploader::Answer answer
        = uploader.post(settings.entriesAddress, settings.appId, settings.appSecret, *sealed, stop);
    // Status 0 means there was no HTTP answer, and the uploader's own text is used. The text is
    // filled in for a success as well, but sendAll() ignores it then.
    error = answer.status == 0 ? answer.error : QStringLiteral("the collector answered %1").arg(answer.status);
    return outcomeOf(answer);
}

// Sorts by status alone. Whatever is neither a success nor a listed refusal is worth a retry, such
// as 0 for no answer, 401 or 503.
RemoteLogDestination::State::Outcome RemoteLogDestination::State::outcomeOf(const LogUploader::Answer& answer)
{
    if (answer.status >= 200 && answer.status < 300)
        return Outcome::Delivered;
    // The batch itself is unacceptable; sending it again cannot help.
    if (answer.status == 400 || answer.status == 413 || answer.status == 415 || answer.status == 422)
        return Outcome::Rejected;
    return Outcome::Failed;
}

// Sends batch after batch until the queue is empty; false when a send failed or the destination
// is stopping. Called and returns with the lock held.
bool RemoteLogDestination::State::sendAll(std::unique_lock<std::mutex>& lock)
{
    while (!stop) {
        // A batch left from a failed send or an earlier run goes first, under its old id, before
        // new entries are taken.
        if (!inFlight) {
            if (queue.empty())
                return true;
            Batch batch{newId(), {}};
            // With a limit of 50 and 120 entries queued, the batches hold 50, 50 and 20. The lower
            // bound of 1 keeps a limit of 0 from making empty batches without end.
            const auto count = std::min(queue.size(), static_cast<size_t>(std::max(1, timing.batchLimit)));
            batch.entries.assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
            inFlight = batch;
            queueDirty = true;
            // The batch file before the queue file: a crash between the two leaves entries in both
            // (sent twice under the same ids) rather than in neither.
            const QJsonObject batchFile{
                {QStringLiteral("batch"), batch.id}, {QStringLiteral("entries"), arrayOf(batch.entries)}};
            lock.unlock();
            write(settings.batchFileName, batchFile);
            lock.lock();
            persist(lock);
        }

        // Both copies are taken under the lock for use during the upload. The counters are those
        // before this batch, so it is not yet among the sent entries it reports.
        const Batch batch = *inFlight;
        const QJsonObject analytics = countersToJson(counters);
        lock.unlock();
        QString error;
        const Outcome outcome = upload(batch, analytics, error);
        lock.lock();
        // Not counted as a failed attempt. A delivery that completes during the shutdown is still
        // recorded below.
        if (stop && outcome == Outcome::Failed)
            return false; // cut short by the shutdown; the batch is sent on the next start

        const auto size = static_cast<qint64>(batch.entries.size());
        if (outcome == Outcome::Failed) {
            ++counters.failedAttempts;
            counters.lastFailure = QDateTime::currentDateTimeUtc();
            counters.lastError = error;
            countersDirty = true;
            ++failuresInRow;
            // The delay doubles with each failure in a row: a retry delay of 5 s and a maximum of
            // 60 s give 5, 10, 20, 40 and then 60 s. Capping the shift at 20 keeps the factor from
            // overflowing. The upper bound is raised to at least 1 s because std::clamp needs its
            // low bound not to exceed the high one.
            const auto backoff = timing.retryDelay * (1LL << std::min(failuresInRow - 1, 20));
            nextAttempt = Clock::now()
                + std::clamp<std::chrono::milliseconds>(backoff, std::chrono::seconds(1),
                    std::max<std::chrono::milliseconds>(timing.maxRetryDelay, std::chrono::seconds(1)));
            // Only the first failure of a series is logged; the flag falls back when a batch is
            // delivered or refused.
            const bool report = !failing;
            failing = true;
            persist(lock);
            if (report)
                SystemLog::log(QStringLiteral("Remote log: cannot deliver entries (%1); they stay queued").arg(error));
            return false;
        }
        if (outcome == Outcome::Delivered) {
            counters.sent += size;
            ++counters.batchesSent;
            counters.lastSuccess = QDateTime::currentDateTimeUtc();
        } else {
            // Refused entries are given up for good, so one bad batch does not block those behind
            // it.
            counters.rejected += size;
            counters.lastFailure = QDateTime::currentDateTimeUtc();
            counters.lastError = error;
            SystemLog::log(
                QStringLiteral("Remote log: the collector refused a batch of %1 entries (%2)").arg(size).arg(error));
        }
        inFlight.reset();
        countersDirty = true;
        failing = false;
        // A refusal resets the delay too, since it shows that the collector can be reached.
        failuresInRow = 0;
        // Holds for the next round started by run(); while entries remain, this loop goes on
        // without a pause.
        nextAttempt = Clock::now() + timing.sendInterval;
        lock.unlock();
        // Until this file is gone, a restart would load the batch and send it again under the same
        // id. The lock can be let go because only the worker touches the file.
        QFile::remove(path(settings.batchFileName));
        lock.lock();
        persist(lock);
    }
    return false;
}

// The worker's loop. It holds the lock except inside persist(), sendAll() and the waits, and looks
// at the whole state afresh after each of them.
void RemoteLogDestination::State::run()
{
    std::unique_lock lock(mutex);
    while (!stop) {
        // Saving comes before sending, so new entries reach the disk even while the next send is
        // still some time off.
        if (queueDirty || countersDirty) {
            persist(lock);
            continue;
        }
        const bool flushing = flushDone < flushWanted;
        const bool hasWork = inFlight || !queue.empty();
        // A flush sends at once, even during a retry delay. With nothing queued, sendAll() returns
        // true immediately and the flush is still answered.
        if (flushing || (hasWork && Clock::now() >= nextAttempt)) {
            // Read before sendAll() lets go of the lock, so requests made during the round are not
            // answered by it.
            const quint64 ticket = flushWanted;
            const bool delivered = sendAll(lock);
            if (flushing) {
                flushDone = ticket;
                flushResult = delivered && !inFlight && queue.empty();
                flushed.notify_all();
            }
            continue;
        }
        // With work pending the worker sleeps until the next attempt is due, otherwise until
        // notified. A wake-up without cause is harmless, as the loop checks everything again.
        if (hasWork)
            wake.wait_until(lock, nextAttempt);
        else
            wake.wait(lock);
    }
    // Saves what is left for the next start, then answers each waiting flush() with false so that
    // no caller stays blocked.
    persist(lock);
    flushDone = flushWanted;
    flushResult = false;
    flushed.notify_all();
}

RemoteLogDestination::RemoteLogDestination(RemoteLogSettings settings, QString folder, RemoteLogTiming timing)
    : d(std::make_unique<State>())
{
    d->settings = std::move(settings);
    d->folder = std::move(folder);
    d->timing = timing;
    d->load();
    d->nextAttempt = Clock::now() + timing.sendInterval;
    // Started last, when the loaded state is complete. The thread keeps a plain pointer to the
    // state, which stays valid because the destructor joins before releasing it.
    d->worker = std::thread([state = d.get()] { state->run(); });
}

RemoteLogDestination::~RemoteLogDestination()
{
    {
        // The flag is set under the lock although it is atomic: otherwise the worker could test
        // it, miss the notification and then go to sleep.
        std::lock_guard lock(d->mutex);
        d->stop = true;
    }
    d->wake.notify_all();
    // Waits for a running upload to end and for the final save.
    d->worker.join();
}

void RemoteLogDestination::append(QJsonObject entry)
{
    // Replaces an "id" the entry may already carry. The id stays with the entry through the files
    // and retries, so an entry sent twice can be recognised.
    entry.insert(QStringLiteral("id"), newId());
    {
        std::lock_guard lock(d->mutex);
        d->queue.push_back(std::move(entry));
        ++d->counters.queued;
        d->queueDirty = d->countersDirty = true;
        d->trimQueue();
    }
    // Notified after the lock is released, so the woken worker does not run straight into it.
    d->wake.notify_one();
}

// Blocks until the worker has finished a round that began after this call, so it must not be
// called from the worker thread. True means nothing was left to send; a refused batch counts as
// dealt with.
bool RemoteLogDestination::flush()
{
    std::unique_lock lock(d->mutex);
    if (d->stop)
        return false;
    const quint64 ticket = ++d->flushWanted;
    d->wake.notify_one();
    // Compared with ">=" because one round can answer several callers: with tickets 4 and 5
    // waiting, a round that read 5 releases both.
    d->flushed.wait(lock, [this, ticket] { return d->flushDone >= ticket; });
    return d->flushResult;
}

RemoteLogDestination::Counters RemoteLogDestination::counters() const
{
    // The copy is made under the lock, so the numbers belong to one moment.
    std::lock_guard lock(d->mutex);
    return d->counters;
}
