/*
 * Runs the account calls of a NetworkClient against a demo service process and checks what they
 * leave behind in the shared auth store, the keychain, the settings and the log. Those four are
 * state of the whole process, so init() brings them to a known start before a test row runs, and
 * tests that need a signed-in account make one with logIn(). A call reports through a completion;
 * a test starts the call, lets Outcomes turn the event loop until the result is there, and then
 * looks at the state. Rescue replies that must be rejected come from a RecordingServer in place of
 * the demo service.
 */
#include "support/RecordingServer.h"
#include "ServiceTestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "service/KeychainStore.h"
#include "service/NetworkClient.h"
#include "service/OrvelAuth.h"
#include "service/SealedContainer.h"
#include "service/ServiceClock.h"
#include "service/ServiceConstants.h"
#include "support/TestEnvironment.h"

#include <QUuid>
#include <QtTest>

namespace {

const QString ann = QStringLiteral("ann@orvelpath.example");
// The double quotes have to be escaped in JSON, so a log-in with this password also covers its way
// through the accounts file.
const QString annPassword = QStringLiteral("Correct-horse-7 \"battery\"");

// What the demo service hands out as rescue data. The values differ from the loopback address
// under test, so a setting that has moved can be told from one that has not.
const QString movedDomain = QStringLiteral("https://moved.orvelpath.example/");
const QString movedWebsite = QStringLiteral("https://www.moved.orvelpath.example/");
const QString movedSecret = QStringLiteral("https://fallback.moved.orvelpath.example/");

// What the keychain holds as auth when the refresh starts: no item, the auth of a real log-in, or
// that same auth with a token the service did not issue.
enum class Stored { nothing, validToken, unknownToken };
// Where the clock stands against token_expires: one second before it, exactly on it, or 3600
// seconds past it.
enum class Expiry { later, now, earlier };
// What the store must hold afterwards. A fresh auth has another token than the stored one and must
// be in the keychain as well.
enum class StoreAfter { empty, storedAuth, freshAuth };

bool isLoggedIn()
{
    return UserDefaults::standard().boolForKey(QStringLiteral("isLoggedIn"));
}

} // namespace

// Lets QTest::addColumn and QFETCH carry the enums in a QVariant. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace that holds the enums.
Q_DECLARE_METATYPE(Stored)
Q_DECLARE_METATYPE(Expiry)
Q_DECLARE_METATYPE(StoreAfter)

// The account operations of the API client against the demo service, with the real keychain.
class TestAccountOperations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The order counts: the "domain" setting has to be written before the first networkClient()
    // call, because that call fixes the address of the process-wide client for the rest of the
    // run.
    void initTestCase()
    {
        // A skip in initTestCase() skips the test functions of the whole class, not just this
        // step.
        if (!hasTestSecretService())
            QSKIP(kNeedsTestSecretService);
        m_keychain = std::make_unique<TestKeychain>();
        // With a handle that had fallen back to memory, the keychain checks below would pass
        // without a Secret Service having stored anything.
        QVERIFY(!keychain().memoryOnlyReason());

        DemoService::Options options;
        options.accounts = DemoService::oneAccount(ann, annPassword);
        options.rescueDomains = QStringList{movedDomain};
        options.rescueWebsite = movedWebsite;
        options.rescueSecret = movedSecret;
        m_demo = std::make_unique<DemoService>(options);
        QVERIFY2(m_demo->problem().isEmpty(), qPrintable(m_demo->problem()));
        // A client of the test's own, apart from the process-wide one. Both point at the same
        // service and share the auth store, the keychain and the settings.
        m_client = NetworkClient::make(m_demo->apiURL(), kDeviceKey());

        // refresh() goes through the process-wide client, made once from the "domain" setting.
        UserDefaults::standard().setString(m_demo->domainURL().toString(), QStringLiteral("domain"));
        // Makes the process-wide client while the setting is in place. init() resets the settings
        // later, which no longer changes the address of this client.
        QCOMPARE(networkClient().baseURL(), m_demo->apiURL());
        // Counts the change notifications, so that a test can demand exactly one post for one
        // change, or none.
        m_observer = NotificationCenter::defaultCenter().addObserver(
            kAuthObjectChangedNotification, [this](const Notification&) { ++m_posts; });
    }

    void cleanupTestCase()
    {
        // The observer's function writes to m_posts through this object, so it must be gone before
        // the object is.
        NotificationCenter::defaultCenter().removeObserver(m_observer);
        m_demo.reset();
        m_keychain.reset();
    }

    // Runs before each data row too, not just once per test function. The counter is zeroed last,
    // so that posts caused by the steps above it are not charged to the test.
    void init()
    {
        m_home.resetSettings();
        OrvelAuth::shared().setAuth(std::nullopt);
        OrvelAuth::shared().setRescue(std::nullopt);
        m_keychain->clear();
        // Some tests install a source with a fixed time. Without this line that time would stay in
        // force for the tests that follow.
        ServiceClock::setSourceForTesting({});
        m_posts = 0;
    }

    // A failed keychain write or a fallback to memory makes the test fail here, even when its own
    // checks went through.
    void cleanup() { QCOMPARE(m_keychain->warnings(), QStringList()); }

    void aLogInStoresTheAuthTheCredentialsAndTheFlag()
    {
        Outcomes outcomes;
        m_client->login(ann, annPassword, outcomes.completion());
        QCOMPARE(outcomes.wait(), std::optional(true));
        // wait() has drained the event queue, so a completion that was called twice would show up
        // as a second result.
        QCOMPARE(outcomes.results().size(), 1);

        const std::optional<Auth> auth = OrvelAuth::shared().auth();
        QVERIFY(auth);
        QCOMPARE(auth->user.username, ann);
        QVERIFY(!auth->token.isEmpty());
        // The log-in changes the auth, the credentials and the flag, but observers hear of it
        // once.
        QCOMPARE(m_posts, 1);
        QCOMPARE(loadObjectFromKeychain<Auth>(), auth);
        QCOMPARE(keychain().text(kUsername), std::optional(ann));
        QCOMPARE(keychain().text(kPassword), std::optional(annPassword));
        QVERIFY(isLoggedIn());
        QVERIFY(UserDefaults::standard().hasUserValue(QStringLiteral("isLoggedIn")));
    }

    // The flag starts both ways because one start would hide a mistake: from false alone, a client
    // that clears the flag on a refusal would look right, and from true alone, one that sets it
    // would.
    void aRefusedLogInChangesNothing_data()
    {
        QTest::addColumn<bool>("loggedInBefore");
        QTest::newRow("signed out before") << false;
        QTest::newRow("signed in before") << true;
    }
    void aRefusedLogInChangesNothing()
    {
        QFETCH(bool, loggedInBefore);
        UserDefaults::standard().setBool(loggedInBefore, QStringLiteral("isLoggedIn"));
        const LogWatcher log;
        Outcomes outcomes;
        m_client->login(ann, QStringLiteral("wrong password"), outcomes.completion());
        QCOMPARE(outcomes.wait(), std::optional(false));
        QCOMPARE(outcomes.results().size(), 1);

        const QString url = api(QStringLiteral("device/auth/"));
        // One refusal is logged three times, from the request with its address up to the
        // operation. The whole list is compared, so the order counts and an additional entry fails
        // the test.
        QCOMPARE(log.entries(),
            (QStringList{QStringLiteral("ERROR Failed to get data using method POST from ") + url
                    + QStringLiteral(" with ERROR notAuthenticated"),
                QStringLiteral("WARNING Failed to get data using method POST with ERROR: notAuthenticated"),
                QStringLiteral("WARNING Failed to LOG IN with ERROR: notAuthenticated")}));
        QCOMPARE(isLoggedIn(), loggedInBefore);
        QCOMPARE(OrvelAuth::shared().auth(), std::nullopt);
        QCOMPARE(m_posts, 0);
        // Asks for the raw data, so an item that was written but cannot be decoded as text or auth
        // would be noticed too.
        for (const QString& account : {QString(kAuth), QString(kUsername), QString(kPassword)})
            QCOMPARE(keychain().data(account), std::nullopt);
    }

    void aSignUpStoresWhatALogInStores()
    {
        // The service keeps an account once it is made, as the second sign-up below shows, so a
        // fixed name could be taken already. Id128 writes the UUID as 32 hex digits without braces
        // or hyphens, which fits the local part of an e-mail address.
        const QString email
            = QStringLiteral("new-%1@orvelpath.example").arg(QUuid::createUuid().toString(QUuid::Id128));
        const QString password = QStringLiteral("Fresh-pass-9");
        Outcomes outcomes;
        m_client->signUp(email, password, outcomes.completion());
        QCOMPARE(outcomes.wait(), std::optional(true));

        QCOMPARE(OrvelAuth::shared().auth()->user.username, email);
        QCOMPARE(loadObjectFromKeychain<Auth>(), OrvelAuth::shared().auth());
        QCOMPARE(keychain().text(kUsername), std::optional(email));
        QCOMPARE(keychain().text(kPassword), std::optional(password));
        QVERIFY(isLoggedIn());

        // The account exists now: a log-in with it works, a second sign-up is refused.
        Outcomes again;
        const LogWatcher log;
        m_client->signUp(email, password, again.completion());
        QCOMPARE(again.wait(), std::optional(false));
        // Compares the start of the entry, because the address after it contains the port of this
        // run.
        QVERIFY(log.entries().last().startsWith(
            QStringLiteral("WARNING Failed to SIGN UP with ERROR: unknown(HTTP 400 from ")));
        Outcomes login;
        m_client->login(email, password, login.completion());
        QCOMPARE(login.wait(), std::optional(true));
    }

    // The flag before is chosen to make a change visible. Rows that end in a new log-in start at
    // false and must reach true; reading the user or refreshing the token starts at false and must
    // leave it there. Of the rows without credentials that start at true, only the one with
    // nothing stored may turn it off.
    void theStartUpRefreshTakesItsPath_data()
    {
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<Expiry>("expiry");
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<bool>("loggedInBefore");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("loggedInAfter");
        QTest::addColumn<StoreAfter>("storeAfter");
        QTest::addColumn<QStringList>("entries");

        // The test compares whole lists of entries, so these texts must match what the client logs
        // letter for letter.
        const QString fromKeychain = QStringLiteral("INFO Successfully get AUTH form keychain: ") + ann;
        const QString noNeed = QStringLiteral("INFO no need to refresh auth, just update user");
        const QString nothingStored
            = QStringLiteral("WARNING Failed to get auth from keychain, try to re-login to get auth");
        const QString loggedIn = QStringLiteral("INFO Successfully get data using method POST from ")
            + api(QStringLiteral("device/auth/"));
        const QString userInfoFailed = QStringLiteral("ERROR Failed to get user info with ERROR: notAuthenticated");
        const QString refreshed = QStringLiteral("INFO Successfuly refresh auth");
        const QString refreshFailed = QStringLiteral("WARNING Failed to refresh auth with ERROR: notAuthenticated");

        QTest::newRow("nothing stored: a hard re-login with the credentials")
            << Stored::nothing << Expiry::later << true << false << true << true << StoreAfter::freshAuth
            << QStringList{nothingStored, loggedIn};
        QTest::newRow("nothing stored, no credentials: signed out")
            << Stored::nothing << Expiry::later << false << true << false << false << StoreAfter::empty
            << QStringList{nothingStored};
        // Credentials are at hand here, yet no POST entry may appear: a token that is still valid
        // is used as it is.
        QTest::newRow("valid token: the user is read with it")
            << Stored::validToken << Expiry::later << true << false << true << false << StoreAfter::storedAuth
            << QStringList{fromKeychain, noNeed};
        QTest::newRow("user information refused: a re-login")
            << Stored::unknownToken << Expiry::later << true << false << true << true << StoreAfter::freshAuth
            << QStringList{fromKeychain, noNeed, userInfoFailed, loggedIn};
        // The auth from the keychain stays in the store although its token was refused. In the
        // last row, where the refresh itself is refused, the store ends up empty.
        QTest::newRow("user information refused, no credentials")
            << Stored::unknownToken << Expiry::later << false << true << false << true << StoreAfter::storedAuth
            << QStringList{fromKeychain, noNeed, userInfoFailed};
        // The boundary case: a token counts as expired in the second of token_expires itself. With
        // token_expires at 5000, a clock of 4999 leads to the user information and a clock of 5000
        // to the refresh.
        QTest::newRow("token expiring this very second: refreshed")
            << Stored::validToken << Expiry::now << true << false << true << false << StoreAfter::freshAuth
            << QStringList{fromKeychain, refreshed};
        // There are no credentials in this row, so the new token can only come from the stored
        // one.
        QTest::newRow("expired token: refreshed")
            << Stored::validToken << Expiry::earlier << false << false << true << false << StoreAfter::freshAuth
            << QStringList{fromKeychain, refreshed};
        QTest::newRow("refresh refused: a re-login")
            << Stored::unknownToken << Expiry::earlier << true << false << true << true << StoreAfter::freshAuth
            << QStringList{fromKeychain, refreshFailed, loggedIn};
        QTest::newRow("refresh refused, no credentials: the flag stays")
            << Stored::unknownToken << Expiry::earlier << false << true << false << true << StoreAfter::empty
            << QStringList{fromKeychain, refreshFailed};
    }
    void theStartUpRefreshTakesItsPath()
    {
        QFETCH(Stored, stored);
        QFETCH(Expiry, expiry);
        QFETCH(bool, credentials);
        QFETCH(bool, loggedInBefore);
        QFETCH(bool, result);
        QFETCH(bool, loggedInAfter);
        QFETCH(StoreAfter, storeAfter);
        QFETCH(QStringList, entries);

        // A signed-in account from an earlier run: its auth and credentials in the keychain, an
        // empty store.
        QVERIFY(logIn());
        // A copy, because the store is emptied below while the token and its expiry are still
        // needed for the clock and the final checks.
        Auth storedAuth = *OrvelAuth::shared().auth();
        // Only the token is replaced. token_expires stays that of the real log-in, so the choice
        // of path depends on the clock alone and the refusal comes from the service.
        if (stored == Stored::unknownToken)
            storedAuth.token = QStringLiteral("not-a-token-of-the-service");
        // For Stored::nothing no other step takes away the keychain item that logIn() left, so the
        // test relies on this call to remove it as well. That is why the other rows save their
        // item after it and not before.
        OrvelAuth::shared().setAuth(std::nullopt);
        if (stored != Stored::nothing)
            QVERIFY(saveObjectToKeychain(storedAuth));
        // logIn() has stored both credentials, so a row without them has to take them out again.
        if (!credentials) {
            QVERIFY(keychain().remove(kUsername));
            QVERIFY(keychain().remove(kPassword));
        }
        UserDefaults::standard().setBool(loggedInBefore, QStringLiteral("isLoggedIn"));
        // Added to token_expires to give the clock. With token_expires at 5000 the clock reads
        // 4999 for later, 5000 for now and 8600 for earlier.
        const qint64 offset = expiry == Expiry::later ? -1 : expiry == Expiry::now ? 0 : 3600;
        // The time is captured by value, since the source stays installed after this function
        // returns, until init() replaces it.
        ServiceClock::setSourceForTesting([at = storedAuth.token_expires + offset] { return at; });

        // Made after the preparation, so the entries of logIn() are not among those compared.
        const LogWatcher log;
        Outcomes outcomes;
        m_client->refreshAuth(false, outcomes.completion());
        QCOMPARE(outcomes.wait(), std::optional(result));
        QCOMPARE(outcomes.results().size(), 1);
        QCOMPARE(log.entries(), entries);
        QCOMPARE(isLoggedIn(), loggedInAfter);

        const std::optional<Auth>& current = OrvelAuth::shared().auth();
        switch (storeAfter) {
        case StoreAfter::empty:
            QCOMPARE(current, std::nullopt);
            break;
        // Compares just the token, because a successful read of the user information may have
        // replaced the user part.
        case StoreAfter::storedAuth:
            QVERIFY(current);
            QCOMPARE(current->token, storedAuth.token);
            break;
        // In rows with a valid token this proves that the service issued another one; in rows with
        // the made-up token it proves that the made-up one is gone. The keychain must already hold
        // the same auth.
        case StoreAfter::freshAuth:
            QVERIFY(current);
            QVERIFY(current->token != storedAuth.token);
            QCOMPARE(loadObjectFromKeychain<Auth>(), current);
            break;
        }
    }

    // Here the store still has an auth while the keychain has none. The refresh goes by the
    // keychain, so it turns to a log-in that lacks its credentials, and the store must then keep
    // its auth without the connections.
    void aHardRefreshWithoutCredentialsEmptiesTheConnectionsOfTheStore()
    {
        QVERIFY(logIn());
        // With no connections to begin with, the empty list checked below would prove nothing.
        QVERIFY(!OrvelAuth::shared().auth()->user.connections.isEmpty());
        QVERIFY(keychain().remove(kAuth));
        // The password stays in the keychain; one missing credential is enough to rule out the
        // log-in.
        QVERIFY(keychain().remove(kUsername));
        m_posts = 0;

        Outcomes outcomes;
        m_client->refreshAuth(false, outcomes.completion());
        QCOMPARE(outcomes.wait(), std::optional(false));
        QVERIFY(OrvelAuth::shared().auth());
        QCOMPARE(OrvelAuth::shared().auth()->user.connections, QList<Connection>());
        // The item was removed above, so it must have been written again, now without connections.
        QCOMPARE(loadObjectFromKeychain<Auth>(), OrvelAuth::shared().auth());
        QCOMPARE(m_posts, 1);
        QVERIFY(!isLoggedIn());
    }

    // The counterpart of the test above: reLogin(false) fails for want of a password and leaves
    // the connections, the flag and the post count alone.
    void aSoftReLoginWithoutCredentialsChangesNothing()
    {
        QVERIFY(logIn());
        QVERIFY(keychain().remove(kPassword));
        const std::optional<Auth> before = OrvelAuth::shared().auth();
        m_posts = 0;
        Outcomes outcomes;
        m_client->reLogin(false, outcomes.completion());
        // There is no wait() because the completion must have run before reLogin() returns:
        // without credentials there is no reply to wait for.
        QCOMPARE(outcomes.results(), QList<bool>{false});
        QCOMPARE(OrvelAuth::shared().auth(), before);
        QCOMPARE(m_posts, 0);
        QVERIFY(isLoggedIn());
    }

    void theUserInformationReplacesTheUserOfTheStore()
    {
        QVERIFY(logIn());
        // The token stays valid, so the service accepts the request; just the user part is made
        // recognisably out of date.
        Auth stale = *OrvelAuth::shared().auth();
        stale.user.connections.clear();
        stale.user.level = -1;
        OrvelAuth::shared().setAuth(stale);
        m_posts = 0;

        Outcomes outcomes;
        m_client->getUser(outcomes.completion());
        QCOMPARE(outcomes.wait(), std::optional(true));
        const Auth& current = *OrvelAuth::shared().auth();
        // The reply replaces the user and must not touch the token next to it.
        QCOMPARE(current.token, stale.token);
        QVERIFY(current.user.level != -1);
        QVERIFY(!current.user.connections.isEmpty());
        QCOMPARE(loadObjectFromKeychain<Auth>(), std::optional(current));
        QCOMPARE(m_posts, 1);
    }

    void theUserInformationMeetsAStoreThatLostItsAuth()
    {
        QVERIFY(logIn());
        Outcomes outcomes;
        // The test relies on the reply being handled once wait() turns the event loop, so the
        // lines in between run while the request is still open.
        m_client->getUser(outcomes.completion());
        // Signed out while the request is under way: the reply finds no auth to change.
        OrvelAuth::shared().setAuth(std::nullopt);
        // Puts an item back into the keychain after the store was emptied. Its absence at the end
        // then shows that handling the reply removed it, not the sign-out.
        QVERIFY(saveObjectToKeychain(fixtureAuth()));
        m_posts = 0;
        QCOMPARE(outcomes.wait(), std::optional(true));
        QCOMPARE(OrvelAuth::shared().auth(), std::nullopt);
        QCOMPARE(keychain().data(kAuth), std::nullopt);
        // The counter was zeroed after the sign-out, so this one post belongs to the reply,
        // although it found no auth to change.
        QCOMPARE(m_posts, 1);
    }

    void theUserInformationNeedsAnAuthInTheStore()
    {
        const LogWatcher log;
        Outcomes outcomes;
        m_client->getUser(outcomes.completion());
        // init() has emptied the store, so the call must fail at once, before it returns and
        // without a request.
        QCOMPARE(outcomes.results(), QList<bool>{false});
        // The completion may be left out; the early failure has to cope with that as well.
        m_client->getUser();
        drainEvents();
        QCOMPARE(log.entries(), QStringList());
    }

    void theRefreshButtonsLogInAgain_data()
    {
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("with credentials")
            << true
            << QStringList{QStringLiteral("INFO Re-login with username and password"),
                   QStringLiteral("INFO Successfully get data using method POST from ")
                       + api(QStringLiteral("device/auth/")),
                   QStringLiteral("INFO Successfully refresh Auth on Orvel Control Panel.")};
        // Neither the re-login entry nor a POST entry may precede the warning, which shows that
        // the attempt ended before a request.
        QTest::newRow("without credentials nothing is sent")
            << false << QStringList{QStringLiteral("WARNING Failed to refresh Auth on Orvel Control Panel.")};
    }
    void theRefreshButtonsLogInAgain()
    {
        QFETCH(bool, credentials);
        QFETCH(QStringList, entries);
        // init() has cleared the keychain, so the row without credentials needs no preparation.
        if (credentials) {
            keychain().setText(kUsername, ann);
            keychain().setText(kPassword, annPassword);
        }
        const LogWatcher log;
        refresh();
        // refresh() takes no completion, so the log tells when it is done. Waiting for the
        // expected number of entries and then draining the queue lets a surplus entry still appear
        // before the lists are compared.
        QVERIFY(waitUntil([&log, &entries] { return log.entries().size() >= entries.size(); }));
        drainEvents();
        QCOMPARE(log.entries(), entries);
        QCOMPARE(OrvelAuth::shared().auth().has_value(), credentials);
    }

    // One reply must both fill the rescue part of the store and overwrite three settings. init()
    // resets those settings again before the next test.
    void theRescueDataMoveTheSettings()
    {
        Outcomes outcomes;
        m_client->getRescue(outcomes.completion());
        QCOMPARE(outcomes.wait(), std::optional(true));
        QVERIFY(OrvelAuth::shared().rescue());
        QCOMPARE(OrvelAuth::shared().rescue()->domains.first().url, movedDomain);
        UserDefaults& defaults = UserDefaults::standard();
        QCOMPARE(defaults.stringForKey(QStringLiteral("domain")), std::optional(movedDomain));
        QCOMPARE(defaults.stringForKey(QStringLiteral("website")), std::optional(movedWebsite));
        QCOMPARE(defaults.stringForKey(QStringLiteral("secret")), std::optional(movedSecret));
        // The client of this run keeps its address; the next one is built for the new domain.
        QCOMPARE(networkClient().baseURL(), m_demo->apiURL());
        // shared() builds its client from the current "domain" setting, unlike networkClient(),
        // which holds on to the one it made first.
        QCOMPARE(NetworkClient::shared()->baseURL(), QUrl(movedDomain + QStringLiteral("api/")));
    }

    // The three rows with status 200 fail at different stages: the body is no sealed container, it
    // is one that the client's password does not open, or it opens and lacks the "domains" key.
    // The last row fails before there is a body to open.
    void rescueRepliesThatDoNotOpenChangeNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("entry");
        const QString url = QStringLiteral("http://127.0.0.1:%1/api/device/rescue/").arg(m_server.port());
        const QByteArray sealedRecord = sealContainer("{\"website\":\"https://x.example/\"}", dataPassword()).value();
        // The content is proper rescue data, so the password is the one thing wrong with this
        // reply.
        const QByteArray sealedElsewhere
            = sealContainer(testData(QStringLiteral("service/rescue.json")), QStringLiteral("another password of 24ch"))
                  .value();

        QTest::newRow("plain JSON") << 200 << testData(QStringLiteral("service/rescue.json"))
                                    << QStringLiteral("WARNING Failed to decrypte rescue data with ERROR: ");
        QTest::newRow("sealed under another password")
            << 200 << sealedElsewhere << QStringLiteral("WARNING Failed to decrypte rescue data with ERROR: ");
        QTest::newRow("sealed, but not rescue data")
            << 200 << sealedRecord
            << QStringLiteral("WARNING Failed to decrypte rescue data with ERROR: key \"domains\" is missing");
        QTest::newRow("a failed request")
            << 500 << QByteArray("oops")
            << QStringLiteral("WARNING Failed to get rescue data with ERROR: unknown(HTTP 500 from ") + url
                + QStringLiteral(") ");
    }
    void rescueRepliesThatDoNotOpenChangeNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, entry);

        // Rescue data from before the call tell "left unchanged" apart from "emptied", which would
        // look the same with an empty store.
        const Rescue earlier = Rescue::fromJson(testData(QStringLiteral("service/rescue.json"))).value();
        OrvelAuth::shared().setRescue(earlier);
        // Resets once more after setRescue(), so that the check for user values at the end sees
        // what the failed fetch did and nothing from the preparation.
        m_home.resetSettings();
        m_server.setReply("/api/device/rescue/", RecordingServer::Reply(status, body, "application/octet-stream"));
        // The shared m_client talks to the demo service, so a client for the recording server is
        // made here for the row.
        const auto client
            = NetworkClient::make(QUrl(m_server.rootURL().toString() + QStringLiteral("api/")), kDeviceKey());

        const LogWatcher log;
        Outcomes outcomes;
        client->getRescue(outcomes.completion());
        QCOMPARE(outcomes.wait(), std::optional(false));
        const QStringList entries = log.entries();
        QCOMPARE(entries.size(), 1);
        // The table gives the start of the entry; for some rows further error text follows it.
        QVERIFY2(entries.first().startsWith(entry), qPrintable(entries.first()));
        QCOMPARE(OrvelAuth::shared().rescue(), std::optional(earlier));
        for (const char* key : {"domain", "website", "secret"})
            QVERIFY(!UserDefaults::standard().hasUserValue(QString::fromLatin1(key)));
    }

    void theServiceRefusesWhatTheClientMustNotSend_data()
    {
        QTest::addColumn<bool>("withDeviceKey");
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<int>("errorCode");
        // Rescue data are served without a token, as theRescueDataMoveTheSettings shows, so the
        // device key is the only thing missing in this row.
        QTest::newRow("no device key") << false << QStringLiteral("device/rescue/") << std::optional<QString>() << 403;
        QTest::newRow("no token") << true << QStringLiteral("device/userinfo/") << std::optional<QString>() << 401;
        QTest::newRow("an unknown token")
            << true << QStringLiteral("device/userinfo/") << std::optional(QStringLiteral("made-up")) << 401;
        QTest::newRow("an unknown path") << true << QStringLiteral("device/nothing/") << std::optional<QString>()
                                         << 404;
    }
    void theServiceRefusesWhatTheClientMustNotSend()
    {
        QFETCH(bool, withDeviceKey);
        QFETCH(QString, path);
        QFETCH(std::optional<QString>, token);
        QFETCH(int, errorCode);
        const auto client
            = NetworkClient::make(m_demo->apiURL(), withDeviceKey ? kDeviceKey() : std::optional<QString>());
        std::optional<Auth> auth;
        // The other fields come from the fixture, since a request takes a whole Auth; the token is
        // what the row is about.
        if (token) {
            auth = fixtureAuth();
            auth->token = *token;
        }
        std::optional<NetworkError> error;
        // The success function does nothing. A request that was wrongly accepted leaves the error
        // unset, and the wait below then fails.
        client->getData(
            path, auth, [](const QByteArray&) {}, [&error](const NetworkError& e) { error = e; });
        QVERIFY(waitUntil([&error] { return error.has_value(); }));
        QCOMPARE(error->statusCode(), errorCode);
    }

    // Everything the client writes to any log in a sign-in, both refresh paths and a rescue fetch.
    void noPasswordOrTokenReachesALog()
    {
        // The recorders start before the sign-in so that its output is covered too: the log file,
        // the system log and standard output.
        const LogWatcher log;
        SystemLogRecorder systemLog;
        StandardOutputRecorder output;
        QStringList secrets{annPassword, *kDeviceKey()};

        QVERIFY(logIn());
        secrets << OrvelAuth::shared().auth()->token;
        const Auth signedIn = *OrvelAuth::shared().auth();
        OrvelAuth::shared().setAuth(std::nullopt);
        QVERIFY(saveObjectToKeychain(signedIn));
        // One second before the expiry the refresh reads the user information; with the clock on
        // token_expires, further down, it asks for a new token. Both paths handle the token, so
        // both are run.
        ServiceClock::setSourceForTesting([at = signedIn.token_expires - 1] { return at; });
        Outcomes userPath;
        m_client->refreshAuth(false, userPath.completion());
        QCOMPARE(userPath.wait(), std::optional(true));

        ServiceClock::setSourceForTesting([at = signedIn.token_expires] { return at; });
        Outcomes refreshPath;
        m_client->refreshAuth(false, refreshPath.completion());
        QCOMPARE(refreshPath.wait(), std::optional(true));
        // The refresh has brought a new token, which must stay out of the logs just like the first
        // one.
        secrets << OrvelAuth::shared().auth()->token;

        Outcomes failedLogin;
        m_client->login(ann, QStringLiteral("Wrong-password-1"), failedLogin.completion());
        QCOMPARE(failedLogin.wait(), std::optional(false));
        // A mistyped password is close to the real one, so it counts as a secret as well.
        secrets << QStringLiteral("Wrong-password-1");

        Outcomes rescue;
        m_client->getRescue(rescue.completion());
        QCOMPARE(rescue.wait(), std::optional(true));

        const QString everything = log.text() + systemLog.lines().join(u'\n') + output.lines().join(u'\n');
        // Guards the loop below: a log that recorded nothing would contain no secret either and
        // would pass.
        QVERIFY(log.entries().size() >= 6);
        // The failure message gives the length of the secret instead of its text, so the test
        // output does not print it.
        for (const QString& secret : secrets)
            QVERIFY2(!everything.contains(secret),
                qPrintable(QStringLiteral("a secret of %1 characters was logged").arg(secret.size())));
    }

private:
    // The API address ends in a slash, so the path is given without one at its start, as in
    // "device/auth/".
    QString api(const QString& path) const { return m_demo->apiURL().toString() + path; }

    static Auth fixtureAuth() { return Auth::fromJson(testData(QStringLiteral("service/auth.json"))).value(); }

    // Leaves the auth in the store and the keychain, the credentials in the keychain and the flag
    // on. It also posts a notification, which is why tests that count posts zero m_posts after it.
    bool logIn()
    {
        Outcomes outcomes;
        m_client->login(ann, annPassword, outcomes.completion());
        return outcomes.wait() == std::optional(true);
    }

    TestHome m_home; // before the first log line: the logger keeps its file in this home
    std::unique_ptr<TestKeychain> m_keychain;
    std::unique_ptr<DemoService> m_demo;
    RecordingServer m_server;
    std::shared_ptr<NetworkClient> m_client;
    NotificationCenter::Token m_observer = 0;
    int m_posts = 0;
};

// Runs the tests under a QCoreApplication, whose event loop the replies need. The include after it
// brings in the moc code, which is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestAccountOperations)
#include "tst_accountoperations.moc"
