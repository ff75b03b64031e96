#include "service/NetworkError.h"

#include <QtTest>

Q_DECLARE_METATYPE(NetworkError)

namespace {

HttpResponse responseWith(int status)
{
    return HttpResponse{QUrl(QStringLiteral("https://api.orvelpath.example/api/device/auth/")), status};
}

} // namespace

class TestNetworkError : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void casesCarryTheirStatusCodes_data()
    {
        QTest::addColumn<NetworkError>("error");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("isAuthError");
        QTest::addColumn<QString>("text");

        QTest::newRow("networkProblem") << NetworkError::networkProblem(QStringLiteral("Connection refused")) << 10001
                                        << false << QStringLiteral("networkProblem(Connection refused)");
        QTest::newRow("unknown without response")
            << NetworkError::unknown() << 10002 << false << QStringLiteral("unknown(no response)");
        QTest::newRow("unknown with response")
            << NetworkError::unknown(responseWith(500)) << 10002 << false
            << QStringLiteral("unknown(HTTP 500 from https://api.orvelpath.example/api/device/auth/)");
        QTest::newRow("notAuthenticated")
            << NetworkError::notAuthenticated() << 401 << true << QStringLiteral("notAuthenticated");
        QTest::newRow("forbidden") << NetworkError::forbidden() << 403 << false << QStringLiteral("forbidden");
        QTest::newRow("notFound") << NetworkError::notFound() << 404 << false << QStringLiteral("notFound");
        QTest::newRow("noInformation") << NetworkError::noInformation() << 8888 << false
                                       << QStringLiteral("noInformation");
        QTest::newRow("credentialsNotGiven")
            << NetworkError::credentialsNotGiven() << 7777 << false << QStringLiteral("credentialsNotGiven");
        QTest::newRow("userCancelled") << NetworkError::userCancelled() << 99999 << false
                                       << QStringLiteral("userCancelled");
    }
    void casesCarryTheirStatusCodes()
    {
        QFETCH(NetworkError, error);
        QFETCH(int, statusCode);
        QFETCH(bool, isAuthError);
        QFETCH(QString, text);
        QCOMPARE(error.statusCode(), statusCode);
        QCOMPARE(error.isAuthError(), isAuthError);
        QCOMPARE(error.description(), text);
    }

    void responsesMapOntoCases_data()
    {
        QTest::addColumn<std::optional<HttpResponse>>("response");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("keepsResponse");

        QTest::newRow("no response") << std::optional<HttpResponse>() << 10002 << false;
        QTest::newRow("401") << std::optional(responseWith(401)) << 401 << false;
        QTest::newRow("403") << std::optional(responseWith(403)) << 403 << false;
        QTest::newRow("404") << std::optional(responseWith(404)) << 404 << false;
        QTest::newRow("500") << std::optional(responseWith(500)) << 10002 << true;
        QTest::newRow("302") << std::optional(responseWith(302)) << 10002 << true;
        QTest::newRow("a success status too") << std::optional(responseWith(200)) << 10002 << true;
    }
    void responsesMapOntoCases()
    {
        QFETCH(std::optional<HttpResponse>, response);
        QFETCH(int, statusCode);
        QFETCH(bool, keepsResponse);
        const NetworkError error = NetworkError::fromResponse(response);
        QCOMPARE(error.statusCode(), statusCode);
        QCOMPARE(error.response(), keepsResponse ? response : std::nullopt);
    }

    void anyErrorBecomesANetworkProblemWithItsDescription()
    {
        struct DecodeFailure {
            QString description() const { return QStringLiteral("key \"token\" is missing"); }
        };
        const NetworkError error = NetworkError::fromError(DecodeFailure{});
        QCOMPARE(error.kind(), NetworkError::Kind::networkProblem);
        QCOMPARE(error.errorDescription(), QStringLiteral("key \"token\" is missing"));
    }

    void equalityComparesStatusCodesOnly_data()
    {
        QTest::addColumn<NetworkError>("left");
        QTest::addColumn<NetworkError>("right");
        QTest::addColumn<bool>("equal");

        QTest::newRow("unknown without and with a response")
            << NetworkError::unknown() << NetworkError::unknown(responseWith(500)) << true;
        QTest::newRow("unknown with two responses")
            << NetworkError::unknown(responseWith(302)) << NetworkError::unknown(responseWith(500)) << true;
        QTest::newRow("two network problems") << NetworkError::networkProblem(QStringLiteral("Connection refused"))
                                              << NetworkError::networkProblem(QStringLiteral("timed out")) << true;
        QTest::newRow("notFound and forbidden") << NetworkError::notFound() << NetworkError::forbidden() << false;
        QTest::newRow("networkProblem and unknown")
            << NetworkError::networkProblem({}) << NetworkError::unknown() << false;
    }
    void equalityComparesStatusCodesOnly()
    {
        QFETCH(NetworkError, left);
        QFETCH(NetworkError, right);
        QFETCH(bool, equal);
        QCOMPARE(left == right, equal);
        QCOMPARE(left != right, !equal);
    }

    void successCodesAreTwoHundredThroughTwoNinetyNine_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("success");
        QTest::newRow("199") << 199 << false;
        QTest::newRow("200") << 200 << true;
        QTest::newRow("204") << 204 << true;
        QTest::newRow("299") << 299 << true;
        QTest::newRow("300") << 300 << false;
        QTest::newRow("0") << 0 << false;
    }
    void successCodesAreTwoHundredThroughTwoNinetyNine()
    {
        QFETCH(int, code);
        QFETCH(bool, success);
        QCOMPARE(isSuccessHTTPCode(code), success);
    }

    void theResponseTextLeavesOutUserInformation()
    {
        const HttpResponse response{QUrl(QStringLiteral("https://ann:secret@api.orvelpath.example/api/")), 500};
        QVERIFY(!NetworkError::unknown(response).description().contains(QStringLiteral("secret")));
    }
};

QTEST_GUILESS_MAIN(TestNetworkError)
#include "tst_networkerror.moc"
