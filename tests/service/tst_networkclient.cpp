/*
 * Sends requests from real clients to a recording server on the loopback address and checks both
 * sides: what reached the server, and which completion ran with what. The tests hand over the
 * completions from Ends, which count into a shared Ending, and wait for the first one before they
 * look at the result. One server with its request log serves the whole run, so header tests look
 * only at the entries added after their own start. The later tests cover log entries, connection
 * and certificate failures, the order of completions and how long clients live.
 */
#include "support/RecordingServer.h"
#include "ServiceTestSupport.h"
#include "platform/UserDefaults.h"
#include "service/NetworkClient.h"
#include "service/ServiceConstants.h"
#include "support/LoopbackPort.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <QtTest>

namespace {

// The build's device key: every test client carries it, like the shared one.
QString deviceKey()
{
    // Falls back to empty text when the build has no key, so a client made with it still carries a
    // key, unlike one made with no value at all.
    return kDeviceKey().value_or(QString());
}

// Starts from the fixture so that the other required fields are filled; only the token matters for
// the Authorization header.
Auth authWithToken(const QString& token)
{
    Auth auth = Auth::fromJson(testData(QStringLiteral("service/auth.json"))).value();
    auth.token = token;
    return auth;
}

// What one request ended in.
struct Ending {
    int successes = 0;
    int failures = 0;
    QByteArray bytes;
    std::optional<NetworkError> error;
    // Starts as true and is combined with each completion, so a single one on another thread turns
    // it false for good.
    bool onMainThread = true;

    int count() const { return successes + failures; }
};

// Completions that count how often they run, so a test sees exactly one ending per request.
struct Ends {
    // The completions copy this pointer, so one that runs late still writes to live memory after
    // the test's Ends is gone.
    std::shared_ptr<Ending> ending = std::make_shared<Ending>();

    NetworkClient::DataSuccess success() const
    {
        return [ending = ending](const QByteArray& bytes) {
            ++ending->successes;
            ending->bytes = bytes;
            ending->onMainThread &= QThread::currentThread() == qApp->thread();
        };
    }
    // Stores the decoded record in a holder shared with the test, which stays empty when decoding
    // fails; it does not note the thread, unlike the other two completions.
    template <typename T> NetworkClient::ObjSuccess<T> objSuccess(std::shared_ptr<std::optional<T>> record) const
    {
        return [ending = ending, record](const T& value) {
            ++ending->successes;
            *record = value;
        };
    }
    NetworkClient::Failure failure() const
    {
        return [ending = ending](const NetworkError& error) {
            ++ending->failures;
            ending->error = error;
            ending->onMainThread &= QThread::currentThread() == qApp->thread();
        };
    }
    bool wait() const
    {
        const bool ended = waitUntil([this] { return ending->count() > 0; });
        // Once the first ending has arrived, pending events are processed too, so a second
        // completion for the same request would be counted and fail the check for exactly one.
        drainEvents();
        return ended;
    }
};

} // namespace

class TestNetworkClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_server.isListening()); }

    // Settings are reset before each test and each data row, so a stored domain cannot carry over
    // into the next one.
    void init() { m_home.resetSettings(); }

    void requestsCarryTheFixedHeaderSet_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<bool>("withDeviceKey");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("requestPath");
        QTest::addColumn<std::optional<QByteArray>>("authorization");

        // No value and an empty text differ in these columns: without a path the base address
        // itself is requested, and without a token no Authorization header is expected.
        const std::optional<QString> none;
        const auto path = [](const char* text) { return std::optional<QString>(QString::fromLatin1(text)); };
        QTest::newRow("GET without an auth") << false << path("device/rescue/") << none << true << QByteArray("GET")
                                             << QByteArray("/api/device/rescue/") << std::optional<QByteArray>();
        QTest::newRow("GET with an auth")
            << false << path("device/userinfo/") << std::optional(QStringLiteral("t0k")) << true << QByteArray("GET")
            << QByteArray("/api/device/userinfo/") << std::optional<QByteArray>("JWT t0k");
        QTest::newRow("GET without a path asks for the base address")
            << false << none << none << true << QByteArray("GET") << QByteArray("/api/") << std::optional<QByteArray>();
        QTest::newRow("POST with its JSON body") << true << path("device/auth/") << none << true << QByteArray("POST")
                                                 << QByteArray("/api/device/auth/") << std::optional<QByteArray>();
        QTest::newRow("POST with an auth")
            << true << path("device/register/") << std::optional(QStringLiteral("abc")) << true << QByteArray("POST")
            << QByteArray("/api/device/register/") << std::optional<QByteArray>("JWT abc");
        QTest::newRow("a client without a device key sends none")
            << false << path("device/rescue/") << none << false << QByteArray("GET")
            << QByteArray("/api/device/rescue/") << std::optional<QByteArray>();
    }
    void requestsCarryTheFixedHeaderSet()
    {
        QFETCH(bool, upload);
        QFETCH(std::optional<QString>, path);
        QFETCH(std::optional<QString>, token);
        QFETCH(bool, withDeviceKey);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, requestPath);
        QFETCH(std::optional<QByteArray>, authorization);

        m_server.setReply(requestPath, {200, "{}"});
        const auto client = clientFor(m_server, withDeviceKey);
        const std::optional<Auth> auth = token ? std::optional(authWithToken(*token)) : std::nullopt;
        const QJsonObject body{{QStringLiteral("username"), QStringLiteral("ann@orvelpath.example")},
            {QStringLiteral("password"), QStringLiteral("pässword \"quoted\"")}};
        // The log already holds requests of earlier rows. Remembering its length lets mid(before)
        // return just the new ones; with 3 entries before and 4 after, the list holds the last
        // one.
        const qsizetype before = m_server.requests().size();
        Ends ends;
        if (upload)
            client->uploadForData(QString::fromLatin1(method), body, path, auth, ends.success(), ends.failure());
        else
            client->getData(path, auth, ends.success(), ends.failure());
        QVERIFY(ends.wait());
        QCOMPARE(ends.ending->successes, 1);

        const QList<RecordingServer::Request> requests = m_server.requests().mid(before);
        QCOMPARE(requests.size(), 1);
        const RecordingServer::Request& request = requests.first();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, requestPath);
        QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        // Without a device key the header has to be missing altogether; a header with an empty
        // value would fail here.
        QCOMPARE(request.headers.contains("device-key"), withDeviceKey);
        if (withDeviceKey)
            QCOMPARE(request.headers.value("device-key"), deviceKey().toUtf8());
        QCOMPARE(request.headers.contains("authorization"), authorization.has_value());
        if (authorization)
            QCOMPARE(request.headers.value("authorization"), *authorization);
        if (upload) {
            // The body has to be on one line, but it is compared as a parsed object, so the order
            // of its members does not matter. The umlaut and the quotes in the password check the
            // encoding on the way.
            QVERIFY(!request.body.contains('\n'));
            QCOMPARE(QJsonDocument::fromJson(request.body).object(), body);
        } else {
            QCOMPARE(request.body, QByteArray());
        }
    }

    void anEmptyTokenIsSentAsJwtAlone()
    {
        m_server.setReply("/api/device/userinfo/", {200, "{}"});
        const auto client = clientFor(m_server, true);
        const qsizetype before = m_server.requests().size();
        Ends ends;
        // An auth with an empty token still counts as an auth, so the header is sent; only a
        // missing auth leaves it out.
        client->getData(QStringLiteral("device/userinfo/"), authWithToken(QString()), ends.success(), ends.failure());
        QVERIFY(ends.wait());
        const QList<RecordingServer::Request> requests = m_server.requests().mid(before);
        QCOMPARE(requests.size(), 1);
        // One space after "JWT"; the server's parser drops the trailing blank of a header value.
        QCOMPARE(requests.first().headers.value("authorization").trimmed(), QByteArray("JWT"));
        QVERIFY(requests.first().headers.contains("authorization"));
    }

    void pathsFollowTheFinalSlashOfTheBase_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("a path") << QStringLiteral("https://api.orvelpath.example/api/")
                                << std::optional(QStringLiteral("device/auth/"))
                                << QStringLiteral("https://api.orvelpath.example/api/device/auth/");
        QTest::newRow("no path") << QStringLiteral("https://api.orvelpath.example/api/") << std::optional<QString>()
                                 << QStringLiteral("https://api.orvelpath.example/api/");
        // By the usual rules for relative addresses, "device/auth/" would replace the last segment
        // of a base without a final slash and lose "api". The client has to keep that segment.
        QTest::newRow("a base without its final slash")
            << QStringLiteral("https://api.orvelpath.example/api") << std::optional(QStringLiteral("device/auth/"))
            << QStringLiteral("https://api.orvelpath.example/api/device/auth/");
    }
    void pathsFollowTheFinalSlashOfTheBase()
    {
        QFETCH(QString, base);
        QFETCH(std::optional<QString>, path);
        QFETCH(QString, url);
        // Only the address is computed; no request is started, so the host names need not exist.
        QCOMPARE(NetworkClient::make(QUrl(base), std::nullopt)->requestURL(path), QUrl(url));
    }

    void repliesEndInOneCompletion_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("errorCode");
        // Zero means that the error must carry no response. The statuses 401, 403 and 404 keep
        // their own number as the error code, while other refusals share 10002 and give the real
        // status through the response.
        QTest::addColumn<int>("responseStatus");

        QTest::newRow("200 with a body") << 200 << QByteArray(R"({"a":1})") << true << 0 << 0;
        QTest::newRow("204 with an empty body succeeds with empty bytes") << 204 << QByteArray() << true << 0 << 0;
        QTest::newRow("401 is notAuthenticated") << 401 << QByteArray(R"({"detail":"no"})") << false << 401 << 0;
        QTest::newRow("403 is forbidden") << 403 << QByteArray() << false << 403 << 0;
        QTest::newRow("404 is notFound") << 404 << QByteArray("gone") << false << 404 << 0;
        QTest::newRow("400 is unknown with the response")
            << 400 << QByteArray(R"({"detail":"taken"})") << false << 10002 << 400;
        QTest::newRow("500 is unknown with the response") << 500 << QByteArray("oops") << false << 10002 << 500;
        QTest::newRow("302 is unknown and not followed") << 302 << QByteArray() << false << 10002 << 302;
    }
    void repliesEndInOneCompletion()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(int, errorCode);
        QFETCH(int, responseStatus);

        // A path of its own for each status keeps the rows apart: 401 is served under
        // /api/status/401/.
        const QByteArray path = "/api/status/" + QByteArray::number(status) + '/';
        RecordingServer::Reply reply(status, body);
        if (status == 302)
            reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("/api/redirected/")));
        m_server.setReply(path, reply);
        // The target of the redirect would answer with 200, so a client that followed it would end
        // in success and leave a visible entry in the request log.
        m_server.setReply("/api/redirected/", {200, "{}"});

        const auto client = clientFor(m_server, true);
        Ends ends;
        // The first five characters, "/api/", are cut off because the client's base address
        // supplies them: /api/status/401/ is requested as status/401/.
        client->getData(QString::fromLatin1(path.mid(5)), std::nullopt, ends.success(), ends.failure());
        QCOMPARE(ends.ending->count(), 0); // never inside the call
        QVERIFY(ends.wait());
        QCOMPARE(ends.ending->count(), 1);
        QVERIFY(ends.ending->onMainThread);
        QCOMPARE(ends.ending->successes, success ? 1 : 0);
        if (success) {
            QCOMPARE(ends.ending->bytes, body);
        } else {
            QCOMPARE(ends.ending->error->statusCode(), errorCode);
            // The response must be present exactly when the row names a status for it, so an
            // unexpected one fails as well as a missing one.
            QCOMPARE(ends.ending->error->response().has_value(), responseStatus != 0);
            if (responseStatus)
                QCOMPARE(ends.ending->error->response()->statusCode, responseStatus);
        }
        // This reads the whole log, not only this row's part, since no test may ever reach the
        // redirect target.
        for (const RecordingServer::Request& request : m_server.requests())
            QVERIFY(request.path != "/api/redirected/");
    }

    void recordsDecodeOrFailAsNetworkProblems_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");

        QTest::newRow("an auth") << 200 << testData(QStringLiteral("service/auth.json")) << true;
        // Empty bytes are a success for getData, as in the table above, but cannot become a
        // record, so getObj has to fail on the same reply.
        QTest::newRow("204 with an empty body") << 204 << QByteArray() << false;
        QTest::newRow("a reply that is not JSON") << 200 << QByteArray("<html>Bad gateway</html>") << false;
        QTest::newRow("JSON of another shape") << 200 << QByteArray(R"({"token": 7})") << false;
    }
    void recordsDecodeOrFailAsNetworkProblems()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);

        m_server.setReply("/api/device/refresh/", {status, body});
        const auto client = clientFor(m_server, true);
        Ends ends;
        const auto record = std::make_shared<std::optional<Auth>>();
        client->getObj<Auth>(
            QStringLiteral("device/refresh/"), std::nullopt, ends.objSuccess<Auth>(record), ends.failure());
        QVERIFY(ends.wait());
        QCOMPARE(ends.ending->count(), 1);
        QCOMPARE(record->has_value(), decodes);
        // A reply with status 200 that does not decode goes to the failure completion as a
        // networkProblem, the same kind as a connection that never came about.
        if (decodes)
            QCOMPARE(**record, Auth::fromJson(body).value());
        else
            QCOMPARE(ends.ending->error->kind(), NetworkError::Kind::networkProblem);
    }

    void uploadsLogTheirOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("entries");

        // The expected entries contain the full address, so they are built with the port this
        // server got in the current run.
        const QString url = QStringLiteral("http://127.0.0.1:%1/api/device/auth/").arg(m_server.port());
        QTest::newRow("decoded") << 200 << testData(QStringLiteral("service/auth.json"))
                                 << QStringList{
                                        QStringLiteral("INFO Successfully get data using method POST from ") + url};
        // The transfer and the decoding are logged separately: the reply arrived, hence the first
        // entry, and only then did its content fail.
        QTest::newRow("not decoded")
            << 200 << QByteArray("[]")
            << QStringList{QStringLiteral("INFO Successfully get data using method POST from ") + url,
                   QStringLiteral(
                       "WARNING Failed to decode data to JSON with ERROR: the JSON document is not an object")};
        // One refused upload gives two entries, an ERROR with the address and a WARNING without
        // it, in that order.
        QTest::newRow("refused")
            << 401 << QByteArray()
            << QStringList{QStringLiteral("ERROR Failed to get data using method POST from ") + url
                       + QStringLiteral(" with ERROR notAuthenticated"),
                   QStringLiteral("WARNING Failed to get data using method POST with ERROR: notAuthenticated")};
    }
    void uploadsLogTheirOutcome()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, entries);

        m_server.setReply("/api/device/auth/", {status, body});
        const auto client = clientFor(m_server, true);
        // The watcher starts just before the request, so entries from making the client do not
        // count.
        const LogWatcher log;
        Ends ends;
        const auto record = std::make_shared<std::optional<Auth>>();
        client->uploadForObj<Auth>(QStringLiteral("POST"),
            {{QStringLiteral("username"), QStringLiteral("ann@orvelpath.example")},
                {QStringLiteral("password"), QStringLiteral("hunter2-secret")}},
            QStringLiteral("device/auth/"), std::nullopt, ends.objSuccess<Auth>(record), ends.failure());
        QVERIFY(ends.wait());
        QCOMPARE(ends.ending->count(), 1);
        // Comparing the complete list also rules out an extra entry that shows the password from
        // the body.
        QCOMPARE(log.entries(), entries);
    }

    void getsLogNothingOfTheirOwn()
    {
        m_server.setReply("/api/device/userinfo/", {500, "oops"});
        const auto client = clientFor(m_server, true);
        const LogWatcher log;
        Ends ends;
        // The decoded record is of no interest here, so its holder is not kept. The reply is a
        // 500, which shows that even a failing get adds no entry, unlike a failing upload.
        client->getObj<User>(QStringLiteral("device/userinfo/"), authWithToken(QStringLiteral("t")),
            ends.objSuccess<User>(std::make_shared<std::optional<User>>()), ends.failure());
        QVERIFY(ends.wait());
        QCOMPARE(log.entries(), QStringList());
    }

    void aRefusedConnectionIsOneNetworkProblem()
    {
        // A port that was free a moment ago should have no listener, so the connection is refused
        // at once; zero would mean that no port was found.
        const quint16 port = freeLoopbackPort();
        QVERIFY(port > 0);

        const auto client
            = NetworkClient::make(QUrl(QStringLiteral("http://127.0.0.1:%1/api/").arg(port)), deviceKey());
        Ends ends;
        client->getData(QStringLiteral("device/rescue/"), std::nullopt, ends.success(), ends.failure());
        // Even a quick refusal must not call back from inside getData; the completion comes later,
        // from the event loop.
        QCOMPARE(ends.ending->count(), 0);
        QVERIFY(ends.wait());
        QCOMPARE(ends.ending->successes, 0);
        QCOMPARE(ends.ending->failures, 1);
        QCOMPARE(ends.ending->error->kind(), NetworkError::Kind::networkProblem);
    }

    void anUntrustedCertificateIsANetworkProblem()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString certificate = folder.filePath(QStringLiteral("cert.pem"));
        const QString key = folder.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate,
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        // Making an RSA key can take a while on a slow machine, hence the generous limit.
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);

        RecordingServer https(certificate, key);
        QVERIFY(https.isListening());
        https.setReply("/api/device/rescue/", {200, "{}"});
        const auto client = clientFor(https, true);
        Ends ends;
        client->getData(QStringLiteral("device/rescue/"), std::nullopt, ends.success(), ends.failure());
        QVERIFY(ends.wait());
        QCOMPARE(ends.ending->count(), 1);
        QCOMPARE(ends.ending->failures, 1);
        QCOMPARE(ends.ending->error->kind(), NetworkError::Kind::networkProblem);
        // The client has to break off during the TLS handshake, before it sends a request, so its
        // headers never reach this server.
        QCOMPARE(https.requests().size(), 0);
    }

    void completionsFollowTheOrderOfTheReplies()
    {
        m_server.setReply("/api/slow/", {200, "slow"});
        m_server.setReply("/api/fast/", {200, "fast"});
        // The first request is held back by the server while the second is answered. A client that
        // reported in the order of its calls would report nothing until the release, and the first
        // wait below would fail.
        m_server.hold("/api/slow/");
        const auto client = clientFor(m_server, true);
        QStringList order;
        const auto record = [&order](const QByteArray& bytes) { order << QString::fromLatin1(bytes); };
        // A failure puts its description into the same list, so the final comparison shows it in
        // place of the missing text.
        const auto failed = [&order](const NetworkError& error) { order << error.description(); };
        client->getData(QStringLiteral("slow/"), std::nullopt, record, failed);
        client->getData(QStringLiteral("fast/"), std::nullopt, record, failed);
        QVERIFY(waitUntil([&order] { return !order.isEmpty(); }));
        m_server.release("/api/slow/");
        QVERIFY(waitUntil([&order] { return order.size() == 2; }));
        QCOMPARE(order, (QStringList{QStringLiteral("fast"), QStringLiteral("slow")}));
    }

    void aClientLivesUntilItsRequestsHaveEnded()
    {
        m_server.setReply("/api/device/rescue/", {200, "sealed"});
        Ends ends;
        // The only pointer on the caller's side is a temporary that goes away at the end of this
        // statement, so the running request itself has to keep the client alive until it has
        // ended.
        clientFor(m_server, true)
            ->getData(QStringLiteral("device/rescue/"), std::nullopt, ends.success(), ends.failure());
        QVERIFY(ends.wait());
        QCOMPARE(ends.ending->bytes, QByteArray("sealed"));
    }

    void theSharedClientIsMadeFromTheSettingsUntilItIsEmptied()
    {
        UserDefaults::standard().setString(
            QStringLiteral("https://first.orvelpath.example/"), QStringLiteral("domain"));
        NetworkClient::resetShared();
        const std::shared_ptr<NetworkClient> first = NetworkClient::shared();
        // The base address is the stored domain with "api/" added to it.
        QCOMPARE(first->baseURL(), QUrl(QStringLiteral("https://first.orvelpath.example/api/")));
        QCOMPARE(first->deviceKey(), std::optional(deviceKey()));
        QCOMPARE(NetworkClient::shared(), first);

        UserDefaults::standard().setString(
            QStringLiteral("https://second.orvelpath.example/"), QStringLiteral("domain"));
        // Changing the setting alone has no effect on a client that already exists; it takes
        // resetShared to have the domain read again.
        QCOMPARE(NetworkClient::shared(), first);
        NetworkClient::resetShared();
        const std::shared_ptr<NetworkClient> second = NetworkClient::shared();
        // The variable first still holds the old client, so its memory cannot be used again and
        // different pointers really mean different clients.
        QVERIFY(second != first);
        QCOMPARE(second->baseURL(), QUrl(QStringLiteral("https://second.orvelpath.example/api/")));

        // The process-wide client is taken once and kept for the run.
        NetworkClient& kept = networkClient();
        NetworkClient::resetShared();
        // Emptying the shared client must not move or replace the one behind this reference, so
        // callers may hold on to it across a reset.
        QCOMPARE(&networkClient(), &kept);
        // Leaves no shared client from this test behind, so the next call to shared() makes a new
        // one.
        NetworkClient::resetShared();
    }

private:
    // The texts are joined without a separator, so the server's root address has to end in a
    // slash. Without the device key the client is made with no value, not with empty text.
    static std::shared_ptr<NetworkClient> clientFor(const RecordingServer& server, bool withDeviceKey)
    {
        return NetworkClient::make(QUrl(server.rootURL().toString() + QStringLiteral("api/")),
            withDeviceKey ? std::optional(deviceKey()) : std::nullopt);
    }

    TestHome m_home; // before the first log line: the logger keeps its file in this home
    RecordingServer m_server;
};

QTEST_GUILESS_MAIN(TestNetworkClient)
#include "tst_networkclient.moc"
