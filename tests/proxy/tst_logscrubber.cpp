#include "proxy/LogScrubber.h"

#include <QtTest>

class TestLogScrubber : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void masksCredentials_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJlLXBhcnQ");
        QTest::newRow("JSON web token in prose") << QStringLiteral("refreshed with %1 at 10:00").arg(jwt)
                                                 << QStringLiteral("refreshed with <redacted> at 10:00");
        QTest::newRow("Authorization header, bearer")
            << QStringLiteral("request headers: Authorization: Bearer abc.def-123, Accept: */*")
            << QStringLiteral("request headers: Authorization: Bearer <redacted>, Accept: */*");
        QTest::newRow("Authorization header, basic")
            << QStringLiteral("authorization=Basic dXNlcjpwYXNz") << QStringLiteral("authorization=Basic <redacted>");
        QTest::newRow("Authorization header, bare value")
            << QStringLiteral("Authorization: 0123456789abcdef") << QStringLiteral("Authorization: <redacted>");
        QTest::newRow("Authorization in JSON")
            << QStringLiteral(R"({"Authorization":"Bearer s3cr3t","Accept":"json"})")
            << QStringLiteral(R"({"Authorization":"Bearer <redacted>","Accept":"json"})");
        QTest::newRow("bearer token alone")
            << QStringLiteral("sent bearer Zm9vYmFyYmF6") << QStringLiteral("sent bearer <redacted>");
        QTest::newRow("password field in JSON")
            << QStringLiteral("{\"email\":\"a@b.example\",\"password\":\"hunter2 \\\"quoted\\\"\"}")
            << QStringLiteral(R"({"email":"a@b.example","password":"<redacted>"})");
        QTest::newRow("token fields in JSON, several spellings")
            << QStringLiteral(R"({"token": "t1", "access_token":"t2", "refreshToken" : 42, "user":"u"})")
            << QStringLiteral(
                   R"({"token": "<redacted>", "access_token":"<redacted>", "refreshToken" : "<redacted>", "user":"u"})");
        QTest::newRow("fields of a JSON text quoted in another")
            << QStringLiteral("body \"{\\\"newPassword\\\":\\\"p4ss\\\",\\\"name\\\":\\\"n\\\"}\"")
            << QStringLiteral("body \"{\\\"newPassword\\\":\\\"<redacted>\\\",\\\"name\\\":\\\"n\\\"}\"");
        QTest::newRow("query string") << QStringLiteral("GET https://api.example/sub?token=abc123&target=clash")
                                      << QStringLiteral("GET https://api.example/sub?token=<redacted>&target=clash");
        QTest::newRow("header line of the device key")
            << QStringLiteral("device-key: 0f0f0f0f; sent") << QStringLiteral("device-key: <redacted>; sent");
        QTest::newRow("password in a URL") << QStringLiteral("proxy at http://user:pa55@127.0.0.1:1087/")
                                           << QStringLiteral("proxy at http://<redacted>@127.0.0.1:1087/");
        QTest::newRow("ss link") << QStringLiteral(
            "imported ss://YWVzLTI1Ni1jZmI6cGFzcw@1.2.3.4:8388#name from clipboard")
                                 << QStringLiteral("imported ss://<redacted> from clipboard");
        QTest::newRow("ssr link") << QStringLiteral("bad link ssr://MTI3LjAuMC4xOjEyMzQ6YXV0aF9hZXMxMjhfbWQ1")
                                  << QStringLiteral("bad link ssr://<redacted>");
    }
    void masksCredentials()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const QString scrubbed = LogScrubber::scrub(message);
        QCOMPARE(scrubbed, expected);
        QCOMPARE(LogScrubber::scrub(scrubbed), expected);
    }

    void leavesOrdinaryMessagesAlone_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("rule list update")
            << QStringLiteral("Successfully update GFWList from https://rules.orvelpath.example/gfwlist.txt");
        QTest::newRow("prose about tokens") << QStringLiteral("Refresh token expired, logging in again");
        QTest::newRow("JSON without secrets") << QStringLiteral(R"({"server":"1.2.3.4","server_port":8388})");
        QTest::newRow("address with a port") << QStringLiteral("PAC server at http://127.0.0.1:8090/proxy.pac");
        QTest::newRow("network error") << QStringLiteral("getUser failed: 401 Unauthorized (code -1011)");
    }
    void leavesOrdinaryMessagesAlone()
    {
        QFETCH(QString, message);
        QCOMPARE(LogScrubber::scrub(message), message);
    }
};

QTEST_GUILESS_MAIN(TestLogScrubber)
#include "tst_logscrubber.moc"
