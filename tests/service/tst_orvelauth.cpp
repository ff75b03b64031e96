#include "ServiceTestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "service/KeychainStore.h"
#include "service/NetworkClient.h"
#include "service/OrvelAuth.h"
#include "service/ServiceClock.h"
#include "support/TestEnvironment.h"

#include <QtTest>

namespace {

constexpr qint64 now = 1760000000;
constexpr qint64 hour = 3600;
constexpr qint64 day = 24 * hour;

Auth fixtureAuth()
{
    return Auth::fromJson(testData(QStringLiteral("service/auth.json"))).value();
}

Domain domain(const char* url, qint64 dateStart, bool blocked = false)
{
    return Domain{QString::fromLatin1(url), dateStart, blocked};
}

Rescue rescueWith(QList<Domain> domains)
{
    Rescue rescue;
    rescue.domains = std::move(domains);
    return rescue;
}

} // namespace

class TestOrvelAuth : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!hasTestSecretService())
            QSKIP(kNeedsTestSecretService);
        m_keychain = std::make_unique<TestKeychain>();
        QVERIFY(!keychain().memoryOnlyReason());
    }

    void cleanupTestCase() { m_keychain.reset(); }

    void init()
    {
        m_home.resetSettings();
        m_keychain->clear();
        OrvelAuth::shared().setAuth(std::nullopt);
        OrvelAuth::shared().setRescue(std::nullopt);
        ServiceClock::setSourceForTesting([] { return now; });
        m_posts.clear();
        m_observer = NotificationCenter::defaultCenter().addObserver(
            kAuthObjectChangedNotification, [this](const Notification&) {
                // Observers read the store, which already holds the new value.
                m_posts << OrvelAuth::shared().auth();
            });
    }

    void cleanup()
    {
        NotificationCenter::defaultCenter().removeObserver(m_observer);
        ServiceClock::setSourceForTesting({});
        QCOMPARE(m_keychain->warnings(), QStringList());
    }

    void everyAssignmentStoresTheAuthAndPostsOnce()
    {
        const Auth auth = fixtureAuth();
        StandardOutputRecorder output;
        OrvelAuth::shared().setAuth(auth);
        QCOMPARE(m_posts, QList<std::optional<Auth>>{auth});
        QCOMPARE(loadObjectFromKeychain<Auth>(), std::optional(auth));

        keychain().setData(kAuth, "overwritten");
        OrvelAuth::shared().setAuth(auth);
        QCOMPARE(m_posts.size(), 2);
        QCOMPARE(loadObjectFromKeychain<Auth>(), std::optional(auth));
        QCOMPARE(output.lines().count(QStringLiteral("posting kAuthObjectChangedNotification")), 2);
    }

    void clearingTheAuthRemovesItsItemAndPostsOnce()
    {
        OrvelAuth::shared().setAuth(fixtureAuth());
        m_posts.clear();
        const LogWatcher log;
        OrvelAuth::shared().setAuth(std::nullopt);
        QCOMPARE(m_posts, QList<std::optional<Auth>>{std::nullopt});
        QCOMPARE(keychain().data(kAuth), std::nullopt);

        // Nothing left to remove is no failure.
        OrvelAuth::shared().setAuth(std::nullopt);
        QCOMPARE(m_posts.size(), 2);
        QCOMPARE(log.entries(), QStringList());
    }

    void replacingTheUserStoresTheWholeAuthAgain()
    {
        const Auth auth = fixtureAuth();
        OrvelAuth::shared().setAuth(auth);
        m_posts.clear();
        User user = auth.user;
        user.username = QStringLiteral("ann.new@orvelpath.example");
        user.connections.clear();
        OrvelAuth::shared().changeAuth([&user](Auth& current) { current.user = user; });

        Auth expected = auth;
        expected.user = user;
        QCOMPARE(m_posts, QList<std::optional<Auth>>{expected});
        QCOMPARE(loadObjectFromKeychain<Auth>(), std::optional(expected));
    }

    void anInPlaceChangeWithoutAnAuthIsAClearing()
    {
        QVERIFY(saveObjectToKeychain(fixtureAuth()));
        bool changed = false;
        OrvelAuth::shared().changeAuth([&changed](Auth&) { changed = true; });
        QVERIFY(!changed);
        QCOMPARE(m_posts, QList<std::optional<Auth>>{std::nullopt});
        QCOMPARE(keychain().data(kAuth), std::nullopt);
    }

    void theFirstEligibleDomainWins_data()
    {
        QTest::addColumn<QList<Domain>>("domains");
        QTest::addColumn<bool>("tickingClock");
        QTest::addColumn<std::optional<QString>>("chosen");

        QTest::newRow("next hour, blocked, yesterday, last week")
            << QList<Domain>{domain("https://next-hour.example/", now + hour),
                   domain("https://blocked.example/", now - 2 * day, true),
                   domain("https://yesterday.example/", now - day), domain("https://last-week.example/", now - 7 * day)}
            << false << std::optional(QStringLiteral("https://yesterday.example/"));
        QTest::newRow("starting this very second") << QList<Domain>{domain("https://now.example/", now)} << false
                                                   << std::optional(QStringLiteral("https://now.example/"));
        QTest::newRow("the list order, not the newest start")
            << QList<Domain>{domain("https://older.example/", now - 7 * day),
                   domain("https://newer.example/", now - day)}
            << false << std::optional(QStringLiteral("https://older.example/"));
        QTest::newRow("the time is read for each entry")
            << QList<Domain>{domain("https://later.example/", now + 5), domain("https://soon.example/", now + 1)}
            << true << std::optional(QStringLiteral("https://soon.example/"));
        QTest::newRow("blocked or in the future only")
            << QList<Domain>{domain("https://blocked.example/", now - day, true),
                   domain("https://future.example/", now + 1)}
            << false << std::optional<QString>();
        QTest::newRow("no domains") << QList<Domain>{} << false << std::optional<QString>();
    }
    void theFirstEligibleDomainWins()
    {
        QFETCH(QList<Domain>, domains);
        QFETCH(bool, tickingClock);
        QFETCH(std::optional<QString>, chosen);

        if (tickingClock)
            ServiceClock::setSourceForTesting([tick = now]() mutable { return tick++; });
        UserDefaults::standard().setString(QStringLiteral("https://before.example/"), QStringLiteral("domain"));
        const std::shared_ptr<NetworkClient> client = NetworkClient::shared();

        OrvelAuth::shared().setRescue(rescueWith(domains));
        QCOMPARE(UserDefaults::standard().stringForKey(QStringLiteral("domain")),
            std::optional(chosen.value_or(QStringLiteral("https://before.example/"))));
        // A new domain drops the shared client; the next one is built for it.
        QCOMPARE(NetworkClient::shared() != client, chosen.has_value());
        if (chosen)
            QCOMPARE(NetworkClient::shared()->baseURL(), QUrl(*chosen + QStringLiteral("api/")));
        QCOMPARE(OrvelAuth::shared().updateDomain(), chosen.has_value());
    }

    void theWebsiteAndSecretApplyWhenPresent_data()
    {
        QTest::addColumn<std::optional<QString>>("website");
        QTest::addColumn<std::optional<QString>>("secret");
        QTest::newRow("both") << std::optional(QStringLiteral("https://w.example/"))
                              << std::optional(QStringLiteral("https://s.example/"));
        QTest::newRow("only the secret") << std::optional<QString>()
                                         << std::optional(QStringLiteral("https://s.example/"));
        QTest::newRow("only the website")
            << std::optional(QStringLiteral("https://w.example/")) << std::optional<QString>();
        QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>();
    }
    void theWebsiteAndSecretApplyWhenPresent()
    {
        QFETCH(std::optional<QString>, website);
        QFETCH(std::optional<QString>, secret);
        // No eligible domain: the other two still apply.
        Rescue rescue = rescueWith({domain("https://future.example/", now + day)});
        rescue.website = website;
        rescue.secret = secret;
        OrvelAuth::shared().setRescue(rescue);

        UserDefaults& defaults = UserDefaults::standard();
        QVERIFY(!defaults.hasUserValue(QStringLiteral("domain")));
        QCOMPARE(defaults.stringForKey(QStringLiteral("website")), website);
        QCOMPARE(defaults.stringForKey(QStringLiteral("secret")), secret);
        QCOMPARE(OrvelAuth::shared().updateWebsite(), website.has_value());
        QCOMPARE(OrvelAuth::shared().updateSecret(), secret.has_value());
    }

    void newRescueDataIsLoggedWhole()
    {
        const Rescue rescue = Rescue::fromJson(testData(QStringLiteral("service/rescue.json"))).value();
        const LogWatcher log;
        OrvelAuth::shared().setRescue(rescue);
        QCOMPARE(OrvelAuth::shared().rescue(), std::optional(rescue));
        const QStringList entries = log.entries();
        QCOMPARE(entries.size(), 1);
        const QString& entry = entries.first();
        QVERIFY2(entry.startsWith(QStringLiteral("INFO Reset rescue object: Rescue(domains: [Domain(url: "
                                                 "\"https://api1.orvelpath.example/\", date_start: 1700000000, "
                                                 "is_blocked: false), Domain(")),
            qPrintable(entry));
        for (const char* part : {"macos_version: \"1.3.0\"", "macos_big_version: 1", "info_message_cn: \"今晚维护\""})
            QVERIFY2(entry.contains(QString::fromUtf8(part)), part);
    }

    void absentRescueDataLogsAndChangesNothing()
    {
        OrvelAuth::shared().setRescue(Rescue::fromJson(testData(QStringLiteral("service/rescue.json"))).value());
        m_home.resetSettings();
        const LogWatcher log;
        OrvelAuth::shared().setRescue(std::nullopt);
        QCOMPARE(log.entries(), QStringList());
        for (const char* key : {"domain", "website", "secret"})
            QVERIFY(!UserDefaults::standard().hasUserValue(QString::fromLatin1(key)));
        QVERIFY(!OrvelAuth::shared().updateDomain());
        QVERIFY(!OrvelAuth::shared().updateWebsite());
        QVERIFY(!OrvelAuth::shared().updateSecret());
    }

private:
    TestHome m_home;
    std::unique_ptr<TestKeychain> m_keychain;
    NotificationCenter::Token m_observer = 0;
    QList<std::optional<Auth>> m_posts;
};

QTEST_GUILESS_MAIN(TestOrvelAuth)
#include "tst_orvelauth.moc"
