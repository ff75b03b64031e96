/*
 * Turns service records into JSON and back through one list of fields per record. Decoding parses
 * the bytes, rewrites numbers that a double could spoil, parses again if it had to, then walks the
 * record's fields() with a FieldReader; encoding walks the same fields() with a FieldWriter.
 * readValue() and toValue() are overloaded by field type and lead back into readRecord() and
 * writeRecord() for nested records. The first failure is kept and returned with the path of the
 * bad value, and a partly read record is not handed out.
 */
#include "Models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include <concepts>
#include <type_traits>

ModelError::ModelError(Kind kind, QString key, QString detail)
    : m_kind(kind), m_key(std::move(key)), m_detail(std::move(detail))
{
}

QString ModelError::description() const
{
    switch (m_kind) {
    case Kind::MalformedJson:
        return QStringLiteral("malformed JSON: %1").arg(m_detail);
    case Kind::NotAnObject:
        return QStringLiteral("the JSON document is not an object");
    case Kind::MissingKey:
        return QStringLiteral("key \"%1\" is missing").arg(m_key);
    case Kind::NullValue:
        return QStringLiteral("key \"%1\" is null").arg(m_key);
    case Kind::WrongType:
        return QStringLiteral("key \"%1\" has the wrong type: %2").arg(m_key, m_detail);
    }
    return {};
}

namespace {

using Failure = std::optional<ModelError>;

// Ignores const because fields() gets a plain record when reading and a const one when writing: R
// is then Contact or const Contact, and both must select the same field list.
template <typename R, typename T>
concept Is = std::same_as<std::remove_const_t<R>, T>;

template <typename T>
concept Record = Is<T, Profile> || Is<T, Contact> || Is<T, Connection> || Is<T, User> || Is<T, Auth> || Is<T,
    Domain> || Is<T, Rescue>;

// Declared early because the recursion is mutual: readValue() and toValue() call these for a
// nested record, and these reach them again through fields().
template <Record R> Failure readRecord(const QJsonObject& object, const QString& path, R& record);
template <Record R> QJsonObject writeRecord(const R& record);

// The top-level object has an empty path, so its members get no leading dot: "user" first, then
// "user.profile".
QString memberPath(const QString& path, QLatin1String key)
{
    return path.isEmpty() ? QString(key) : path + u'.' + key;
}

// Indexes count from zero: "user.connections" and 2 give "user.connections[2]".
QString elementPath(const QString& path, qsizetype index)
{
    return path + u'[' + QString::number(index) + u']';
}

ModelError wrongType(const QString& path, const QString& expected)
{
    return ModelError(ModelError::Kind::WrongType, path, expected);
}

Failure readValue(const QJsonValue& value, const QString& path, QString& out)
{
    if (!value.isString())
        return wrongType(path, QStringLiteral("expected a string"));
    out = value.toString();
    return std::nullopt;
}

Failure readValue(const QJsonValue& value, const QString& path, bool& out)
{
    if (!value.isBool())
        return wrongType(path, QStringLiteral("expected true or false"));
    out = value.toBool();
    return std::nullopt;
}

Failure readValue(const QJsonValue& value, const QString& path, qint64& out)
{
    if (!value.isDouble())
        return wrongType(path, QStringLiteral("expected a whole number"));
    // Whole numbers within 64 bits reach here as integers (see exactWholeNumbers); what is left as
    // a double has a fraction or lies outside the range.
    const QVariant number = value.toVariant();
    // isDouble() holds for whole and fractional numbers alike. The variant's type tells them
    // apart: LongLong for 443, Double for 443.5.
    if (number.typeId() != QMetaType::LongLong)
        return wrongType(path, QStringLiteral("expected a whole number within 64 bits"));
    out = number.toLongLong();
    return std::nullopt;
}

template <Record R> Failure readValue(const QJsonValue& value, const QString& path, R& out)
{
    if (!value.isObject())
        return wrongType(path, QStringLiteral("expected an object"));
    return readRecord(value.toObject(), path, out);
}

template <Record R> Failure readValue(const QJsonValue& value, const QString& path, QList<R>& out)
{
    if (!value.isArray())
        return wrongType(path, QStringLiteral("expected an array"));
    const QJsonArray array = value.toArray();
    // Collected apart from the target, so a bad element leaves out as it was. The index goes into
    // the path, so a fault in the third element is reported under [2].
    QList<R> list;
    list.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        R element;
        if (Failure failure = readValue(array.at(i), elementPath(path, i), element))
            return failure;
        list.append(std::move(element));
    }
    out = std::move(list);
    return std::nullopt;
}

// Whether the decimal digits (no sign, no leading zeros) fit a signed 64-bit integer.
bool fitsInt64(bool negative, const QByteArray& digits)
{
    // The negative side reaches one further: 9223372036854775808 fits after a minus sign but not
    // without one.
    const QByteArray limit
        = negative ? QByteArrayLiteral("9223372036854775808") : QByteArrayLiteral("9223372036854775807");
    // Digit texts of equal length sort as their numbers do, and without leading zeros a shorter
    // one is the smaller number.
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

// Qt reads a number written as plain digits within 64 bits into an integer exactly; any other
// number goes through a double, which rounds past 2^53 (9007199254740993.0 would become ...992)
// and can even round a fraction or an out-of-range number onto a whole 64-bit value. So every
// number is judged here from its text: a whole number within 64 bits written with a fraction or
// an exponent is rewritten as plain digits, and a number that is no such whole number is
// rewritten as 0.5, which every integer field refuses. Returns none when nothing needs rewriting.
std::optional<QByteArray> exactWholeNumbers(const QByteArray& json)
{
    QByteArray rewritten;
    // The source before this offset is already carried over into rewritten; it stays 0 until the
    // first replacement.
    qsizetype copied = 0;
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (inString) {
            // Steps over the escaped character as well, so an escaped quote does not end the
            // string and the digits after it are not taken for a number.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        // Outside strings a digit or a minus sign can only begin a number, as true, false and null
        // contain neither.
        if (c != '-' && (c < '0' || c > '9'))
            continue;

        // The document is known to be well-formed, so this is a JSON number.
        const qsizetype start = i;
        const bool negative = c == '-';
        QByteArray digits; // integer and fraction digits, without the point
        qint64 fractionDigits = 0;
        bool inFraction = false;
        bool plain = true;
        qint64 exponent = 0;
        if (negative)
            ++i;
        for (; i < json.size(); ++i) {
            const char d = json.at(i);
            if (d >= '0' && d <= '9') {
                digits.append(d);
                fractionDigits += inFraction ? 1 : 0;
            } else if (d == '.') {
                inFraction = true;
                plain = false;
            } else {
                break;
            }
        }
        if (i < json.size() && (json.at(i) == 'e' || json.at(i) == 'E')) {
            plain = false;
            ++i;
            bool negativeExponent = false;
            if (i < json.size() && (json.at(i) == '+' || json.at(i) == '-'))
                negativeExponent = json.at(i++) == '-';
            // The cap keeps a long exponent from overflowing. 1e999999 ends with exponent 100000,
            // still far beyond 19 digits, and is refused like the true value.
            for (; i < json.size() && json.at(i) >= '0' && json.at(i) <= '9'; ++i)
                exponent = qMin<qint64>(exponent * 10 + (json.at(i) - '0'), 100000);
            if (negativeExponent)
                exponent = -exponent;
        }
        const qsizetype end = i;
        --i; // the loop's increment steps past the number

        // value = digits * 10^scale
        qint64 scale = exponent - fractionDigits;
        // Leading zeros must go because fitsInt64() compares by length: 0.50e2 gives the digits
        // 050 with scale 0, then 50.
        while (digits.size() > 1 && digits.startsWith('0'))
            digits.remove(0, 1);
        // Trailing zeros of the fraction move into the scale: 12.50e1 starts as 1250 with scale -1
        // and becomes 125 with scale 0, a whole number, while 12.5 stays at scale -1.
        while (digits.size() > 1 && digits.endsWith('0') && scale < 0) {
            digits.chop(1);
            ++scale;
        }
        // With its zeros trimmed, a whole number has scale 0 or more. The length is tested before
        // zeros are appended, so a huge exponent builds no huge text: 5e18 has 19 digits and fits,
        // 1e19 has 20 and does not.
        QByteArray replacement;
        // Zero comes first because its exponent means nothing: 0e30 would count as 31 digits and
        // 0.0 has a negative scale, yet both are whole.
        if (digits == "0") {
            if (plain)
                continue;
            replacement = "0";
        } else if (scale >= 0 && digits.size() + scale <= 19 && fitsInt64(negative, digits + QByteArray(scale, '0'))) {
            // Plain digits within range are read exactly as they stand, so they are left for the
            // next copy of untouched text.
            if (plain)
                continue;
            replacement = (negative ? QByteArray("-") : QByteArray()) + digits + QByteArray(scale, '0');
        } else {
            // Plain digits that are too large end here too, such as 9223372036854775808 without a
            // minus sign.
            replacement = "0.5";
        }
        // Carries over the untouched text since the last replacement, then puts the new number in
        // place of the old one.
        rewritten.append(json.constData() + copied, start - copied).append(replacement);
        copied = end;
    }
    // A replaced number ends past offset 0, so 0 means that none was replaced.
    if (copied == 0)
        return std::nullopt;
    rewritten.append(json.constData() + copied, json.size() - copied);
    return rewritten;
}

QJsonValue toValue(const QString& text)
{
    return text;
}

QJsonValue toValue(bool flag)
{
    return flag;
}

QJsonValue toValue(qint64 number)
{
    return QJsonValue(number);
}

template <Record R> QJsonValue toValue(const R& record)
{
    return writeRecord(record);
}

// An empty list is written as an empty array, not left out, because a list field is required when
// the record is read back.
template <Record R> QJsonValue toValue(const QList<R>& list)
{
    QJsonArray array;
    for (const R& element : list)
        array.append(toValue(element));
    return array;
}

// Reads the fields of one object in declaration order and stops at the first failure.
class FieldReader {
public:
    FieldReader(const QJsonObject& object, const QString& path) : m_object(object), m_path(path) { }

    // Takes the required fields. fields() calls this for one field after another without looking
    // at the outcome, so after a failure the later calls return at once and the first failure
    // stands.
    template <typename T> void operator()(QLatin1String key, T& field)
    {
        if (m_failure)
            return;
        const QString path = memberPath(m_path, key);
        const auto found = m_object.constFind(key);
        if (found == m_object.constEnd())
            m_failure = ModelError(ModelError::Kind::MissingKey, path);
        else if (found.value().isNull())
            m_failure = ModelError(ModelError::Kind::NullValue, path);
        else
            m_failure = readValue(found.value(), path, field);
    }

    // Takes the optional fields. A missing key and null both mean none, but a value that is there
    // must have the right type: a data_added written as a string fails the whole record.
    template <typename T> void operator()(QLatin1String key, std::optional<T>& field)
    {
        if (m_failure)
            return;
        // Clears what the field held before, since the return for an absent key sets nothing.
        field.reset();
        const auto found = m_object.constFind(key);
        if (found == m_object.constEnd() || found.value().isNull())
            return;
        T value{};
        m_failure = readValue(found.value(), memberPath(m_path, key), value);
        if (!m_failure)
            field = std::move(value);
    }

    Failure failure() const { return m_failure; }

private:
    // Both are references, so the object and the path must outlive the reader. In readRecord()
    // they do: the reader is a local there, and the temporaries passed by decodeDocument() last
    // until that call returns.
    const QJsonObject& m_object;
    const QString& m_path;
    Failure m_failure;
};

// Counterpart of FieldReader, called with the same keys. QJsonObject keeps its members sorted by
// key, so the order in fields() does not show in the output; in reading it decides which of
// several failures is reported.
class FieldWriter {
public:
    template <typename T> void operator()(QLatin1String key, const T& field) { m_object.insert(key, toValue(field)); }

    // Leaves the key out instead of writing null. Reading takes an absent key as none, so the
    // field comes back equal.
    template <typename T> void operator()(QLatin1String key, const std::optional<T>& field)
    {
        if (field)
            m_object.insert(key, toValue(*field));
    }

    QJsonObject object() const { return m_object; }

private:
    QJsonObject m_object;
};

// One list of fields per record, in declaration order, serves both directions.

template <typename V, Is<Profile> R> void fields(V& v, R& r)
{
    v(QLatin1String("qq"), r.qq);
    v(QLatin1String("wechat"), r.wechat);
    v(QLatin1String("username"), r.username);
}

template <typename V, Is<Contact> R> void fields(V& v, R& r)
{
    v(QLatin1String("website"), r.website);
    v(QLatin1String("email"), r.email);
    v(QLatin1String("qq"), r.qq);
    v(QLatin1String("wechat"), r.wechat);
    v(QLatin1String("weibo"), r.weibo);
    v(QLatin1String("linkedin"), r.linkedin);
    v(QLatin1String("facebook"), r.facebook);
    v(QLatin1String("twitter"), r.twitter);
    v(QLatin1String("telegram"), r.telegram);
    v(QLatin1String("android_link"), r.android_link);
    v(QLatin1String("ios_link"), r.ios_link);
    v(QLatin1String("ios_id"), r.ios_id);
    v(QLatin1String("ios_password"), r.ios_password);
    v(QLatin1String("data_added"), r.data_added);
}

// Only node_mark and is_elite may be absent. One connection without obfs, for example, fails the
// whole User that lists it.
template <typename V, Is<Connection> R> void fields(V& v, R& r)
{
    v(QLatin1String("name"), r.name);
    v(QLatin1String("server"), r.server);
    v(QLatin1String("is_shared"), r.is_shared);
    v(QLatin1String("country"), r.country);
    v(QLatin1String("city"), r.city);
    v(QLatin1String("method"), r.method);
    v(QLatin1String("ss_protocol"), r.ss_protocol);
    v(QLatin1String("obfs"), r.obfs);
    v(QLatin1String("port"), r.port);
    v(QLatin1String("password"), r.password);
    v(QLatin1String("last_use_time"), r.last_use_time);
    v(QLatin1String("used_traffic"), r.used_traffic);
    v(QLatin1String("traffic_enabled"), r.traffic_enabled);
    v(QLatin1String("node_type"), r.node_type);
    v(QLatin1String("params_add"), r.params_add);
    v(QLatin1String("node_mark"), r.node_mark);
    v(QLatin1String("is_elite"), r.is_elite);
}

// profile and contacts must be present as objects even though their own fields are all optional:
// an empty object is accepted, null is not.
template <typename V, Is<User> R> void fields(V& v, R& r)
{
    v(QLatin1String("username"), r.username);
    v(QLatin1String("public_id"), r.public_id);
    v(QLatin1String("is_confirmed"), r.is_confirmed);
    v(QLatin1String("level"), r.level);
    v(QLatin1String("level_expires"), r.level_expires);
    v(QLatin1String("allow_share_node"), r.allow_share_node);
    v(QLatin1String("profile"), r.profile);
    v(QLatin1String("referral_link"), r.referral_link);
    v(QLatin1String("subscribe_link"), r.subscribe_link);
    v(QLatin1String("ssr_link"), r.ssr_link);
    v(QLatin1String("contacts"), r.contacts);
    v(QLatin1String("connections"), r.connections);
    v(QLatin1String("share_nodes"), r.share_nodes);
}

// A failure inside the nested user carries the longer path, such as "user.level".
template <typename V, Is<Auth> R> void fields(V& v, R& r)
{
    v(QLatin1String("token"), r.token);
    v(QLatin1String("token_expires"), r.token_expires);
    v(QLatin1String("refresh_expires"), r.refresh_expires);
    v(QLatin1String("user"), r.user);
}

template <typename V, Is<Domain> R> void fields(V& v, R& r)
{
    v(QLatin1String("url"), r.url);
    v(QLatin1String("date_start"), r.date_start);
    v(QLatin1String("is_blocked"), r.is_blocked);
}

// domains is the only required key here, and an empty array satisfies it.
template <typename V, Is<Rescue> R> void fields(V& v, R& r)
{
    v(QLatin1String("domains"), r.domains);
    v(QLatin1String("website"), r.website);
    v(QLatin1String("secret"), r.secret);
    v(QLatin1String("macos_link"), r.macos_link);
    v(QLatin1String("macos_big_version"), r.macos_big_version);
    v(QLatin1String("macos_small_version"), r.macos_small_version);
    v(QLatin1String("macos_version"), r.macos_version);
    v(QLatin1String("info_message_en"), r.info_message_en);
    v(QLatin1String("info_message_cn"), r.info_message_cn);
}

// After a failure the record keeps the fields read so far, so callers must discard it, as
// decodeDocument() does.
template <Record R> Failure readRecord(const QJsonObject& object, const QString& path, R& record)
{
    FieldReader reader(object, path);
    fields(reader, record);
    return reader.failure();
}

template <Record R> QJsonObject writeRecord(const R& record)
{
    FieldWriter writer;
    fields(writer, record);
    return writer.object();
}

// The first parse establishes that the text is well-formed, which exactWholeNumbers() relies on.
// It also makes a reported offset count in the bytes as received, not in rewritten ones.
template <Record R> Result<R, ModelError> decodeDocument(const QByteArray& json)
{
    QJsonParseError parseError{};
    QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Result<R, ModelError>::failure(ModelError(ModelError::Kind::MalformedJson, {},
            QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)));
    // Read again with exact whole numbers; the document is well-formed, so this parse succeeds.
    if (const std::optional<QByteArray> exact = exactWholeNumbers(json))
        document = QJsonDocument::fromJson(*exact);
    // Well-formed JSON can still be an array: [] ends here.
    if (!document.isObject())
        return Result<R, ModelError>::failure(ModelError(ModelError::Kind::NotAnObject, {}));
    R record;
    if (Failure failure = readRecord(document.object(), QString(), record))
        return Result<R, ModelError>::failure(std::move(*failure));
    return record;
}

template <Record R> QByteArray encodeDocument(const R& record)
{
    return QJsonDocument(writeRecord(record)).toJson(QJsonDocument::Compact);
}

} // namespace

// Defines the two members that each record declares. A new record needs a line below, an entry in
// the Record concept and its own fields() overload.
#define ORVELPATH_RECORD_JSON(Type)                                                                                    \
    Result<Type, ModelError> Type::fromJson(const QByteArray& json)                                                    \
    {                                                                                                                  \
        return decodeDocument<Type>(json);                                                                             \
    }                                                                                                                  \
    QByteArray Type::toJson() const                                                                                    \
    {                                                                                                                  \
        return encodeDocument(*this);                                                                                  \
    }

ORVELPATH_RECORD_JSON(Profile)
ORVELPATH_RECORD_JSON(Contact)
ORVELPATH_RECORD_JSON(Connection)
ORVELPATH_RECORD_JSON(User)
ORVELPATH_RECORD_JSON(Auth)
ORVELPATH_RECORD_JSON(Domain)
ORVELPATH_RECORD_JSON(Rescue)

#undef ORVELPATH_RECORD_JSON
