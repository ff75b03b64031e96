/*
 * Starts the demo service as a child process and checks its command line, its HTTP answers and its
 * log from the outside. Most tests share one process and one log-in, made in initTestCase; tests
 * that need other options, or a log of their own, start a process and stop it again. Helpers build
 * JSON bodies and headers, and replies are decoded with the Auth, User and Rescue models or read
 * as feed links. Sign-ups leave accounts behind in the shared process, so each new account takes a
 * fresh e-mail address. A process must report that it is listening before its port is used, and
 * must be stopped before its complete log is read.
 */
#include "DemoServiceProcess.h"

#include "platform/BuildSettings.h"
#include "service/Models.h"
#include "service/SealedContainer.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Variants of the device-key header, turned into header values by TestDemoService::keyHeader.
enum class DeviceKey { right, none, wrong, rightWithMore, rightShortened };
// Variants of the Authorization header, built in tokenProtectedPaths: a live token, no header, a
// made-up token, a live token behind "Bearer", and "JWT" with nothing after it.
enum class Credential { valid, none, unknown, otherScheme, schemeAlone };

// The final slash belongs to each path: unknownPathsAreNotFound expects 404 for the rescue path
// without it.
const std::string kAuthPath = "/api/device/auth/";
const std::string kRegisterPath = "/api/device/register/";
const std::string kUserInfoPath = "/api/device/userinfo/";
const std::string kConfirmPath = "/api/device/confirm_email/";
const std::string kRefreshPath = "/api/device/refresh/";
const std::string kRescuePath = "/api/device/rescue/";

// Treats a missing value and an empty one alike and ends the whole run with qFatal, so callers can
// rely on a non-empty string. keyHeader needs this, as it cuts the last byte off the device key.
QString setting(const char* key)
{
    const std::optional<QString> value = BuildSettings::string(QString::fromLatin1(key));
    if (!value || value->isEmpty())
        qFatal("the bundle's build settings lack %s", key);
    return *value;
}

QByteArray jsonBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Has no password2 field, which is why signUp_data also uses it as an incomplete sign-up body.
QByteArray logInBody(const QString& username, const QString& password)
{
    return jsonBody({{QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
}

QByteArray signUpBody(const QString& username, const QString& password, const QString& password2)
{
    return jsonBody({{QStringLiteral("username"), username},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("password2"), password2}});
}

// Gives an empty string when the body is not JSON, is not an object, or has no text under
// "detail". A check that the result is not empty therefore covers all of these at once.
QString detailOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("detail")).toString();
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString uniqueEmail()
{
    static int counter = 0;
    return QStringLiteral("new-%1-%2@orvelpath.example").arg(QCoreApplication::applicationPid()).arg(++counter);
}

// Bad input stops the decoding and gives a null string, not the part decoded so far. Callers can't
// tell that apart from empty input by isEmpty().
QString fromUrlSafeBase64(const QString& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? QString::fromUtf8(*decoded) : QString();
}

// A link read by its published format: host:port:protocol:method:obfs:password/?params.
struct SsrLink {
    QString host;
    // Stays 0 when the link's port is not a number, because toInt() returns 0 on failure.
    int port = 0;
    QString protocol;
    QString method;
    QString obfs;
    // The password, remarks and group are base64 inside the link and are held here decoded; the
    // fields above them stand in the link as plain text.
    QString password;
    QString remarks;
    QString group;
};

// Returns nullopt for another scheme, for text that does not decode, for a missing "/?" and for
// any number of main fields but six. A host that contains colons is refused too, since it would
// add fields.
std::optional<SsrLink> readSsrLink(const QString& link)
{
    if (!link.startsWith(QStringLiteral("ssr://")))
        return std::nullopt;
    const QString text = fromUrlSafeBase64(link.mid(6));
    const qsizetype query = text.indexOf(QStringLiteral("/?"));
    if (query < 0)
        return std::nullopt;
    const QStringList main = text.left(query).split(u':');
    if (main.size() != 6)
        return std::nullopt;
    SsrLink result{main[0], main[1].toInt(), main[2], main[3], main[4], fromUrlSafeBase64(main[5]), {}, {}};
    for (const QString& pair : text.mid(query + 2).split(u'&')) {
        // Takes the part before the first "=". The value is all that follows it, further "=" signs
        // included, so base64 padding is kept: "remarks=QQ==" splits into "remarks" and "QQ==".
        const QString key = pair.section(u'=', 0, 0);
        const QString value = fromUrlSafeBase64(pair.section(u'=', 1));
        // Other parameters are skipped, and a name that is absent leaves its field empty.
        if (key == QStringLiteral("remarks"))
            result.remarks = value;
        else if (key == QStringLiteral("group"))
            result.group = value;
    }
    return result;
}

// False when the file can't be opened or fewer bytes are accepted than given. An existing file is
// overwritten. The file is closed on return, so a process started afterwards finds the content on
// disk.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// These declarations let addColumn and QFETCH carry the types in a QVariant. The macro has to be
// used outside any namespace, so it comes after the unnamed one is closed.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(DeviceKey)
Q_DECLARE_METATYPE(Credential)

class TestDemoService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before the data functions and tests, so those may use m_email,
    // m_password, m_auth and m_service. The tests run in the order in which their slots are
    // declared, and a function ending in _data gives the rows for the test of the same name.
    void initTestCase();
    void cleanupTestCase();

    void helpDocumentsTheOptionsAndTheBuiltInAccount_data();
    void helpDocumentsTheOptionsAndTheBuiltInAccount();
    void badCommandLinesAreRefused_data();
    void badCommandLinesAreRefused();
    void badAccountsFilesAreRefused_data();
    void badAccountsFilesAreRefused();

    void everyApiPathNeedsTheDeviceKey_data();
    void everyApiPathNeedsTheDeviceKey();
    void logIn_data();
    void logIn();
    void signUp_data();
    void signUp();
    void tokenProtectedPaths_data();
    void tokenProtectedPaths();
    void refreshIssuesAWorkingToken();
    void confirmingMarksTheUser();
    void expiredTokensAreOnlyRefreshed();
    void unknownPathsAreNotFound_data();
    void unknownPathsAreNotFound();

    void rescueIsSealedWithTheDataPassword_data();
    void rescueIsSealedWithTheDataPassword();
    void accountsFileGivesItsAccounts();
    void theExampleAccountsFileServes();
    void ruleFilesAreServedByName_data();
    void ruleFilesAreServedByName();
    void theBundlesRuleFilesAreServed_data();
    void theBundlesRuleFilesAreServed();
    void feedListsTheConnections();

    void logHasOneLinePerRequestAndNoSecrets();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();

private:
    httplib::Headers keyHeader(DeviceKey key = DeviceKey::right) const;
    httplib::Headers tokenHeaders(const QString& token, DeviceKey key = DeviceKey::right) const;
    // Ends the run on failure instead of reporting it, so callers use the result without checking
    // it.
    Auth logInOrFail(const DemoServiceProcess& service, const QString& email, const QString& password);

    TestHome m_home;
    QString m_deviceKey;
    QString m_email;
    QString m_password;
    std::unique_ptr<DemoServiceProcess> m_service;
    // The shared log-in from initTestCase. Tests send its token until the end of the run, which
    // works because refreshing a token leaves the old one valid.
    Auth m_auth;
    // Output of --help, kept from the first row that gets it, so the other rows need no process of
    // their own.
    QByteArray m_help;
    // Declared before m_rulesService, so on destruction the process object goes first and the
    // folder it serves is removed after it.
    std::unique_ptr<QTemporaryDir> m_rulesBundle;
    // Stays null until the first row of ruleFilesAreServedByName, and for the whole run if that
    // test is not selected.
    std::unique_ptr<DemoServiceProcess> m_rulesService;
};

// With a key of "abcd" the variants are "abcd", no header, "AAAA", "abcdA" and "abc". The wrong
// key has the right length, so a comparison of lengths alone can't refuse it; the last two differ
// from the right key in length only by one byte and would pass a comparison of the common part.
// The real key must not consist of "A" alone, or the wrong one would equal it.
httplib::Headers TestDemoService::keyHeader(DeviceKey key) const
{
    const std::string right = m_deviceKey.toStdString();
    switch (key) {
    case DeviceKey::right:
        return {{"device-key", right}};
    case DeviceKey::none:
        return {};
    case DeviceKey::wrong:
        return {{"device-key", std::string(right.size(), 'A')}};
    case DeviceKey::rightWithMore:
        return {{"device-key", right + "A"}};
    case DeviceKey::rightShortened:
        return {{"device-key", right.substr(0, right.size() - 1)}};
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return {};
}

// Adds the token in the "JWT" scheme to the device key, because the token paths ask for both. The
// key variant can be changed while the token stays good, as the log test does.
httplib::Headers TestDemoService::tokenHeaders(const QString& token, DeviceKey key) const
{
    httplib::Headers headers = keyHeader(key);
    headers.emplace("Authorization", "JWT " + token.toStdString());
    return headers;
}

Auth TestDemoService::logInOrFail(const DemoServiceProcess& service, const QString& email, const QString& password)
{
    // Sends the right device key, so a refusal here comes from the credentials or the service
    // itself.
    const HttpReply reply = httpRequest(service.port(), "POST", kAuthPath, keyHeader(), logInBody(email, password));
    // QVERIFY and QCOMPARE leave the function with a plain return, which a function that returns a
    // value does not allow; qFatal ends the run instead.
    if (reply.status != 200)
        qFatal("log-in as %s answered %d", qPrintable(email), reply.status);
    const Result<Auth, ModelError> auth = Auth::fromJson(reply.body);
    if (!auth)
        qFatal("log-in reply does not decode: %s", qPrintable(auth.error().description()));
    return auth.value();
}

void TestDemoService::initTestCase()
{
    // The settings come first because logInOrFail sends the device key and the account read here.
    m_deviceKey = setting("DeviceKey");
    m_email = setting("DemoAccountEmail");
    m_password = setting("DemoAccountPassword");
    m_service = std::make_unique<DemoServiceProcess>();
    // Must hold before the log-in, which needs the port. The process's error output is the failure
    // message, so a refused start shows its reason.
    QVERIFY2(m_service->isListening(), m_service->standardError().constData());
    m_auth = logInOrFail(*m_service, m_email, m_password);
}

void TestDemoService::cleanupTestCase()
{
    // An exit code of 0 is part of the test: the shared process must still end normally after all
    // the requests sent to it.
    QCOMPARE(m_service->stop(), 0);
    if (m_rulesService)
        QCOMPARE(m_rulesService->stop(), 0);
}

// Each row is one text that the help must contain. The account rows take their text from the build
// settings, so the help has to show the account the service was built with.
void TestDemoService::helpDocumentsTheOptionsAndTheBuiltInAccount_data()
{
    QTest::addColumn<QString>("text");
    const char* const options[] = {"--port N", "--accounts FILE", "--token-lifetime SECS", "--rescue-domain URL",
                                   "--rescue-website URL", "--rescue-secret URL", "--rescue-version TEXT",
                                   "--bundle DIR", "--ss-server HOST:PORT", "--ss-password", "--ss-method", "--help"};
    for (const char* option : options)
        QTest::newRow(option) << QString::fromLatin1(option);
    QTest::newRow("the accounts format") << QStringLiteral("{\"accounts\": [{\"email\"");
    QTest::newRow("the ss-server default") << QStringLiteral("127.0.0.1:8388");
    QTest::newRow("the built-in e-mail") << setting("DemoAccountEmail");
    QTest::newRow("the built-in password") << setting("DemoAccountPassword");
}

void TestDemoService::helpDocumentsTheOptionsAndTheBuiltInAccount()
{
    QFETCH(QString, text);
    // Filled only after the process has ended normally with code 0. If a check fails, m_help stays
    // empty and the next row runs the program again.
    if (m_help.isEmpty()) {
        QProcess help;
        help.start(demoServiceProgram(), {QStringLiteral("--help")});
        // Also false when the program could not be started, so that case fails here and not at the
        // exit code.
        QVERIFY(help.waitForFinished(20000));
        // Checked before the exit code, which has a meaning only after a normal exit.
        QCOMPARE(help.exitStatus(), QProcess::NormalExit);
        QCOMPARE(help.exitCode(), 0);
        m_help = help.readAllStandardOutput();
    }
    QVERIFY2(m_help.contains(text.toUtf8()), qPrintable(text));
}

// Each row gives the arguments and a text that the error output must contain, so that a refusal
// for some other reason does not pass.
void TestDemoService::badCommandLinesAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    QTest::newRow("port out of range") << QStringList{QStringLiteral("--port"), QStringLiteral("70000")}
                                       << QStringLiteral("--port");
    QTest::newRow("negative token lifetime") << QStringList{QStringLiteral("--token-lifetime"), QStringLiteral("-1")}
                                             << QStringLiteral("--token-lifetime");
    // The address is otherwise well formed, so the missing slash is what has to be refused.
    QTest::newRow("rescue domain without final slash")
        << QStringList{QStringLiteral("--rescue-domain"), QStringLiteral("https://api.orvelpath.example")}
        << QStringLiteral("--rescue-domain");
    QTest::newRow("rescue domain of another scheme")
        << QStringList{QStringLiteral("--rescue-domain"), QStringLiteral("ftp://api.orvelpath.example/")}
        << QStringLiteral("--rescue-domain");
    QTest::newRow("ss-server without port") << QStringList{QStringLiteral("--ss-server"), QStringLiteral("127.0.0.1")}
                                            << QStringLiteral("--ss-server");
    QTest::newRow("bundle that is not a folder")
        << QStringList{QStringLiteral("--bundle"), m_home.filePath(QStringLiteral("no-such-bundle"))}
        << QStringLiteral("--bundle");
    // Looked for without its dashes, so the row holds whether or not the message writes them.
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--verbose")} << QStringLiteral("verbose");
    QTest::newRow("stray argument") << QStringList{QStringLiteral("serve")} << QStringLiteral("serve");
}

// A refused command line ends the process with code 2 before it announces a port. stop() is called
// before the output is read, and its result is the exit code.
void TestDemoService::badCommandLinesAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    DemoServiceProcess service(arguments);
    QVERIFY(!service.isListening());
    QCOMPARE(service.stop(), 2);
    QVERIFY(!service.standardOutput().contains("listening"));
    QVERIFY2(service.standardError().contains(named.toUtf8()), service.standardError().constData());
}

// Rows with an empty "named" check only that the file's path is in the message, since an empty
// text is contained in any other. The other rows also ask for the place in the file that is wrong.
void TestDemoService::badAccountsFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("named");
    QTest::newRow("not JSON") << QByteArray("{\"accounts\": [") << QString();
    QTest::newRow("no accounts list") << QByteArray("{\"users\": []}") << QStringLiteral("\"accounts\"");
    QTest::newRow("entry without password") << QByteArray(R"({"accounts": [{"email": "x@orvelpath.example"}]})")
                                            << QStringLiteral("accounts[0]");
    // The second of the two entries is the one named, counted from 0.
    QTest::newRow("repeated e-mail") << QByteArray(R"({"accounts": [{"email": "x@orvelpath.example", "password": "a"},
                                                     {"email": "x@orvelpath.example", "password": "b"}]})")
                                     << QStringLiteral("accounts[1]");
    // The level is a number written as text. It must be refused and not converted.
    QTest::newRow("user field of the wrong type")
        << QByteArray(R"({"accounts": [{"email": "x@orvelpath.example", "password": "a", "user": {"level": "2"}}]})")
        << QStringLiteral("\"level\"");
    QTest::newRow("connection port as text")
        << QByteArray(R"({"accounts": [{"email": "x@orvelpath.example", "password": "a",
                          "user": {"connections": [{"port": "8388"}]}}]})")
        << QStringLiteral("connections[0].port");
    // 70000 is above 65535, the highest port that fits in 16 bits.
    QTest::newRow("shared port above 16 bits")
        << QByteArray(R"({"accounts": [{"email": "x@orvelpath.example", "password": "a",
                          "user": {"share_nodes": [{"port": 70000}]}}]})")
        << QStringLiteral("share_nodes[0].port");
    // Empty content tells the test to write no file, so the path passed to the service does not
    // exist.
    QTest::newRow("missing file") << QByteArray() << QString();
}

void TestDemoService::badAccountsFilesAreRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, named);
    // Builds one file name per row from its tag: "entry without password" gives
    // accounts-entry-without-password.json. No row finds a file written by another, which the
    // missing-file row depends on.
    const QString path = m_home.filePath(
        QStringLiteral("accounts-%1.json").arg(QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-')));
    if (!content.isEmpty())
        QVERIFY(writeFile(path, content));
    DemoServiceProcess service({QStringLiteral("--accounts"), path});
    QVERIFY(!service.isListening());
    QCOMPARE(service.stop(), 2);
    const QByteArray errors = service.standardError();
    QVERIFY2(errors.contains(path.toUtf8()), errors.constData());
    QVERIFY2(errors.contains(named.toUtf8()), errors.constData());
}

// Crosses seven requests with four bad keys into 28 rows. The bodies are well formed, so the key
// is the one thing wrong with the requests to known paths. The unknown path must also answer 403
// here, though it answers 404 with the right key: the key is checked before the path.
void TestDemoService::everyApiPathNeedsTheDeviceKey_data()
{
    QTest::addColumn<std::string>("method");
    QTest::addColumn<std::string>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<DeviceKey>("key");
    const struct {
        const char* name;
        std::string method;
        std::string path;
        QByteArray body;
    } requests[] = {
        {"log-in", "POST", kAuthPath, logInBody(m_email, m_password)},
        {"sign-up", "POST", kRegisterPath, signUpBody(uniqueEmail(), m_password, m_password)},
        {"user info", "GET", kUserInfoPath, {}},
        {"confirm e-mail", "GET", kConfirmPath, {}},
        {"refresh", "GET", kRefreshPath, {}},
        {"rescue", "GET", kRescuePath, {}},
        {"unknown path", "GET", "/api/device/unknown/", {}},
    };
    const struct {
        const char* name;
        DeviceKey key;
    } keys[] = {{"no key", DeviceKey::none},
                {"wrong key", DeviceKey::wrong},
                {"key with a byte more", DeviceKey::rightWithMore},
                {"key with a byte less", DeviceKey::rightShortened}};
    for (const auto& request : requests) {
        for (const auto& key : keys)
            QTest::addRow("%s, %s", request.name, key.name) << request.method << request.path << request.body << key.key;
    }
}

void TestDemoService::everyApiPathNeedsTheDeviceKey()
{
    QFETCH(std::string, method);
    QFETCH(std::string, path);
    QFETCH(QByteArray, body);
    QFETCH(DeviceKey, key);
    httplib::Headers headers = keyHeader(key);
    // A live token goes along, so a 403 can't be put down to a missing log-in.
    headers.emplace("Authorization", "JWT " + m_auth.token.toStdString());
    const HttpReply reply = httpRequest(m_service->port(), method, path, headers, body);
    QCOMPARE(reply.status, 403);
    // A refusal must be JSON with a reason under "detail", not just a status.
    QVERIFY(!detailOf(reply.body).isEmpty());
}

// Separates credentials that don't match, which give 401, from bodies that can't be read as a
// log-in, which give 400, and from a body over the size limit, which gives 413.
void TestDemoService::logIn_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("right credentials") << logInBody(m_email, m_password) << 200;
    QTest::newRow("wrong password") << logInBody(m_email, m_password + u'x') << 401;
    // Needs a built-in password with at least one lower-case letter; otherwise this would be the
    // right password and the row would expect the wrong status.
    QTest::newRow("password of another case") << logInBody(m_email, m_password.toUpper()) << 401;
    // Gives the same status as a wrong password, so the status does not tell whether the account
    // exists.
    QTest::newRow("unknown user") << logInBody(QStringLiteral("nobody@orvelpath.example"), m_password) << 401;
    QTest::newRow("not JSON") << QByteArray("username=a&password=b") << 400;
    QTest::newRow("JSON array") << QByteArray("[\"a\", \"b\"]") << 400;
    QTest::newRow("password as a number") << QByteArray(R"({"username": "a@orvelpath.example", "password": 5})")
                                          << 400;
    QTest::newRow("password missing") << jsonBody({{QStringLiteral("username"), m_email}}) << 400;
    // The password alone is 102,400 characters, so the body is larger still.
    QTest::newRow("body too large") << logInBody(m_email, QString(100 * 1024, u'p')) << 413;
}

void TestDemoService::logIn()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const HttpReply reply = httpRequest(m_service->port(), "POST", kAuthPath, keyHeader(), body);
    QCOMPARE(reply.status, status);
    QVERIFY(reply.contentType.startsWith("application/json"));
    // Refused rows end here, after the check that the error body gives a reason; the checks below
    // need a decoded Auth.
    if (status != 200) {
        QVERIFY(!detailOf(reply.body).isEmpty());
        return;
    }
    const Result<Auth, ModelError> auth = Auth::fromJson(reply.body);
    // The message argument may be evaluated even when the check passes, so error() is asked for
    // only when there is one.
    QVERIFY2(auth.ok(), qPrintable(auth ? QString() : auth.error().description()));
    QCOMPARE(auth->user.username, m_email);
    // Exactly 43 characters of the URL-safe base64 alphabet, without padding, so the token can go
    // into a header as it is.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(auth->token).hasMatch());
    // Each log-in has to give a token of its own, even for an account that is already signed in.
    QVERIFY(auth->token != m_auth.token);
    QVERIFY(auth->token_expires > now());
    QVERIFY(auth->refresh_expires >= auth->token_expires);
}

void TestDemoService::signUp_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // Not used by any other row, so this name is still free when the row runs.
    const QString fresh = uniqueEmail();
    QTest::newRow("new name") << signUpBody(fresh, QStringLiteral("fresh-password"), QStringLiteral("fresh-password"))
                              << 200;
    // The two passwords match, so the refusal must come from the name. The built-in account counts
    // as taken like any other.
    QTest::newRow("taken name") << signUpBody(m_email, QStringLiteral("other"), QStringLiteral("other")) << 400;
    QTest::newRow("mismatched password2")
        << signUpBody(uniqueEmail(), QStringLiteral("one-password"), QStringLiteral("another-password")) << 400;
    QTest::newRow("blank name") << signUpBody(QString(), QStringLiteral("p"), QStringLiteral("p")) << 400;
    // The log-in body has the name and the password but lacks password2.
    QTest::newRow("password2 missing") << logInBody(uniqueEmail(), QStringLiteral("p")) << 400;
    QTest::newRow("not JSON") << QByteArray("{\"username\": ") << 400;
}

// The successful row leaves its account in the shared process. It can't be run twice with the same
// body, which the last check makes use of.
void TestDemoService::signUp()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const HttpReply reply = httpRequest(m_service->port(), "POST", kRegisterPath, keyHeader(), body);
    QCOMPARE(reply.status, status);
    if (status != 200) {
        QVERIFY(!detailOf(reply.body).isEmpty());
        return;
    }
    // Reads the name and password back out of the body that was sent, so the row needs no further
    // columns for them.
    const QJsonObject sent = QJsonDocument::fromJson(body).object();
    const QString email = sent.value(QStringLiteral("username")).toString();
    const Result<Auth, ModelError> auth = Auth::fromJson(reply.body);
    QVERIFY(auth.ok());
    QCOMPARE(auth->user.username, email);
    // The new account signs in, and a second sign-up with its name is refused.
    QCOMPARE(logInOrFail(*m_service, email, sent.value(QStringLiteral("password")).toString()).user.username, email);
    QCOMPARE(httpRequest(m_service->port(), "POST", kRegisterPath, keyHeader(), body).status, 400);
}

// Three paths with five credentials each give 15 rows. The live-token row comes first for each
// path and changes state: it confirms the built-in account and issues a further token, while
// m_auth.token stays usable for the rows after it.
void TestDemoService::tokenProtectedPaths_data()
{
    QTest::addColumn<std::string>("path");
    QTest::addColumn<Credential>("credential");
    QTest::addColumn<int>("status");
    const std::string paths[] = {kUserInfoPath, kConfirmPath, kRefreshPath};
    const struct {
        const char* name;
        Credential credential;
        int status;
    } cases[] = {
        {"live token", Credential::valid, 200},
        {"no Authorization", Credential::none, 401},
        {"unknown token", Credential::unknown, 401},
        {"Bearer scheme", Credential::otherScheme, 401},
        {"JWT without token", Credential::schemeAlone, 401},
    };
    for (const std::string& path : paths) {
        for (const auto& each : cases)
            QTest::addRow("%s, %s", path.c_str(), each.name) << path << each.credential << each.status;
    }
}

// Sends the right device key in each row, so a 401 comes from the Authorization header alone.
void TestDemoService::tokenProtectedPaths()
{
    QFETCH(std::string, path);
    QFETCH(Credential, credential);
    QFETCH(int, status);
    httplib::Headers headers = keyHeader();
    const std::string token = m_auth.token.toStdString();
    switch (credential) {
    case Credential::valid:
        headers.emplace("Authorization", "JWT " + token);
        break;
    case Credential::none:
        break;
    case Credential::unknown:
        // As long as a real token and made of characters a token may hold, so it can be refused
        // only for not having been issued.
        headers.emplace("Authorization", "JWT " + std::string(token.size(), 'Q'));
        break;
    case Credential::otherScheme:
        // The token itself is live here; the scheme in front of it is what must be refused.
        headers.emplace("Authorization", "Bearer " + token);
        break;
    case Credential::schemeAlone:
        headers.emplace("Authorization", "JWT ");
        break;
    }
    const HttpReply reply = httpRequest(m_service->port(), "GET", path, headers);
    QCOMPARE(reply.status, status);
    // Only the user-info reply is decoded here. The bodies of the other two paths are checked in
    // confirmingMarksTheUser and refreshIssuesAWorkingToken.
    if (status != 200)
        QVERIFY(!detailOf(reply.body).isEmpty());
    else if (path == kUserInfoPath)
        QCOMPARE(User::fromJson(reply.body)->username, m_email);
}

void TestDemoService::refreshIssuesAWorkingToken()
{
    const HttpReply reply = httpRequest(m_service->port(), "GET", kRefreshPath, tokenHeaders(m_auth.token));
    QCOMPARE(reply.status, 200);
    const Result<Auth, ModelError> fresh = Auth::fromJson(reply.body);
    QVERIFY(fresh.ok());
    QVERIFY(fresh->token != m_auth.token);
    QCOMPARE(fresh->user.username, m_email);
    QVERIFY(fresh->token_expires > now());
    // The old token must go on working beside the new one. Later tests depend on that, as they
    // still send m_auth.token.
    for (const QString& token : {fresh->token, m_auth.token})
        QCOMPARE(httpRequest(m_service->port(), "GET", kUserInfoPath, tokenHeaders(token)).status, 200);
}

void TestDemoService::confirmingMarksTheUser()
{
    // Takes a new account because the built-in one has already been confirmed by the live-token
    // row of tokenProtectedPaths, and this test has to see the flag go from false to true.
    const QString email = uniqueEmail();
    const QByteArray body = signUpBody(email, QStringLiteral("confirm-me"), QStringLiteral("confirm-me"));
    const HttpReply signedUp = httpRequest(m_service->port(), "POST", kRegisterPath, keyHeader(), body);
    QCOMPARE(signedUp.status, 200);
    const Auth auth = Auth::fromJson(signedUp.body).value();
    QCOMPARE(auth.user.is_confirmed, false);

    const HttpReply confirmed = httpRequest(m_service->port(), "GET", kConfirmPath, tokenHeaders(auth.token));
    QCOMPARE(confirmed.status, 200);
    // Success is an empty JSON object, so the new state has to be fetched from the user-info path.
    QCOMPARE(QJsonDocument::fromJson(confirmed.body).object(), QJsonObject());

    const HttpReply info = httpRequest(m_service->port(), "GET", kUserInfoPath, tokenHeaders(auth.token));
    QCOMPARE(info.status, 200);
    QCOMPARE(User::fromJson(info.body)->is_confirmed, true);
    // Other accounts stay as they were.
    const HttpReply other = httpRequest(m_service->port(), "GET", kUserInfoPath, tokenHeaders(m_auth.token));
    QCOMPARE(User::fromJson(other.body)->username, m_email);
}

// Runs a process of its own with a token lifetime of 0 seconds, so a token has run out as soon as
// it is issued and the test needs no waiting. The user-info and confirm paths refuse such a token,
// while the refresh path still takes it.
void TestDemoService::expiredTokensAreOnlyRefreshed()
{
    DemoServiceProcess service({QStringLiteral("--token-lifetime"), QStringLiteral("0")});
    QVERIFY(service.isListening());
    const Auth auth = logInOrFail(service, m_email, m_password);
    // Equality is allowed: with a lifetime of 0 the expiry can fall in the very second of the
    // log-in.
    QVERIFY(auth.token_expires <= now());

    QCOMPARE(httpRequest(service.port(), "GET", kUserInfoPath, tokenHeaders(auth.token)).status, 401);
    QCOMPARE(httpRequest(service.port(), "GET", kConfirmPath, tokenHeaders(auth.token)).status, 401);

    // Each refreshed token has run out as well, and is refreshed in its turn.
    QString token = auth.token;
    // The first round refreshes the token from the log-in, the second one that came from a refresh
    // itself. This shows that the chain does not end after one step.
    for (int round = 0; round < 2; ++round) {
        const HttpReply refreshed = httpRequest(service.port(), "GET", kRefreshPath, tokenHeaders(token));
        QCOMPARE(refreshed.status, 200);
        const Auth fresh = Auth::fromJson(refreshed.body).value();
        QVERIFY(fresh.token != token);
        QVERIFY(fresh.token_expires <= now());
        QCOMPARE(fresh.user.username, m_email);
        QCOMPARE(httpRequest(service.port(), "GET", kUserInfoPath, tokenHeaders(fresh.token)).status, 401);
        token = fresh.token;
    }
    QCOMPARE(service.stop(), 0);
}

// A known path with another method counts as unknown, so these rows expect 404 and not 405.
void TestDemoService::unknownPathsAreNotFound_data()
{
    QTest::addColumn<std::string>("method");
    QTest::addColumn<std::string>("path");
    QTest::newRow("unknown API path") << std::string("GET") << std::string("/api/device/unknown/");
    QTest::newRow("API root") << std::string("GET") << std::string("/api/");
    QTest::newRow("log-in path with GET") << std::string("GET") << kAuthPath;
    QTest::newRow("rescue path with POST") << std::string("POST") << kRescuePath;
    QTest::newRow("user info with PUT") << std::string("PUT") << kUserInfoPath;
    QTest::newRow("path without its final slash") << std::string("GET") << std::string("/api/device/rescue");
    QTest::newRow("outside the API") << std::string("GET") << std::string("/device/rescue/");
}

void TestDemoService::unknownPathsAreNotFound()
{
    QFETCH(std::string, method);
    QFETCH(std::string, path);
    // Sends the right key and a live token, so neither 403 nor 401 can hide the 404.
    const HttpReply reply = httpRequest(m_service->port(), method, path, tokenHeaders(m_auth.token), "{}");
    QCOMPARE(reply.status, 404);
    QVERIFY(!detailOf(reply.body).isEmpty());
}

void TestDemoService::rescueIsSealedWithTheDataPassword_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("domains"); // "OWN" stands for the service's own address
    QTest::addColumn<QString>("website");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("version");
    // Without options the service names its own address as the one domain and leaves out the other
    // three values, which the test compares as empty strings.
    QTest::newRow("defaults") << QStringList() << QStringList{QStringLiteral("OWN")} << QString() << QString()
                              << QString();
    // "b" is given before "a" so that a sorted list would fail: the domains must come in the order
    // of the options.
    QTest::newRow("given domains in order, website, secret and version")
        << QStringList{QStringLiteral("--rescue-domain"),  QStringLiteral("https://b.orvelpath.example/"),
                       QStringLiteral("--rescue-domain"),  QStringLiteral("https://a.orvelpath.example/"),
                       QStringLiteral("--rescue-website"), QStringLiteral("https://www.orvelpath.example/"),
                       QStringLiteral("--rescue-secret"),  QStringLiteral("https://s.orvelpath.example/"),
                       QStringLiteral("--rescue-version"), QStringLiteral("2.0.1")}
        << QStringList{QStringLiteral("https://b.orvelpath.example/"), QStringLiteral("https://a.orvelpath.example/")}
        << QStringLiteral("https://www.orvelpath.example/") << QStringLiteral("https://s.orvelpath.example/")
        << QStringLiteral("2.0.1");
}

// Opens the reply with the data password from the build settings and decodes the content as a
// Rescue, the two steps a client needs. Each row starts its own process because the options are
// read at the start.
void TestDemoService::rescueIsSealedWithTheDataPassword()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, domains);
    QFETCH(QString, website);
    QFETCH(QString, secret);
    QFETCH(QString, version);
    DemoServiceProcess service(arguments);
    QVERIFY(service.isListening());
    const QString own = QStringLiteral("http://127.0.0.1:%1/").arg(service.port());
    domains.replaceInStrings(QStringLiteral("OWN"), own);

    // No token needed: the client asks before it has signed in.
    const HttpReply reply = httpRequest(service.port(), "GET", kRescuePath, keyHeader());
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.contentType, QByteArray("application/octet-stream"));
    const Result<QByteArray, ContainerError> plain = openContainer(reply.body, setting("DataPassword"));
    QVERIFY2(plain.ok(), qPrintable(plain ? QString() : plain.error().description()));
    const Result<Rescue, ModelError> rescue = Rescue::fromJson(plain.value());
    QVERIFY(rescue.ok());

    QStringList urls;
    for (const Domain& domain : rescue->domains) {
        urls.append(domain.url);
        QVERIFY(!domain.is_blocked);
        // A start time in the future would mean a domain that can't be used yet.
        QVERIFY(domain.date_start <= now());
    }
    // Compares the whole lists, so a missing, extra or reordered domain fails.
    QCOMPARE(urls, domains);
    // value_or makes an absent value equal to the empty column of the defaults row.
    QCOMPARE(rescue->website.value_or(QString()), website);
    QCOMPARE(rescue->secret.value_or(QString()), secret);
    QCOMPARE(rescue->macos_version.value_or(QString()), version);
    // Sealed afresh for every request.
    QVERIFY(httpRequest(service.port(), "GET", kRescuePath, keyHeader()).body != reply.body);
    QCOMPARE(service.stop(), 0);
}

// The accounts, passwords and servers expected here stand in demo-accounts.json, so the file and
// these checks have to change together. The ss options differ from the default port, so their
// values can be told apart in the replies.
void TestDemoService::accountsFileGivesItsAccounts()
{
    const QString file = sourceDir() + QStringLiteral("/tests/data/tools/demo-accounts.json");
    DemoServiceProcess service({QStringLiteral("--accounts"), file, QStringLiteral("--ss-server"),
                                QStringLiteral("127.0.0.1:18388"), QStringLiteral("--ss-password"),
                                QStringLiteral("ss-test-password"), QStringLiteral("--ss-method"),
                                QStringLiteral("aes-128-gcm")});
    QVERIFY(service.isListening());

    // The built-in account is not there when a file names the accounts.
    QCOMPARE(httpRequest(service.port(), "POST", kAuthPath, keyHeader(), logInBody(m_email, m_password)).status, 401);

    const User carol
        = logInOrFail(service, QStringLiteral("carol@orvelpath.example"), QStringLiteral("carol-test-password")).user;
    QCOMPARE(carol.username, QStringLiteral("carol@orvelpath.example"));
    QCOMPARE(carol.is_confirmed, true);
    // QCOMPARE wants the same type on both sides, hence the qint64 around the plain number.
    QCOMPARE(carol.level, qint64(3));
    // The feed address holds the port of this very process, so it can't come from the accounts
    // file.
    QCOMPARE(carol.subscribe_link, QStringLiteral("http://127.0.0.1:%1/feed/").arg(service.port()));
    QVERIFY(carol.share_nodes.isEmpty());
    QCOMPARE(carol.connections.size(), 2);
    // Refers into carol, which is a local constant, so the reference holds to the end of the test.
    const Connection& own = carol.connections.at(0);
    QCOMPARE(own.server, QStringLiteral("192.0.2.10"));
    QCOMPARE(own.port, qint64(9001));
    QCOMPARE(own.password, QStringLiteral("own-server-password"));
    QCOMPARE(own.method, QStringLiteral("aes-256-gcm"));
    QCOMPARE(own.node_mark, std::optional<QString>(QStringLiteral("Osaka 2")));
    // Left out of the file: the local ss-server of the options.
    const Connection& relay = carol.connections.at(1);
    QCOMPARE(relay.name, QStringLiteral("Local relay"));
    QCOMPARE(relay.server, QStringLiteral("127.0.0.1"));
    QCOMPARE(relay.port, qint64(18388));
    QCOMPARE(relay.password, QStringLiteral("ss-test-password"));
    QCOMPARE(relay.method, QStringLiteral("aes-128-gcm"));
    QCOMPARE(relay.ss_protocol, QStringLiteral("origin"));
    QCOMPARE(relay.obfs, QStringLiteral("plain"));
    QCOMPARE(relay.is_shared, false);

    const User dave
        = logInOrFail(service, QStringLiteral("dave@orvelpath.example"), QStringLiteral("dave-test-password")).user;
    QCOMPARE(dave.is_confirmed, false);
    QVERIFY(!dave.connections.isEmpty());
    QVERIFY(!dave.share_nodes.isEmpty());
    // Walks both lists together. Each entry must point at the server from the options, and its
    // shared flag must be set exactly when it stands in share_nodes.
    for (const Connection& connection : dave.connections + dave.share_nodes) {
        QCOMPARE(connection.server, QStringLiteral("127.0.0.1"));
        QCOMPARE(connection.port, qint64(18388));
        QCOMPARE(connection.is_shared, dave.share_nodes.contains(connection));
    }
    QCOMPARE(service.stop(), 0);
}

// Keeps the example file that comes with the tool loadable. Its log-in and its numbers of servers
// are repeated here, so an edit to the example may need one here as well.
void TestDemoService::theExampleAccountsFileServes()
{
    DemoServiceProcess service(
        {QStringLiteral("--accounts"), sourceDir() + QStringLiteral("/tools/demo-service/accounts.example.json")});
    QVERIFY2(service.isListening(), service.standardError().constData());
    const User alice
        = logInOrFail(service, QStringLiteral("alice@orvelpath.example"), QStringLiteral("alice-demo-password")).user;
    QCOMPARE(alice.connections.size(), 2);
    QCOMPARE(alice.share_nodes.size(), 1);
    QCOMPARE(service.stop(), 0);
}

// A file is served only if its name is on the service's list and the bundle holds it; the rows
// after the first three break one of these or try to leave the folder. The contents must match
// those written in ruleFilesAreServedByName.
void TestDemoService::ruleFilesAreServedByName_data()
{
    QTest::addColumn<std::string>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("gfwlist.txt") << std::string("/rules/gfwlist.txt") << 200 << QByteArray("Z2Z3bGlzdA==\n")
                                 << QByteArray("text/plain");
    QTest::newRow("whitelist.pac") << std::string("/rules/whitelist.pac") << 200
                                   << QByteArray("function FindProxyForURL(url, host) { return \"DIRECT\"; }\n")
                                   << QByteArray("application/x-ns-proxy-autoconfig");
    QTest::newRow("chn.acl") << std::string("/rules/chn.acl") << 200 << QByteArray("[proxy_all]\n")
                             << QByteArray("text/plain");
    QTest::newRow("a listed file the bundle lacks") << std::string("/rules/gfwlist.acl") << 404 << QByteArray()
                                                    << QByteArray();
    // This file is written into the bundle, so the 404 can't come from its absence.
    QTest::newRow("a bundle file not listed") << std::string("/rules/user-rule.txt") << 404 << QByteArray()
                                              << QByteArray();
    QTest::newRow("the build settings") << std::string("/rules/build-settings.json") << 404 << QByteArray()
                                        << QByteArray();
    QTest::newRow("dot-dot") << std::string("/rules/../build-settings.json") << 404 << QByteArray() << QByteArray();
    // %2e%2e%2f is "../" in escaped form, so the path points at the build settings once it is
    // decoded.
    QTest::newRow("escaped dot-dot") << std::string("/rules/%2e%2e%2fbuild-settings.json") << 404 << QByteArray()
                                     << QByteArray();
    // Decodes to /rules/chn.acl/../../Info.json: it starts with a name that is served and then
    // climbs out.
    QTest::newRow("escaped slash after a name") << std::string("/rules/chn.acl%2f..%2f..%2fInfo.json") << 404
                                                << QByteArray() << QByteArray();
    QTest::newRow("the folder itself") << std::string("/rules/") << 404 << QByteArray() << QByteArray();
    QTest::newRow("a name with a final slash") << std::string("/rules/chn.acl/") << 404 << QByteArray()
                                               << QByteArray();
}

void TestDemoService::ruleFilesAreServedByName()
{
    QFETCH(std::string, path);
    QFETCH(int, status);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, contentType);
    // The first row sets up the folder and the process, and later rows use them again. The process
    // is set last, so after a failed copy or write the next row starts over with a new folder.
    if (!m_rulesService) {
        // A bundle of its own, so the rows know exactly which files it holds.
        m_rulesBundle = std::make_unique<QTemporaryDir>();
        const QDir bundle(m_rulesBundle->path());
        // The staged bundle supplies the two JSON files; the rule files are written here with
        // known contents.
        const QString staged = qEnvironmentVariable("ORVELPATH_BUNDLE_DIR");
        for (const QString& name : {QStringLiteral("Info.json"), QStringLiteral("build-settings.json")})
            QVERIFY(QFile::copy(staged + u'/' + name, bundle.filePath(name)));
        QVERIFY(writeFile(bundle.filePath(QStringLiteral("gfwlist.txt")), "Z2Z3bGlzdA==\n"));
        QVERIFY(writeFile(bundle.filePath(QStringLiteral("whitelist.pac")),
                          "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n"));
        QVERIFY(writeFile(bundle.filePath(QStringLiteral("chn.acl")), "[proxy_all]\n"));
        QVERIFY(writeFile(bundle.filePath(QStringLiteral("user-rule.txt")), "! mine\n"));
        m_rulesService = std::make_unique<DemoServiceProcess>(QStringList{QStringLiteral("--bundle"), bundle.path()});
        QVERIFY(m_rulesService->isListening());
    }
    // No headers are sent: rule files need neither the device key nor a token.
    const HttpReply reply = httpRequest(m_rulesService->port(), "GET", path);
    QCOMPARE(reply.status, status);
    if (status == 200) {
        QCOMPARE(reply.body, content);
        // Compares only the beginning, so a charset after the type is allowed.
        QVERIFY2(reply.contentType.startsWith(contentType), reply.contentType.constData());
    } else {
        // The build settings lie in the same folder. Whatever the status, their text must not turn
        // up in a refusal.
        QVERIFY(!reply.body.contains("DataPassword"));
    }
}

// The names a full bundle has to provide, gfwlist.acl included, which the small bundle of the test
// before this one leaves out.
void TestDemoService::theBundlesRuleFilesAreServed_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"gfwlist.txt", "whitelist.pac", "chn.acl", "gfwlist.acl"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Asks the shared process, started without --bundle, and compares the reply byte for byte with the
// file in the staged bundle.
void TestDemoService::theBundlesRuleFilesAreServed()
{
    QFETCH(QString, name);
    QFile file(qEnvironmentVariable("ORVELPATH_BUNDLE_DIR") + u'/' + name);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const HttpReply reply = httpRequest(m_service->port(), "GET", "/rules/" + name.toStdString());
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.body == file.readAll());
}

void TestDemoService::feedListsTheConnections()
{
    const QString file = sourceDir() + QStringLiteral("/tests/data/tools/demo-accounts.json");
    DemoServiceProcess service({QStringLiteral("--accounts"), file, QStringLiteral("--ss-password"),
                                QStringLiteral("ss-test-password")});
    QVERIFY(service.isListening());
    // The feed is sent without a device key. A token header is accepted but must not change the
    // answer, as the second request shows.
    const HttpReply plain = httpRequest(service.port(), "GET", "/feed/");
    QCOMPARE(plain.status, 200);
    const HttpReply withToken = httpRequest(service.port(), "GET", "/feed/", {{"token", "subscription-token"}});
    QCOMPARE(withToken.status, 200);
    QCOMPARE(withToken.body, plain.body);

    // The whole feed is one base64 text. A failed decode gives an empty string, and the check
    // below then shows the raw body.
    const QString text = fromUrlSafeBase64(QString::fromLatin1(plain.body.trimmed()));
    QVERIFY2(!text.isEmpty(), plain.body.constData());
    QStringList links;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("ssr://[A-Za-z0-9_-]+")).globalMatch(text);
    while (it.hasNext())
        links.append(it.next().captured());
    // The feed states its number of links as MAX=, which must agree with the links found: with
    // three links the text has to hold MAX=3.
    const QRegularExpressionMatch marker = QRegularExpression(QStringLiteral("MAX=([0-9]+)")).match(text);
    QVERIFY(marker.hasMatch());
    QCOMPARE(marker.captured(1).toInt(), links.size());

    // A set drops repeated names, so its size equals the number of links only when no name occurs
    // twice.
    QSet<QString> remarks;
    for (const QString& link : links) {
        const std::optional<SsrLink> read = readSsrLink(link);
        QVERIFY2(read, qPrintable(link));
        QCOMPARE(read->group, QStringLiteral("Orvelpath Demo"));
        remarks.insert(read->remarks);
        if (read->remarks == QStringLiteral("Osaka 2")) {
            QCOMPARE(read->host, QStringLiteral("192.0.2.10"));
            QCOMPARE(read->port, 9001);
            QCOMPARE(read->protocol, QStringLiteral("origin"));
            QCOMPARE(read->method, QStringLiteral("aes-256-gcm"));
            QCOMPARE(read->obfs, QStringLiteral("plain"));
            QCOMPARE(read->password, QStringLiteral("own-server-password"));
        } else {
            QCOMPARE(read->host, QStringLiteral("127.0.0.1"));
            QCOMPARE(read->port, 8388);
            QCOMPARE(read->password, QStringLiteral("ss-test-password"));
        }
    }
    // carol's two servers and dave's demo servers, each once.
    QCOMPARE(remarks.size(), links.size());
    QVERIFY(remarks.contains(QStringLiteral("Osaka 2")));
    QVERIFY(remarks.contains(QStringLiteral("Local relay")));
    QVERIFY(remarks.contains(QStringLiteral("Demo shared server")));

    // A sign-up gets the same demo servers as dave: the feed lists them once still.
    const QByteArray body = signUpBody(uniqueEmail(), QStringLiteral("p"), QStringLiteral("p"));
    QCOMPARE(httpRequest(service.port(), "POST", kRegisterPath, keyHeader(), body).status, 200);
    // The bodies must be identical, which also fixes the order of the links and rules out anything
    // that varies between requests.
    QCOMPARE(httpRequest(service.port(), "GET", "/feed/").body, plain.body);
    QCOMPARE(service.stop(), 0);
}

void TestDemoService::logHasOneLinePerRequestAndNoSecrets()
{
    // A process of its own, so its log holds the requests below and no others.
    DemoServiceProcess service;
    QVERIFY(service.isListening());
    QStringList expected;
    // Starts with the secrets known from the settings; passwords and tokens that arise during the
    // test are added once the requests are done.
    QStringList secrets{m_deviceKey, m_password, setting("DataPassword"), setting("DemoShadowsocksPassword")};
    // Sends a request and notes the log line it should leave, for example "GET /feed/ 200".
    // Requests have to go through this function, or the comparison with the log at the end fails.
    const auto send = [&](const std::string& method, const std::string& path, const httplib::Headers& headers,
                          const QByteArray& body = {}) {
        const HttpReply reply = httpRequest(service.port(), method, path, headers, body);
        expected.append(QStringLiteral("%1 %2 %3").arg(QString::fromStdString(method), QString::fromStdString(path))
                            .arg(reply.status));
        return reply;
    };

    const Auth auth = Auth::fromJson(send("POST", kAuthPath, keyHeader(), logInBody(m_email, m_password)).body).value();
    const QString wrongPassword = QStringLiteral("wrong-password-for-the-log");
    const QString newPassword = QStringLiteral("sign-up-password-for-the-log");
    // Refused requests are covered too: a wrong password must not be logged either.
    send("POST", kAuthPath, keyHeader(), logInBody(m_email, wrongPassword));
    const HttpReply signedUp
        = send("POST", kRegisterPath, keyHeader(), signUpBody(uniqueEmail(), newPassword, newPassword));
    send("GET", kUserInfoPath, tokenHeaders(auth.token));
    const Auth refreshed = Auth::fromJson(send("GET", kRefreshPath, tokenHeaders(auth.token)).body).value();
    send("GET", kConfirmPath, tokenHeaders(refreshed.token));
    send("GET", kRescuePath, keyHeader());
    send("GET", "/feed/", {{"token", "feed-token-for-the-log"}});
    // A request with a wrong key is answered 403 and still has to leave its line, without the
    // token it carried.
    send("GET", kUserInfoPath, tokenHeaders(auth.token, DeviceKey::wrong));
    secrets << wrongPassword << newPassword << auth.token << refreshed.token
            << Auth::fromJson(signedUp.body)->token << QStringLiteral("feed-token-for-the-log");
    // The process has to end before its error output is read, so that the last lines are in it.
    QCOMPARE(service.stop(), 0);

    const QString log = QString::fromUtf8(service.standardError());
    for (const QString& secret : secrets)
        QVERIFY2(!log.contains(secret), qPrintable(QStringLiteral("the log holds a secret: ") + log));
    QStringList logged;
    // A line is a time that ends in Z, then the method, the path and a three-digit status. The
    // group leaves out the time, so the rest can be compared with the expected lines.
    const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (\\S+ \\S+ \\d{3})$"));
    for (const QString& each : log.split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(each);
        // A line in any other form fails, so the log may hold nothing but request lines.
        QVERIFY2(match.hasMatch(), qPrintable(each));
        logged.append(match.captured(1));
    }
    // The requests were sent one after the other, so the order must match as well as the text.
    QCOMPARE(logged, expected);
    // Standard output holds the listening line and nothing more; the log goes to standard error.
    QCOMPARE(service.standardOutput(), service.listeningLine());
}

void TestDemoService::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// Sends one request before the signal, so the process is stopped after it has served something.
// Both signals must lead to exit code 0 and add nothing to standard output.
void TestDemoService::stopsCleanlyOnSignal()
{
    QFETCH(int, signal);
    DemoServiceProcess service;
    QVERIFY(service.isListening());
    QCOMPARE(httpRequest(service.port(), "GET", "/feed/").status, 200);
    QCOMPARE(service.stop(signal), 0);
    QCOMPARE(service.standardOutput(), service.listeningLine());
}

// Runs the tests under a QCoreApplication, with no display needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDemoService)
#include "tst_demoservice.moc"
