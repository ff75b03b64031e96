/*
 * Keeps settings as variants in memory and mirrors the user's part in a JSON file. Construction
 * loads the file; typed getters look a value up under the mutex and convert their own copy outside
 * it. Changes pass through setObject() or removeObjectForKey(), which mark the user domain dirty
 * and write it at once. A failed write leaves it dirty, so the next change or synchronize() tries
 * again. Functions ending in Locked expect the caller to hold m_mutex, which is not recursive.
 */
#include "UserDefaults.h"

#include "SystemLog.h"
#include "VariantTypes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace {

const QString kFileName = QStringLiteral("settings.json");

std::unique_ptr<UserDefaults>& standardInstance()
{
    static std::unique_ptr<UserDefaults> instance;
    return instance;
}

QMutex& standardMutex()
{
    static QMutex mutex;
    return mutex;
}

bool isNumber(const QVariant& value)
{
    const int type = value.typeId();
    return isWholeNumberType(type) || type == QMetaType::Double || type == QMetaType::Float;
}

// JSON of a settings value, or an undefined value when the value has no JSON form.
QJsonValue toJson(const QVariant& value)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return QJsonValue(value.toBool());
    if (type == QMetaType::ULongLong || type == QMetaType::ULong) {
        const qulonglong number = value.toULongLong();
        // JSON integers are held here as qint64, so anything above 9223372036854775807 goes in as
        // a double and may lose its lowest digits. Smaller unsigned numbers stay exact.
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return QJsonValue(double(number));
        return QJsonValue(qint64(number));
    }
    if (isWholeNumberType(type))
        return QJsonValue(value.toLongLong());
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double number = value.toDouble();
        // JSON has no form for NaN or infinity, so such a number makes the value unstorable.
        return std::isfinite(number) ? QJsonValue(number) : QJsonValue(QJsonValue::Undefined);
    }
    if (type == QMetaType::QString)
        return QJsonValue(value.toString());
    if (type == QMetaType::QStringList)
        return QJsonValue(QJsonArray::fromStringList(value.toStringList()));
    if (type == QMetaType::QVariantList) {
        QJsonArray array;
        for (const QVariant& element : value.toList()) {
            const QJsonValue json = toJson(element);
            // One element without a JSON form refuses the whole list, at any depth, so a list is
            // never stored with gaps. Dictionaries below follow the same rule.
            if (json.isUndefined())
                return QJsonValue(QJsonValue::Undefined);
            array.append(json);
        }
        return array;
    }
    if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash) {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const QJsonValue json = toJson(it.value());
            if (json.isUndefined())
                return QJsonValue(QJsonValue::Undefined);
            object.insert(it.key(), json);
        }
        return object;
    }
    return QJsonValue(QJsonValue::Undefined);
}

// Settings value of a JSON value: integers stay qint64, other numbers double.
QVariant fromJson(const QJsonValue& json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return json.toBool();
    case QJsonValue::Double: {
        const QVariant variant = json.toVariant();
        if (variant.typeId() == QMetaType::LongLong)
            return variant;
        return json.toDouble();
    }
    case QJsonValue::String:
        return json.toString();
    case QJsonValue::Array: {
        QVariantList list;
        const QJsonArray array = json.toArray();
        list.reserve(array.size());
        for (const QJsonValue& element : array)
            list.append(fromJson(element));
        return list;
    }
    case QJsonValue::Object: {
        QVariantMap map;
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    default:
        return {};
    }
}

// The leading integer of a text, as NSString's integerValue reads it: optional white space, an
// optional sign, then digits; 0 when there are none.
qint64 leadingInteger(const QString& text)
{
    // Reading stops at the first character that is not a digit: "  -42abc" gives -42, and "abc"
    // gives 0.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    qint64 result = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        const int digit = text.at(i).unicode() - u'0';
        // Checked before multiplying, because signed overflow is undefined. For
        // "9223372036854775808" the first 18 digits give 922337203685477580, and with the last
        // digit 8 the limit is 922337203685477579, so the result saturates; with a last digit of 7
        // it still fits.
        if (result > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        result = result * 10 + digit;
    }
    return negative ? -result : result;
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    // This lock covers only creating and replacing the instance; work on the returned object is
    // guarded by its own m_mutex.
    QMutexLocker lock(&standardMutex());
    auto& instance = standardInstance();
    if (!instance)
        instance = std::make_unique<UserDefaults>(defaultFolder());
    return *instance;
}

void UserDefaults::resetStandard(const QString& folder)
{
    QMutexLocker lock(&standardMutex());
    // The old instance is destroyed here, so references obtained earlier from standard() must not
    // be used afterwards. Registered defaults go with it and have to be registered again.
    standardInstance() = std::make_unique<UserDefaults>(folder);
}

QString UserDefaults::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path is ignored like an unset one; otherwise the settings would move with the
    // working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Orvelpath");
}

UserDefaults::UserDefaults(const QString& folder) : m_folder(folder)
{
    load();
}

QString UserDefaults::filePath() const
{
    return m_folder + u'/' + kFileName;
}

void UserDefaults::load()
{
    // Runs from the constructor, before another thread can hold the object, and so takes no lock.
    // A missing file just means an empty user domain. Loading leaves m_dirty false, so nothing is
    // written back until a setting changes.
    QFile file(filePath());
    if (!file.exists())
        return;

    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
    } else {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        file.close();
        if (error.error != QJsonParseError::NoError)
            problem = QStringLiteral("is not valid JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset);
        else if (!document.isObject())
            problem = QStringLiteral("does not hold a JSON object");
        else
            m_user = fromJson(document.object()).toMap();
    }
    if (problem.isEmpty())
        return;

    // Keep the damaged file for the user to look at, and start from an empty user domain.
    QString aside = filePath() + QStringLiteral(".corrupt");
    // QFile::rename() does not overwrite an existing file, so when an earlier damaged copy holds
    // the plain name, a time stamp with milliseconds makes a new one.
    if (QFileInfo::exists(aside))
        aside = filePath() + u'.' + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                + QStringLiteral(".corrupt");
    if (QFile::rename(filePath(), aside)) {
        SystemLog::log(QStringLiteral("Settings file %1 %2; moved aside to %3, starting with empty settings")
                           .arg(filePath(), problem, aside));
    } else {
        // From here on setters still change the values in memory, but writeLocked() refuses, and
        // synchronize() returns false once there are changes.
        m_readOnly = true;
        SystemLog::log(QStringLiteral("Settings file %1 %2 and could not be moved aside; settings changes are kept "
                                      "in memory only for this run")
                           .arg(filePath(), problem));
    }
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::lookupLocked(const QString& key) const
{
    // Presence decides, not content: a user value of false or 0 still hides a registered true.
    auto user = m_user.constFind(key);
    if (user != m_user.cend())
        return user.value();
    return m_registered.value(key);
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return lookupLocked(key);
}

bool UserDefaults::hasUserValue(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_user.contains(key);
}

bool UserDefaults::boolForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // A fraction counts as true as well: 0.3 is not 0.0, though integerForKey() gives 0 for it.
    if (isNumber(value))
        return value.toDouble() != 0.0;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(QStringLiteral("yes"), Qt::CaseInsensitive) == 0
            || text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
            return true;
        // Other texts count by their leading number: "12abc" is true, while "0", "no" and an empty
        // text are false.
        return leadingInteger(text) != 0;
    }
    return false;
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return 0;
        // The bound is 2^63, one more than the largest qint64, which a double cannot hold exactly.
        // Converting a double outside the range is undefined, so both ends are clamped first;
        // inside it the fraction is cut off, -2.7 giving -2.
        if (number >= 9.2233720368547758e18)
            return std::numeric_limits<qint64>::max();
        if (number <= -9.2233720368547758e18)
            return std::numeric_limits<qint64>::min();
        return qint64(number);
    }
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
        const qulonglong number = value.toULongLong();
        return number > qulonglong(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                       : qint64(number);
    }
    if (isNumber(value))
        return value.toLongLong();
    if (value.typeId() == QMetaType::QString)
        return leadingInteger(value.toString());
    return 0;
}

std::optional<QString> UserDefaults::stringForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    // Numbers are given as text, but a bool yields nullopt, not "true".
    if (value.typeId() != QMetaType::Bool && isNumber(value))
        return value.toString();
    return std::nullopt;
}

std::optional<QVariantList> UserDefaults::arrayForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return value.toList();
    return std::nullopt;
}

std::optional<QStringList> UserDefaults::stringArrayForKey(const QString& key) const
{
    const std::optional<QVariantList> list = arrayForKey(key);
    if (!list)
        return std::nullopt;
    QStringList strings;
    strings.reserve(list->size());
    for (const QVariant& element : *list) {
        // One element of another type rejects the whole list, even a number that could be turned
        // into text.
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

std::optional<QVariantMap> UserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash)
        return value.toMap();
    return std::nullopt;
}

void UserDefaults::setObject(const QVariant& value, const QString& key)
{
    // Handled before m_mutex is taken, because removeObjectForKey() locks it itself.
    if (!value.isValid() || value.isNull()) {
        removeObjectForKey(key);
        return;
    }
    // The conversion needs no shared state and so runs before the lock. A refused value leaves
    // whatever was stored under the key in place.
    const QJsonValue json = toJson(value);
    if (json.isUndefined()) {
        SystemLog::log(QStringLiteral("Settings: a value of type %1 cannot be stored under \"%2\"")
                           .arg(QString::fromLatin1(value.metaType().name()), key));
        return;
    }
    QMutexLocker lock(&m_mutex);
    // Store what a reload would give back, so reads before and after a restart agree.
    m_user.insert(key, fromJson(json));
    m_dirty = true;
    writeLocked();
}

void UserDefaults::setBool(bool value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setInteger(qint64 value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setString(const QString& value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    // Removing a key the user domain does not hold changes nothing, so the file is not rewritten.
    if (m_user.remove(key) == 0)
        return;
    m_dirty = true;
    writeLocked();
}

bool UserDefaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    return writeLocked();
}

bool UserDefaults::writeLocked()
{
    // Clean state comes first, so synchronize() succeeds even in read-only mode as long as nothing
    // has changed.
    if (!m_dirty)
        return true;
    if (m_readOnly)
        return false;

    if (!QDir().mkpath(m_folder)) {
        SystemLog::log(QStringLiteral("Settings: cannot create the folder %1").arg(m_folder));
        return false;
    }
    // Applied on each write, so a folder that already existed is narrowed to its owner too.
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) {
        SystemLog::log(QStringLiteral("Settings: cannot write %1 (%2)").arg(filePath(), file.errorString()));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = QJsonDocument(toJson(m_user).toObject()).toJson(QJsonDocument::Indented);
    // The bytes go to a temporary file, and only commit() puts it in place of the old one. Leaving
    // on an earlier failure discards the temporary file and keeps the old settings, with m_dirty
    // still set for another try.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        SystemLog::log(QStringLiteral("Settings: cannot write %1 (%2)").arg(filePath(), file.errorString()));
        return false;
    }
    m_dirty = false;
    return true;
}
