/*
 * Decodes JSON into the service records and encodes them back, checking values, error kinds and
 * the key path that an error names. Most documents are fixtures with one piece of text replaced,
 * so that a row differs from a valid document in a single point. The decoding table sends each row
 * through decodeAs, which picks the record type by name and keeps only the error. Further tables
 * cover whole numbers at the edges of 64 bits, and the last tests cover round trips, compact
 * output and error texts.
 */
#include "service/Models.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>

namespace {

QByteArray fixture(const QString& name)
{
    return testData(QStringLiteral("service/") + name).trimmed();
}

// The fixture with one piece of its text replaced; the piece must occur exactly once, so a row
// cannot silently test the unchanged document.
QByteArray edited(const QByteArray& document, const QByteArray& from, const QByteArray& to)
{
    if (document.count(from) != 1)
        qFatal("the fixture holds \"%s\" %d times", from.constData(), int(document.count(from)));
    // The replacement works in place, so it is done on a copy and the caller's document stays as
    // it was.
    return QByteArray(document).replace(from, to);
}

// Dropping the decoded record leaves one return type for all record types, which lets decodeAs
// serve a single table; no value means that decoding succeeded.
template <typename R> std::optional<ModelError> failureOf(const Result<R, ModelError>& result)
{
    if (result)
        return std::nullopt;
    return result.error();
}

std::optional<ModelError> decodeAs(const QString& record, const QByteArray& json)
{
    if (record == u"Auth")
        return failureOf(Auth::fromJson(json));
    if (record == u"User")
        return failureOf(User::fromJson(json));
    if (record == u"Connection")
        return failureOf(Connection::fromJson(json));
    if (record == u"Contact")
        return failureOf(Contact::fromJson(json));
    if (record == u"Rescue")
        return failureOf(Rescue::fromJson(json));
    if (record == u"Domain")
        return failureOf(Domain::fromJson(json));
    if (record == u"Profile")
        return failureOf(Profile::fromJson(json));
    // A misspelt record name in a row ends the run here. qFatal does not return, so no return
    // statement has to follow.
    qFatal("unknown record %s", qPrintable(record));
}

// The user object is cut out of the auth fixture and written again in compact form. The edits of
// it depend on that form: a pattern such as "\"subscribe_link\":\"/s/ann\"," matches only without
// blanks and with another member after it.
QByteArray userJson()
{
    const QJsonObject auth = QJsonDocument::fromJson(fixture(QStringLiteral("auth.json"))).object();
    return QJsonDocument(auth.value(QLatin1String("user")).toObject()).toJson(QJsonDocument::Compact);
}

} // namespace

// Lets the error kind be stored in a test data column; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(ModelError::Kind)

class TestModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodeFollowsTheFiveRules_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<ModelError::Kind>("kind");

        using K = ModelError::Kind;
        const QByteArray auth = fixture(QStringLiteral("auth.json"));
        const QByteArray user = userJson();
        const QByteArray connection = fixture(QStringLiteral("connection.json"));
        const QByteArray rescue = fixture(QStringLiteral("rescue.json"));
        // The kind in these rows is only a filler for the column: the test returns before
        // comparing it when a row is expected to decode.
        const auto ok = [](const char* name, const char* record, const QByteArray& json) {
            QTest::newRow(name) << QString::fromLatin1(record) << json << true << QString() << K::MalformedJson;
        };
        // An empty key marks a failure of the document as a whole, where no single member is to
        // blame.
        const auto fails = [](const char* name, const char* record, const QByteArray& json, const char* key, K kind) {
            QTest::newRow(name) << QString::fromLatin1(record) << json << false << QString::fromLatin1(key) << kind;
        };

        ok("whole auth", "Auth", auth);
        ok("user without ssr_link", "User", edited(user, "\"ssr_link\":\"ssr://c2VydmVy\",", ""));
        ok("user with ssr_link null", "User", edited(user, "\"ssr://c2VydmVy\"", "null"));
        // A required key tells two failures apart, missing and null, while the optional ssr_link
        // in the rows above accepts both.
        fails("user without subscribe_link", "User", edited(user, "\"subscribe_link\":\"/s/ann\",", ""),
            "subscribe_link", K::MissingKey);
        fails("user with subscribe_link null", "User", edited(user, "\"/s/ann\"", "null"), "subscribe_link",
            K::NullValue);
        fails("key spelled in another case", "User", edited(user, "\"public_id\"", "\"Public_Id\""), "public_id",
            K::MissingKey);
        // The added "Port" holds text, so the row would fail if keys were matched without regard
        // to case or if unknown members were checked.
        ok("unknown keys are ignored", "Connection",
            edited(connection, "\"port\":8388,", "\"port\":8388,\"extra\":{\"deep\":[1,null]},\"Port\":\"x\","));
        fails("port as a string of digits", "Connection", edited(connection, "8388", "\"8388\""), "port", K::WrongType);
        // What counts is the value, not the spelling: 8388.0 and 8.388e3 both equal 8388 and are
        // accepted as whole numbers.
        ok("port with a zero fraction", "Connection", edited(connection, "8388", "8388.0"));
        ok("port with an exponent", "Connection", edited(connection, "8388", "8.388e3"));
        // The new text looks like numbers and holds an escaped quote. Special treatment of numbers
        // must not reach into strings, nor take the escaped quote for the end of one.
        ok("number-like text is left alone", "Connection", edited(connection, "\"JP 1\"", "\"1.5e3 \\\"2.0\""));
        fails("port as a flag", "Connection", edited(connection, "8388", "true"), "port", K::WrongType);
        // 9223372036854775808 is 2^63, one more than the largest signed 64-bit value.
        fails("number past 64 bits", "Connection", edited(connection, "10737418240", "9223372036854775808"),
            "traffic_enabled", K::WrongType);
        // Numbers are not turned into flags, neither 1 for this optional field nor 0 for the
        // required is_shared below.
        fails("is_elite as the number 1", "Connection", edited(connection, "\"is_elite\":true", "\"is_elite\":1"),
            "is_elite", K::WrongType);
        ok("is_elite absent", "Connection", edited(connection, ",\"is_elite\":true", ""));
        ok("is_elite null", "Connection", edited(connection, "\"is_elite\":true", "\"is_elite\":null"));
        fails("is_shared as the number 0", "Connection", edited(connection, "\"is_shared\":false", "\"is_shared\":0"),
            "is_shared", K::WrongType);
        fails("name as a number", "Connection", edited(connection, "\"Tokyo 1\"", "1"), "name", K::WrongType);
        fails("optional text of the wrong type", "Connection", edited(connection, "\"JP 1\"", "[]"), "node_mark",
            K::WrongType);
        fails("rescue without domains", "Rescue", edited(rescue, "\"domains\":", "\"domain\":"), "domains",
            K::MissingKey);
        ok("rescue with no domains", "Rescue", "{\"domains\":[],\"website\":\"https://www.orvelpath.example\"}");
        // The second entry is the bad one, and the path counts from zero, hence domains[1].
        fails("rescue with one bad domain", "Rescue", edited(rescue, "1700000500", "\"1700000500\""),
            "domains[1].date_start", K::WrongType);
        fails("domains as an object", "Rescue", "{\"domains\":{}}", "domains", K::WrongType);
        fails("auth whose user lacks profile", "Auth",
            edited(auth, "\"profile\":{\"qq\":\"10001\",\"wechat\":\"ann_w\"},", ""), "user.profile", K::MissingKey);
        fails("auth with a bad server deep inside", "Auth", edited(auth, "\"port\":443", "\"port\":\"443\""),
            "user.share_nodes[0].port", K::WrongType);
        // The 7 goes in front of the existing connection, so the entry at index 0 is the one
        // reported.
        fails("connection list holding a number", "User", edited(user, "\"share_nodes\":[", "\"share_nodes\":[7,"),
            "share_nodes[0]", K::WrongType);
        // The edit makes contacts an empty list and moves the old members under the unknown key
        // "moved". The document stays well formed, so only the type of contacts can fail.
        fails("record as a list", "User", edited(user, "\"contacts\":{", "\"contacts\":[],\"moved\":{"), "contacts",
            K::WrongType);
        ok("empty contact", "Contact", "{}");
        fails("contact date as text", "Contact", "{\"data_added\":\"yesterday\"}", "data_added", K::WrongType);
        fails("a list at the top", "Profile", "[]", "", K::NotAnObject);
        // Half of the text leaves the outer object unclosed, so no member can be blamed and the
        // key stays empty.
        fails("truncated document", "Auth", auth.left(auth.size() / 2), "", K::MalformedJson);
        // The bytes FF and FE never occur in UTF-8, so the text is rejected as a whole although
        // its braces and quotes are in order.
        fails("text that is not UTF-8", "Profile", "{\"qq\":\"\xff\xfe\"}", "", K::MalformedJson);
        fails("nothing at all", "Domain", "", "", K::MalformedJson);
    }

    void decodeFollowsTheFiveRules()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(QString, key);
        QFETCH(ModelError::Kind, kind);

        const std::optional<ModelError> failure = decodeAs(record, json);
        if (decodes) {
            // The message is chosen by the same condition because the macro may evaluate it even
            // when the check passes, and then there is no error to describe.
            QVERIFY2(!failure, failure ? qPrintable(failure->description()) : "");
            return;
        }
        QVERIFY(failure);
        QCOMPARE(failure->key(), key);
        QCOMPARE(failure->kind(), kind);
        // The description has to quote the full path, for instance "user.share_nodes[0].port" with
        // its quotes, not only the last key.
        if (!key.isEmpty())
            QVERIFY2(failure->description().contains(QLatin1Char('"') + key + QLatin1Char('"')),
                qPrintable(failure->description()));
    }

    void decodedValuesAreThoseOfTheDocument()
    {
        const QByteArray connection = fixture(QStringLiteral("connection.json"));
        // The port is changed to 12.0, not merely respelt, so the 12 checked below can only come
        // from the edited text.
        const Result<Connection, ModelError> zeroFraction = Connection::fromJson(edited(connection, "8388", "12.0"));
        QVERIFY(zeroFraction);
        QCOMPARE(zeroFraction->port, qint64(12));
        QCOMPARE(zeroFraction->is_elite, std::optional<bool>(true));
        QCOMPARE(zeroFraction->node_mark, std::optional<QString>(QStringLiteral("JP 1")));
        const Result<Connection, ModelError> noElite
            = Connection::fromJson(edited(connection, ",\"is_elite\":true", ""));
        QVERIFY(noElite);
        QVERIFY(!noElite->is_elite.has_value());

        // A missing ssr_link and a null one must give the same result, a field without a value,
        // and must not disturb the lists beside it.
        for (const QByteArray& json : {edited(userJson(), "\"ssr_link\":\"ssr://c2VydmVy\",", ""),
                 edited(userJson(), "\"ssr://c2VydmVy\"", "null")}) {
            const Result<User, ModelError> user = User::fromJson(json);
            QVERIFY(user);
            QVERIFY(!user->ssr_link.has_value());
            QCOMPARE(user->connections.size(), 1);
            QCOMPARE(user->share_nodes.at(0).server, QStringLiteral("203.0.113.7"));
        }

        // An empty list is a valid value for the required domains, and the optional message may be
        // missing altogether.
        const Result<Rescue, ModelError> rescue = Rescue::fromJson("{\"domains\":[]}");
        QVERIFY(rescue);
        QVERIFY(rescue->domains.isEmpty());
        QVERIFY(!rescue->info_message_cn.has_value());
        const Result<Rescue, ModelError> full = Rescue::fromJson(fixture(QStringLiteral("rescue.json")));
        QVERIFY(full);
        QCOMPARE(full->domains.size(), 2);
        QCOMPARE(full->domains.at(1).is_blocked, true);
        QCOMPARE(full->info_message_cn, std::optional<QString>(QStringLiteral("今晚维护")));
    }

    void wholeNumbersKeepAll64Bits_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<qint64>("value");
        // 2^53 + 1 is the first whole number that a double cannot hold: a detour through double
        // would turn 9007199254740993 into 9007199254740992.
        QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << qint64(9007199254740993LL);
        QTest::newRow("-(2^53 + 1)") << QByteArray("-9007199254740993") << qint64(-9007199254740993LL);
        QTest::newRow("2^53 + 1 with a zero fraction")
            << QByteArray("9007199254740993.000") << qint64(9007199254740993LL);
        // The exponent moves the point two places, so 90071992547409.93E2 is exactly
        // 9007199254740993 and has to arrive without rounding.
        QTest::newRow("2^53 + 1 with an exponent") << QByteArray("90071992547409.93E2") << qint64(9007199254740993LL);
        QTest::newRow("largest") << QByteArray("9223372036854775807") << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << QByteArray("-9223372036854775808") << std::numeric_limits<qint64>::min();
        // There are 19 digits after the point and the exponent is 19, so the value is exactly
        // 9223372036854775807, the upper limit.
        QTest::newRow("largest as 0.9...e19")
            << QByteArray("0.9223372036854775807e19") << std::numeric_limits<qint64>::max();
        QTest::newRow("negative zero with a fraction") << QByteArray("-0.0") << qint64(0);
        QTest::newRow("small exponent") << QByteArray("1.2e1") << qint64(12);
    }

    void wholeNumbersKeepAll64Bits()
    {
        QFETCH(QByteArray, written);
        QFETCH(qint64, value);
        const QByteArray json = edited(fixture(QStringLiteral("auth.json")), "1702592000", written);
        const Result<Auth, ModelError> decoded = Auth::fromJson(json);
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        QCOMPARE(decoded->refresh_expires, value);
        // The neighbouring numbers must keep their values whatever spelling refresh_expires is
        // given.
        QCOMPARE(decoded->token_expires, qint64(1700003600));
        QCOMPARE(decoded->user.connections.at(0).traffic_enabled, qint64(10737418240LL));
        const QByteArray encoded = decoded->toJson();
        // The comma closes the number, so an expected 12 does not match the beginning of 123.
        const QByteArray digits = QByteArray("\"refresh_expires\":") + QByteArray::number(value) + ',';
        QVERIFY2(encoded.contains(digits), encoded.constData());
        const Result<Auth, ModelError> again = Auth::fromJson(encoded);
        QVERIFY(again);
        QCOMPARE(again->refresh_expires, value);
    }

    void numbersThatAreNoWholeNumberWithin64BitsFail_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("a fraction") << QByteArray("8388.5");
        // Near 2^53 doubles are two apart, so this value would round to 9007199254740994 and pass
        // for a whole number; the fraction has to be seen in the text.
        QTest::newRow("a fraction past 2^53") << QByteArray("9007199254740993.5");
        QTest::newRow("2^63") << QByteArray("9223372036854775808");
        // Moving the point 18 places gives 9223372036854775808, which is 2^63 again, so the range
        // check has to hold for exponents as well.
        QTest::newRow("2^63 with an exponent") << QByteArray("9.223372036854775808e18");
        QTest::newRow("below -2^63") << QByteArray("-9223372036854775809");
        // As a double this rounds to -2^63, which would fit; the digits themselves have to be
        // compared with the limit.
        QTest::newRow("below -2^63 with a fraction") << QByteArray("-9223372036854775809.0");
        QTest::newRow("huge") << QByteArray("1e300");
        // A value this close to zero is still no whole number and must not be rounded to 0.
        QTest::newRow("tiny") << QByteArray("1e-300");
    }

    void numbersThatAreNoWholeNumberWithin64BitsFail()
    {
        QFETCH(QByteArray, written);
        const Result<Connection, ModelError> decoded
            = Connection::fromJson(edited(fixture(QStringLiteral("connection.json")), "8388", written));
        QVERIFY(!decoded);
        QCOMPARE(decoded.error().key(), QStringLiteral("port"));
        QCOMPARE(decoded.error().kind(), ModelError::Kind::WrongType);
    }

    void encodedRecordsDecodeToEqualRecords()
    {
        const Result<Auth, ModelError> auth = Auth::fromJson(fixture(QStringLiteral("auth.json")));
        QVERIFY(auth);
        const Result<Auth, ModelError> authAgain = Auth::fromJson(auth->toJson());
        QVERIFY(authAgain);
        QCOMPARE(*authAgain, *auth);
        // The change of one nested field is seen by the comparison, so the round trip is no tautology.
        Auth changed = *auth;
        changed.user.connections[0].port = 1;
        QVERIFY(!(changed == *auth));

        const Result<Rescue, ModelError> rescue = Rescue::fromJson(fixture(QStringLiteral("rescue.json")));
        QVERIFY(rescue);
        QCOMPARE(Rescue::fromJson(rescue->toJson()).value(), *rescue);

        // Text the service could send: escapes, non-Latin letters, a lone surrogate escape.
        Connection odd = Connection::fromJson(fixture(QStringLiteral("connection.json"))).value();
        // A lone surrogate has no valid UTF-8 form, so the encoder has to write it some other way,
        // such as an escape, for the record to come back equal.
        odd.name = QStringLiteral("\"quoted\"\\ 東京 \n ") + QChar(0xD800);
        odd.node_mark.reset();
        const QByteArray encoded = odd.toJson();
        // An optional field without a value is left out of the object; it is not written as null.
        QVERIFY(!QJsonDocument::fromJson(encoded).object().contains(QLatin1String("node_mark")));
        const Result<Connection, ModelError> oddAgain = Connection::fromJson(encoded);
        QVERIFY(oddAgain);
        QCOMPARE(*oddAgain, odd);
        QVERIFY(!oddAgain->node_mark.has_value());
    }

    void encodingIsCompactAndLeavesAbsentFieldsOut()
    {
        QCOMPARE(Contact().toJson(), QByteArray("{}"));
        Profile profile;
        profile.qq = QStringLiteral("10001");
        QCOMPARE(profile.toJson(), QByteArray("{\"qq\":\"10001\"}"));
        Domain domain;
        domain.url = QStringLiteral("https://api.orvelpath.example/");
        domain.date_start = 1700000000;
        const QByteArray domainJson = domain.toJson();
        // The flag was never set here and still appears: a required field is written with its
        // default, unlike an empty optional one.
        QVERIFY(domainJson.contains("\"is_blocked\":false"));
        QVERIFY(domainJson.contains("\"date_start\":1700000000"));
        // Neither value set above contains a blank or a line break, so one found here could only
        // come from the layout.
        QVERIFY(!domainJson.contains(' ') && !domainJson.contains('\n'));
        // Searching the whole text also covers the nested user and its connections.
        QVERIFY(!Auth::fromJson(fixture(QStringLiteral("auth.json"))).value().toJson().contains("null"));
    }

    void errorsNameTheKeyButNeverTheValue()
    {
        // A list in place of the text forces a type error, and its odd content would be easy to
        // spot if the description repeated the value.
        const QByteArray json = edited(fixture(QStringLiteral("auth.json")), "\"token\":\"header.payload.signature\"",
            "\"token\":[\"hunter2-token\"]");
        const Result<Auth, ModelError> decoded = Auth::fromJson(json);
        QVERIFY(!decoded);
        QVERIFY(decoded.error().description().contains(QLatin1String("\"token\"")));
        QVERIFY(!decoded.error().description().contains(QLatin1String("hunter2")));
    }
};

QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
