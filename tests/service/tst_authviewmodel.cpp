/*
 * Checks which delegate function an AuthViewModel calls when a log-in or sign-up ends, also when
 * the delegate of that role is not set or the view model is gone by then. The requests go through
 * the process-wide client to a demo service, so the "domain" setting must be written before that
 * client is first used. login() and signUp() are called without a completion here; a test makes a
 * LogWatcher first, starts the operation and reads its end off the log. Only then does it compare
 * the calls that the RecordingWindow collected.
 */
#include "ServiceTestSupport.h"
#include "platform/UserDefaults.h"
#include "service/AuthViewModel.h"
#include "service/KeychainStore.h"
#include "service/NetworkClient.h"
#include "service/OrvelAuth.h"
#include "service/ServiceConstants.h"
#include "support/TestEnvironment.h"

#include <QUuid>
#include <QtTest>

namespace {

const QString ann = QStringLiteral("ann@orvelpath.example");
const QString annPassword = QStringLiteral("Ann-password-3");

// A window as the view model sees it: whichever of the three roles it is given.
class RecordingWindow : public AuthViewModelDelegate, public LoginDelegate, public SignUpDelegate {
public:
    // Serves both operations: a log-in and a sign-up share this success call, while their failures
    // go to separate delegates.
    void authSucceeded() override { calls << QStringLiteral("authSucceeded"); }
    void loginFailed() override { calls << QStringLiteral("loginFailed"); }
    void signUpFailed() override { calls << QStringLiteral("signUpFailed"); }

    // A list and not a set of flags, so a call that came twice or in addition to the right one
    // fails the comparison.
    QStringList calls;
};

// Single bits, so that a row can combine them: authRole | loginRole is 3 and the three together
// are 7.
enum Role { authRole = 1, loginRole = 2, signUpRole = 4 };

} // namespace

class TestAuthViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping here skips the whole class.
        if (!hasTestSecretService())
            QSKIP(kNeedsTestSecretService);
        m_keychain = std::make_unique<TestKeychain>();
        DemoService::Options options;
        options.accounts = DemoService::oneAccount(ann, annPassword);
        m_demo = std::make_unique<DemoService>(options);
        QVERIFY2(m_demo->problem().isEmpty(), qPrintable(m_demo->problem()));
        // The view model sends through the process-wide client, made once from the "domain" setting.
        UserDefaults::standard().setString(m_demo->domainURL().toString(), QStringLiteral("domain"));
        QCOMPARE(networkClient().baseURL(), m_demo->apiURL());
    }

    void cleanupTestCase()
    {
        m_demo.reset();
        m_keychain.reset();
    }

    void init()
    {
        m_home.resetSettings();
        // The tests take an auth in the store as proof of success, so one left by an earlier row
        // must not remain.
        OrvelAuth::shared().setAuth(std::nullopt);
        m_keychain->clear();
    }

    void outcomesReachTheDelegateOfTheirRole_data()
    {
        QTest::addColumn<bool>("signUp");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("roles");
        QTest::addColumn<QStringList>("calls");

        const int all = authRole | loginRole | signUpRole;
        QTest::newRow("log-in accepted") << false << true << all << QStringList{QStringLiteral("authSucceeded")};
        QTest::newRow("log-in refused") << false << false << all << QStringList{QStringLiteral("loginFailed")};
        QTest::newRow("sign-up accepted") << true << true << all << QStringList{QStringLiteral("authSucceeded")};
        QTest::newRow("sign-up refused") << true << false << all << QStringList{QStringLiteral("signUpFailed")};
        // A missing delegate means silence: the outcome must not go to one of the other two roles
        // instead.
        QTest::newRow("log-in accepted without an auth delegate")
            << false << true << (loginRole | signUpRole) << QStringList();
        QTest::newRow("log-in refused without a log-in delegate")
            << false << false << (authRole | signUpRole) << QStringList();
        QTest::newRow("sign-up refused without a sign-up delegate")
            << true << false << (authRole | loginRole) << QStringList();
    }
    void outcomesReachTheDelegateOfTheirRole()
    {
        QFETCH(bool, signUp);
        QFETCH(bool, accepted);
        QFETCH(int, roles);
        QFETCH(QStringList, calls);

        const auto window = std::make_shared<RecordingWindow>();
        auto viewModel = std::make_shared<AuthViewModel>();
        if (roles & authRole)
            viewModel->authDelegate = window;
        if (roles & loginRole)
            viewModel->loginDelegate = window;
        if (roles & signUpRole)
            viewModel->signUpDelegate = window;

        // A sign-up is refused for a taken name, a log-in for a wrong password.
        const QString fresh
            = QStringLiteral("new-%1@orvelpath.example").arg(QUuid::createUuid().toString(QUuid::Id128));
        // An accepted sign-up needs an unused name, a refused one takes the name that exists
        // already. A log-in uses the existing account in both cases.
        viewModel->username = signUp ? (accepted ? fresh : ann) : ann;
        // Only the refused log-in gets the wrong password; a refused sign-up fails by its name.
        viewModel->password = signUp || accepted ? annPassword : QStringLiteral("Wrong-password-4");
        // Made before the request, because the end entry of an earlier row would otherwise finish
        // the wait at once.
        const LogWatcher log;
        if (signUp)
            viewModel->signUp();
        else
            viewModel->login();
        QVERIFY(waitForTheEnd(log));
        QCOMPARE(window->calls, calls);
        // Holds for the rows without a delegate too: the result is stored whether or not somebody
        // is told.
        QCOMPARE(OrvelAuth::shared().auth().has_value(), accepted);
    }

    void aViewModelDroppedBeforeTheReplyTellsNobody()
    {
        const auto window = std::make_shared<RecordingWindow>();
        auto viewModel = std::make_shared<AuthViewModel>();
        viewModel->authDelegate = window;
        viewModel->loginDelegate = window;
        viewModel->username = ann;
        viewModel->password = annPassword;

        const LogWatcher log;
        StandardOutputRecorder output;
        viewModel->login();
        // The window closes: it drops its view model, which lets go of the window.
        viewModel.reset();
        // The line appears during reset(), while the request is still open, so the request does
        // not keep the view model alive.
        QCOMPARE(output.lines(), QStringList{QStringLiteral("auth mode set to nil")});
        // The test's own pointer is the last one, so the pending request does not hold on to the
        // window either.
        QCOMPARE(window.use_count(), 1);

        QVERIFY(waitForTheEnd(log));
        QCOMPARE(window->calls, QStringList());
        // What the log-in stores is stored all the same.
        QVERIFY(OrvelAuth::shared().auth());
        QCOMPARE(keychain().text(kUsername), std::optional(ann));
        QVERIFY(UserDefaults::standard().boolForKey(QStringLiteral("isLoggedIn")));
    }

private:
    // The last step of an operation: its success (after which everything is stored and the
    // completion has run in the same turn of the event loop) or its failure warning.
    static bool waitForTheEnd(const LogWatcher& log)
    {
        // The success entry is the same for both operations, since both are POST requests; the
        // failures have an entry each.
        const bool ended = waitUntil([&log] {
            for (const QString& entry : log.entries()) {
                if (entry.startsWith(QStringLiteral("INFO Successfully get data using method POST"))
                    || entry.startsWith(QStringLiteral("WARNING Failed to LOG IN"))
                    || entry.startsWith(QStringLiteral("WARNING Failed to SIGN UP")))
                    return true;
            }
            return false;
        });
        // Lets queued calls to the delegates run before the caller compares them, so a late or
        // second one is seen.
        drainEvents();
        return ended;
    }

    TestHome m_home;
    std::unique_ptr<TestKeychain> m_keychain;
    std::unique_ptr<DemoService> m_demo;
};

QTEST_GUILESS_MAIN(TestAuthViewModel)
#include "tst_authviewmodel.moc"
