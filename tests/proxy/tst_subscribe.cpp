/*
 * Tests how a subscription learns its limit and group name from a feed, and how the stored list of
 * subscriptions is read. Feeds come from an HTTP server on loopback: a test sets the answer first,
 * then constructs a Subscribe, which may send its requests at once, and polls until the values
 * arrive. Parsing, the cache and the stored form are checked without any request. The server and
 * the session bus serve the whole run, while the home and the notification recorder are renewed
 * for each test and each data row.
 */
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "proxy/ProxyDefaults.h"
#include "proxy/ShareLinks.h"
#include "proxy/ServerProfileManager.h"
#include "proxy/Subscribe.h"
#include "proxy/SubscribeManager.h"
#include "support/FakeNotificationService.h"
#include "support/PrivateSessionBus.h"
#include "support/RecordingServer.h"
#include "support/TestEnvironment.h"

#include <QStringEncoder>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>

namespace {

// An upper bound only: the QTRY macros go on as soon as their condition holds, so the full time is
// spent just by a test that fails.
constexpr int answerTimeoutMs = 20000;

struct FeedRequest
{
    QString path;
    QString token;
    QString userAgent;
};

// A feed provider on a loopback port of its own, answering every path alike.
class FeedServer
{
public:
    // Until a test calls answer(), every path gets status 200 with an empty body.
    FeedServer() { answer(200, {}); }

    bool isListening() const { return m_server.isListening(); }
    QString url(const QString& path = QStringLiteral("/feed")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.port()).arg(path);
    }
    // The reply stays in force for all later requests until the next call, so set it before
    // constructing a Subscribe that fetches.
    void answer(int status, const QByteArray& body, const std::string& contentType = "text/plain")
    {
        m_server.setDefaultReply(RecordingServer::Reply(status, body, QByteArray::fromStdString(contentType)));
    }
    QList<FeedRequest> requests() const
    {
        QList<FeedRequest> requests;
        for (const RecordingServer::Request& request : m_server.requests())
            requests.append({QString::fromUtf8(request.path), QString::fromUtf8(request.headers.value("token")),
                QString::fromUtf8(request.headers.value("user-agent"))});
        return requests;
    }
    // Nothing here clears the recorded requests between tests, so a test that counts them uses a
    // path of its own.
    qsizetype requestsFor(const QString& path) const
    {
        const QList<FeedRequest> all = requests();
        return std::count_if(all.cbegin(), all.cend(), [&path](const FeedRequest& r) { return r.path == path; });
    }

private:
    RecordingServer m_server;
};

// A loopback port that nothing listens on any more.
quint16 refusingPort()
{
    QTcpServer server;
    // Port 0 lets the system choose a free port.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    // Read before close(), because a server that no longer listens reports port 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

QString ssrLinkWithGroup(const QString& group, const QString& host = QStringLiteral("jp.example.net"))
{
    QString decoded = host + QStringLiteral(":443:origin:aes-128-cfb:plain:")
        + encodeURLSafeBase64(QStringLiteral("pw")) + QStringLiteral("/?obfsparam=&remarks=")
        + encodeURLSafeBase64(QStringLiteral("Tokyo"));
    if (!group.isNull())
        decoded += QStringLiteral("&group=") + encodeURLSafeBase64(group);
    return QStringLiteral("ssr://") + encodeURLSafeBase64(decoded);
}

// A feed is base64 as a whole, so links in it are encoded twice: once on their own and once with
// the text around them.
QString feedBody(const QString& decoded)
{
    return encodeURLSafeBase64(decoded);
}

// Read from the bundle rather than written out, so a new version number needs no change here. A
// missing key turns into an empty string, which initTestCase() rules out for CFBundleVersion.
QString expectedUserAgent()
{
    const Bundle& bundle = Bundle::main();
    return QStringLiteral("Orvelpath-R ")
        + bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString()
        + QStringLiteral(" Version ") + bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
}

} // namespace

// Qt Test calls the _data functions before init(), so their rows may use m_server but neither
// m_home nor m_notifications, which do not exist yet at that point.
class TestSubscribe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A failed check here keeps all the tests from running, so a missing bus or server shows up
    // once and not as a timeout in each test.
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY2(!m_bus->address().isEmpty(), qPrintable(m_bus->errorString()));
        QVERIFY(m_server.isListening());
        QVERIFY(!expectedUserAgent().endsWith(QStringLiteral(" Version ")));
    }
    // Runs for each data row too. The new FakeNotificationService starts with no calls, which lets
    // the tests compare absolute numbers of notifications.
    void init()
    {
        m_home = std::make_unique<TestHome>();
        registerProxyDefaults();
        m_notifications = std::make_unique<FakeNotificationService>(m_bus->address());
        QVERIFY(m_notifications->isRegistered());
    }
    // Runs after a failed test as well and takes things down in the reverse order of init(). The
    // bus stays up for the next test.
    void cleanup()
    {
        m_notifications.reset();
        m_home.reset();
    }
    void cleanupTestCase() { m_bus.reset(); }

    void aGivenLimitAndGroupSendNoRequest()
    {
        // The feed offers 9 and "Other" where the subscription is given 5 and "G", so a fetch
        // would show in the values and not just in the request count.
        m_server.answer(200, feedBody(QStringLiteral("MAX=9 ") + ssrLinkWithGroup(QStringLiteral("Other"))).toUtf8());
        const qsizetype before = m_server.requestsFor(QStringLiteral("/given"));
        Subscribe given(m_server.url(QStringLiteral("/given")), QStringLiteral("G"), QStringLiteral("T"), 5);
        QCOMPARE(given.maxCount(), 5);
        QCOMPARE(given.groupName(), QStringLiteral("G"));
        QVERIFY(given.cache().isEmpty());
        QCOMPARE(given.profileMgr(), &ServerProfileManager::shared());

        // A subscription made afterwards that does fetch: once its answers are in, a request of
        // the first one would have arrived too.
        Subscribe fetching(m_server.url(QStringLiteral("/fetching")), QString(), QStringLiteral("T"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(fetching.maxCount() == 9 && fetching.groupName() == QStringLiteral("Other"),
                                 answerTimeoutMs);
        QCOMPARE(m_server.requestsFor(QStringLiteral("/given")), before);
        QCOMPARE(given.maxCount(), 5);
        QCOMPARE(given.groupName(), QStringLiteral("G"));
    }

    void anUnknownLimitAndGroupSendTwoRequests()
    {
        // Both the marker and the group appear twice, with different values: 12 and the first
        // link's group must win over 30 and "Second". The group is outside ASCII to check that it
        // survives both layers of base64.
        const QString body = feedBody(ssrLinkWithGroup(QStringLiteral("东京组")) + QStringLiteral("\nMAX=12\n")
                                      + ssrLinkWithGroup(QStringLiteral("Second")) + QStringLiteral("\nMAX=30\n"));
        m_server.answer(200, body.toUtf8());
        const QString path = QStringLiteral("/two");
        Subscribe subscribe(m_server.url(path), QString(), QStringLiteral("tok-en"), 0);
        // The constructor returns before an answer has been handled, so the limit still has the
        // value passed in.
        QCOMPARE(subscribe.maxCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(subscribe.maxCount() == 12 && subscribe.groupName() == QStringLiteral("东京组"),
                                 answerTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsFor(path), 2, answerTimeoutMs);
        // The cache keeps the text as it was received, still encoded.
        QCOMPARE(subscribe.cache(), body);
        // The list can also hold requests of earlier tests, such as /fetching with the token "T",
        // so other paths are skipped before the token is compared.
        for (const FeedRequest& request : m_server.requests()) {
            if (request.path != path)
                continue;
            QCOMPARE(request.token, QStringLiteral("tok-en"));
            QCOMPARE(request.userAgent, expectedUserAgent());
        }
        QVERIFY(m_notifications->calls.isEmpty());
    }

    // The rows with a body all carry a limit of 7 and the group "G7", so status and content type
    // are what varies. An error status does not keep the body from being read.
    void anyAnswerWithATextBodyIsTheFeed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<qint64>("maxCount");
        QTest::addColumn<QString>("group");

        const QString decoded = QStringLiteral("MAX=7\n") + ssrLinkWithGroup(QStringLiteral("G7"));
        const QByteArray body = feedBody(decoded).toUtf8();
        QTest::newRow("error status") << 404 << body << QByteArray("text/plain") << qint64(7) << QStringLiteral("G7");
        QTest::newRow("server error") << 500 << body << QByteArray("text/html") << qint64(7) << QStringLiteral("G7");
        // The encoder writes no byte order mark by default, so only the charset in the content
        // type tells how to read these bytes.
        QStringEncoder utf16(QStringEncoder::Utf16LE);
        // encode() returns a proxy that converts lazily; naming the type QByteArray makes the
        // conversion happen here.
        const QByteArray wide = utf16.encode(feedBody(decoded));
        QTest::newRow("the charset named")
            << 200 << wide << QByteArray("text/plain; charset=UTF-16LE") << qint64(7) << QStringLiteral("G7");
        QTest::newRow("an unknown charset is UTF-8")
            << 200 << body << QByteArray("text/plain; charset=x-unknown") << qint64(7) << QStringLiteral("G7");
        // The limit stays at 0 here, whereas a body without a readable marker gives -1 in
        // feedBodies().
        QTest::newRow("an empty body") << 200 << QByteArray() << QByteArray("text/plain") << qint64(0)
                                       << QStringLiteral("New Subscribe");
    }

    void anyAnswerWithATextBodyIsTheFeed()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(qint64, maxCount);
        QFETCH(QString, group);
        m_server.answer(status, body, contentType.toStdString());
        // Each row gets its own path, for example /answer-error-status, so the count of two
        // requests below is not mixed with those of other rows.
        const QString path
            = QStringLiteral("/answer-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        Subscribe subscribe(m_server.url(path), QString(), QStringLiteral("T"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(subscribe.groupName(), group, answerTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsFor(path), 2, answerTimeoutMs);
        // For the empty body the expected 0 equals the limit passed in, so this line alone proves
        // little there; the request count above shows that the feed was asked.
        QTRY_COMPARE_WITH_TIMEOUT(subscribe.maxCount(), maxCount, answerTimeoutMs);
        QCOMPARE(subscribe.cache().isEmpty(), body.isEmpty());
        QVERIFY(m_notifications->calls.isEmpty());
    }

    void aFailedRequestTellsTheUser_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QByteArray>("body"); // answered by the feed server
        // The port is picked while the rows are built, before the first row runs.
        QTest::newRow("refused connection")
            << QStringLiteral("http://127.0.0.1:%1/feed").arg(refusingPort()) << QByteArray();
        // Neither 0xff nor 0xfe can occur in UTF-8, so decoding fails although the request itself
        // succeeds with status 200.
        QTest::newRow("a body that is no UTF-8 text")
            << m_server.url(QStringLiteral("/binary")) << QByteArray("\xff\xfe\x00");
        QTest::newRow("no feed address") << QString() << QByteArray();
    }

    void aFailedRequestTellsTheUser()
    {
        QFETCH(QString, feed);
        QFETCH(QByteArray, body);
        m_server.answer(200, body, "text/plain; charset=utf-8");
        Subscribe subscribe(feed, QString(), QStringLiteral("T"), 0);
        // Limit and group are both unknown, so two requests fail and each brings its own
        // notification.
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications->calls.size(), 2, answerTimeoutMs);
        QCOMPARE(subscribe.groupName(), QStringLiteral("New Subscribe"));
        QCOMPARE(subscribe.maxCount(), 0);
        QVERIFY(subscribe.cache().isEmpty());
        for (const FakeNotificationService::Call& call : std::as_const(m_notifications->calls)) {
            QCOMPARE(call.summary, QStringLiteral("请求失败"));
            // The text names the feed address. With no address the two halves simply meet, with
            // nothing between them.
            QCOMPARE(call.body, QStringLiteral("发送到") + feed + QStringLiteral("的请求失败，请检查您的网络"));
        }
    }

    // An expected limit of -1 stands for no readable marker. An expected QString() matches an
    // empty group as well as a null one, since QString compares the two as equal.
    void feedBodies_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<qint64>("maxCount");
        QTest::addColumn<QString>("group");
        const QString link = ssrLinkWithGroup(QStringLiteral("G"));
        QTest::newRow("the first marker counts")
            << feedBody(QStringLiteral("MAX=12 ") + link + QStringLiteral(" MAX=30")) << qint64(12)
            << QStringLiteral("G");
        QTest::newRow("no marker") << feedBody(link) << qint64(-1) << QStringLiteral("G");
        // This is 2^63 - 1, the largest value a qint64 holds.
        QTest::newRow("the largest limit")
            << feedBody(QStringLiteral("MAX=9223372036854775807")) << std::numeric_limits<qint64>::max() << QString();
        // One more than the largest qint64: the marker then counts as absent and is not cut down
        // to the maximum, while the link after it is still read.
        QTest::newRow("digits beyond 64 bits")
            << feedBody(QStringLiteral("MAX=9223372036854775808 ") + link) << qint64(-1) << QStringLiteral("G");
        // Only the first ssr link decides. The second one has the group "G", yet the result stays
        // empty.
        QTest::newRow("the first link has no group")
            << feedBody(ssrLinkWithGroup(QString()) + QLatin1Char('\n') + link) << qint64(-1) << QString();
        QTest::newRow("the first link does not read")
            << feedBody(QStringLiteral("ssr://a ") + link) << qint64(-1) << QString();
        // 70000 is above 65535, the highest port, so the link is rejected as a whole and its group
        // parameter is not used.
        QTest::newRow("a link beyond the port range")
            << feedBody(QStringLiteral("ssr://") + encodeURLSafeBase64(QStringLiteral("h:70000:o:m:p:cHc/?group=Rw")))
            << qint64(-1) << QString();
        // Other schemes give no group, but the marker behind them still counts.
        QTest::newRow("no ssr link") << feedBody(QStringLiteral("ss://YWVz MAX=3")) << qint64(3) << QString();
        // The text is not encoded, and its spaces are outside the base64 alphabet, so the marker
        // is not found even though it is plain to see.
        QTest::newRow("not base64") << QStringLiteral("MAX=3 and more") << qint64(-1) << QString();
        // The body is not trimmed before decoding: one line break after the encoded text makes
        // both values unreadable.
        QTest::newRow("a trailing line break") << feedBody(link) + QLatin1Char('\n') << qint64(-1) << QString();
        QTest::newRow("not UTF-8 once decoded") << QStringLiteral("_w") << qint64(-1) << QString();
    }

    void feedBodies()
    {
        QFETCH(QString, body);
        QFETCH(qint64, maxCount);
        QFETCH(QString, group);
        // The given values keep the constructor from fetching. No row expects 5 or "before", so
        // each check proves that parsing replaced the old value, also when it found nothing.
        Subscribe subscribe(m_server.url(), QStringLiteral("before"), QStringLiteral("T"), 5);
        subscribe.parseMaxCount(body);
        subscribe.groupNameFromFeed(body);
        QCOMPARE(subscribe.maxCount(), maxCount);
        QCOMPARE(subscribe.groupName(), group);
    }

    void aCachedBodyIsReadInsteadOfTheFeed()
    {
        Subscribe subscribe(m_server.url(), QStringLiteral("G"), QStringLiteral("T"), 5);
        subscribe.setCache(feedBody(QStringLiteral("MAX=4 ") + ssrLinkWithGroup(QStringLiteral("Cached"))));
        // 0 and a null group mean "read it from the feed". With a cache set, the values are there
        // when the call returns, so no waiting is needed.
        subscribe.setMaxCountFromFeed(0);
        subscribe.setGroupNameFromFeed(QString());
        QCOMPARE(subscribe.maxCount(), 4);
        QCOMPARE(subscribe.groupName(), QStringLiteral("Cached"));
        // Any other number, here a negative one, is taken as it is and the cached 4 is not
        // consulted.
        subscribe.setMaxCountFromFeed(-3);
        QCOMPARE(subscribe.maxCount(), -3);
    }

    void theStoredForm()
    {
        Subscribe subscribe(m_server.url(), QStringLiteral("G"), QStringLiteral("T"), 8);
        QCOMPARE(subscribe.storedDictionary(),
                 QVariantMap({{QStringLiteral("feed"), m_server.url()},
                              {QStringLiteral("group"), QStringLiteral("G")},
                              {QStringLiteral("token"), QStringLiteral("T")},
                              {QStringLiteral("maxCount"), qint64(8)}}));

        // A missing limit loads as -1 and not as 0, the value that would ask the feed. A missing
        // token becomes empty, and the unknown key is ignored.
        const SubscribePtr withoutLimit = makeSubscribe({{QStringLiteral("feed"), m_server.url()},
                                                         {QStringLiteral("group"), QStringLiteral("G")},
                                                         {QStringLiteral("other"), 1}});
        QVERIFY(withoutLimit);
        QCOMPARE(withoutLimit->maxCount(), -1);
        QCOMPARE(withoutLimit->token(), QString());
    }

    void storedEntriesOfTheWrongKindAreSkipped_data()
    {
        QTest::addColumn<QVariantMap>("entry");
        QTest::newRow("feed is a number") << QVariantMap{{QStringLiteral("feed"), 3}};
        QTest::newRow("token is a list") << QVariantMap{{QStringLiteral("token"), QVariantList{}}};
        // QVariant could convert this text, and the bool below, to a number. They are refused all
        // the same, so the check is on the stored type.
        QTest::newRow("maxCount is a text") << QVariantMap{{QStringLiteral("maxCount"), QStringLiteral("5")}};
        QTest::newRow("maxCount is a bool") << QVariantMap{{QStringLiteral("maxCount"), true}};
        QTest::newRow("maxCount is a fraction") << QVariantMap{{QStringLiteral("maxCount"), 2.5}};
    }

    void storedEntriesOfTheWrongKindAreSkipped()
    {
        QFETCH(QVariantMap, entry);
        // Added so that a missing group cannot be the reason for the refusal.
        entry.insert(QStringLiteral("group"), QStringLiteral("G"));
        QVERIFY(!makeSubscribe(entry));
    }

    void theManagerLoadsTheStoredListInOrder()
    {
        const QVariantList good{
            QVariantMap{{QStringLiteral("feed"), QStringLiteral("https://a.example/feed")},
                        {QStringLiteral("group"), QStringLiteral("A")},
                        {QStringLiteral("token"), QStringLiteral("ta")},
                        {QStringLiteral("maxCount"), qint64(-1)}},
            QVariantMap{{QStringLiteral("feed"), QStringLiteral("https://b.example/feed")},
                        {QStringLiteral("group"), QStringLiteral("B")},
                        {QStringLiteral("token"), QStringLiteral("tb")},
                        {QStringLiteral("maxCount"), qint64(40)}},
        };
        // The two unusable entries stand between the good ones, so the test shows that they are
        // skipped without ending the load or changing the order.
        const QVariantList stored{good.at(0), QStringLiteral("no dictionary"),
                                  QVariantMap{{QStringLiteral("group"), 5}}, good.at(1)};
        UserDefaults::standard().setObject(stored, ProxyKeys::Subscribes);
        // The list must be written out before the standard object is replaced below, or there
        // would be nothing to read back.
        QVERIFY(UserDefaults::standard().synchronize());
        // Read back from the settings file, as at the next start.
        UserDefaults::resetStandard(UserDefaults::defaultFolder());
        registerProxyDefaults();

        SubscribeManager manager;
        QCOMPARE(manager.subscribes.size(), 2);
        QCOMPARE(manager.subscribes.at(0)->groupName(), QStringLiteral("A"));
        QCOMPARE(manager.subscribes.at(1)->maxCount(), 40);
        // Turning the loaded objects back into dictionaries must give exactly the good entries,
        // types included.
        QCOMPARE(subscribeDictionaries(manager.subscribes), good);
        QCOMPARE(manager.subscribesDefault, QVariantList{QVariantMap()});
    }

    void anEmptySettingGivesNoSubscriptions()
    {
        SubscribeManager manager;
        QVERIFY(manager.subscribes.isEmpty());
        // The list is read when a manager is constructed, so the changed setting needs a second
        // one.
        UserDefaults::standard().setObject(QStringLiteral("not a list"), ProxyKeys::Subscribes);
        SubscribeManager again;
        QVERIFY(again.subscribes.isEmpty());
    }

private:
    std::unique_ptr<PrivateSessionBus> m_bus;
    // Created with the test object, so its port is already known when the _data functions build
    // their addresses.
    FeedServer m_server;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<FakeNotificationService> m_notifications;
};

// Creates a QCoreApplication, which gives the network code its event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestSubscribe)
#include "tst_subscribe.moc"
