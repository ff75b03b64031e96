/*
 * Checks the text validators row by row, GetIPAddresses() against the interfaces Qt lists, and the
 * initial state of VersionChecker. The case of a machine without any address is made by running
 * this same program again inside a network namespace. An environment variable tells that copy
 * which branch to take, and its exit code carries the result back.
 */
#include "service/NetworkAddresses.h"
#include "service/Validators.h"
#include "service/VersionChecker.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Set in the copy of this test that runs inside a network namespace of its own.
const char* const insideNamespace = "ORVELPATH_TEST_LOOPBACK_ONLY";

} // namespace

class TestValidators : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The final label takes 2 to 64 letters, with rows on both sides of each limit. The newline
    // row matters because $ in a regular expression also matches just before a final newline.
    void emails_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain, two-letter final label") << QStringLiteral("ann@orvelpath.cn") << true;
        QTest::newRow("dots, plus and percent") << QStringLiteral("a.n_n%x+y-z@mail.orvel-path.example") << true;
        QTest::newRow("a space before the @") << QStringLiteral("ann @orvelpath.cn") << false;
        QTest::newRow("a one-letter final label") << QStringLiteral("ann@orvelpath.c") << false;
        QTest::newRow("no @") << QStringLiteral("ann.orvelpath.cn") << false;
        QTest::newRow("a trailing newline") << QStringLiteral("ann@orvelpath.cn\n") << false;
        QTest::newRow("a final label of 65 letters") << QStringLiteral("ann@x.") + QString(65, u'a') << false;
        QTest::newRow("a final label of 64 letters") << QStringLiteral("ann@x.") + QString(64, u'a') << true;
    }
    void emails()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidEmail(text), valid);
    }

    // Each refused row breaks a single rule: at least eight characters, at least one letter, at
    // least one digit, and nothing but ASCII letters and digits.
    void passwords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("eight letters and digits mixed") << QStringLiteral("abc12345") << true;
        QTest::newRow("digits first") << QStringLiteral("1234567a") << true;
        QTest::newRow("eight letters, no digit") << QStringLiteral("abcdefgh") << false;
        QTest::newRow("eight digits, no letter") << QStringLiteral("12345678") << false;
        QTest::newRow("seven letters and digits") << QStringLiteral("abc1234") << false;
        QTest::newRow("an underscore added") << QStringLiteral("abc12345_") << false;
        QTest::newRow("a letter outside ASCII") << QStringLiteral("äbc12345") << false;
    }
    void passwords()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidPassword(text), valid);
    }

    void qqNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("digits") << QStringLiteral("10001") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("digits followed by a letter") << QStringLiteral("10001a") << false;
        // These are digits to Unicode, so a check built on QChar::isDigit() would accept them.
        QTest::newRow("digits outside ASCII") << QStringLiteral("١٢٣") << false;
    }
    void qqNumbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidQQ(text), valid);
    }

    // A pattern has to cover the text from start to end, whatever anchors it brings along: ^[0-9]+
    // finds 12 in 12a, but the a is left over. An invalid pattern counts as no match.
    void patternsMatchTheWholeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");
        QTest::newRow("whole") << QStringLiteral("abc") << QStringLiteral("a.c") << true;
        QTest::newRow("a part only") << QStringLiteral("xabcx") << QStringLiteral("abc") << false;
        QTest::newRow("its own start anchor, text runs on")
            << QStringLiteral("12a") << QStringLiteral("^[0-9]+") << false;
        // Without a group around the pattern, ^a|b$ would mean "starts with a" or "ends with b"
        // and accept ab.
        QTest::newRow("alternatives stay anchored") << QStringLiteral("ab") << QStringLiteral("a|b") << false;
        QTest::newRow("an invalid pattern") << QStringLiteral("(") << QStringLiteral("(") << false;
    }
    void patternsMatchTheWholeText()
    {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(bool, matches);
        QCOMPARE(matchesRegex(text, pattern), matches);
    }

    // Collects all addresses of the interfaces that qualify, because a machine may have several
    // and any of them is a right answer. With no candidates, the function must return nothing.
    void theAddressIsOneOfAnInterfaceThatIsUpAndNotLoopback()
    {
        QStringList candidates;
        for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
            const auto flags = interface.flags();
            if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
                || flags.testFlag(QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry& entry : interface.addressEntries())
                candidates << entry.ip().toString();
        }
        const std::optional<QString> address = GetIPAddresses();
        QCOMPARE(address.has_value(), !candidates.isEmpty());
        if (address) {
            // Qt writes the scope of a link-local IPv6 address by name, as getnameinfo does.
            QVERIFY2(candidates.contains(*address), qPrintable(*address + u' ' + candidates.join(u',')));
        }
    }

    void aMachineWithOnlyTheLoopbackUpHasNoAddress()
    {
        // This branch is for the copy started below and must come first, or the copy would start
        // another one in turn.
        if (qEnvironmentVariableIsSet(insideNamespace)) {
            QCOMPARE(GetIPAddresses(), std::nullopt);
            return;
        }
        // A network namespace of our own holds nothing but the loopback interface.
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("unshare(1) is missing");
        // Tries the same unshare flags on a harmless command, so a system that forbids namespaces
        // skips the test instead of failing it.
        QProcess probe;
        probe.start(unshare, {QStringLiteral("-rn"), QStringLiteral("true")});
        if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
            QSKIP("this machine does not allow a network namespace of our own");

        QProcess child;
        // Adds to the inherited environment rather than replacing it, so the child keeps settings
        // such as PATH.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(insideNamespace), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        // Shows the child's own test output, which holds the details when it fails.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The argument after the script becomes $0, here the path of this program, and the
        // function name limits the copy to this one test. A failing ip command is ignored, and
        // exec hands the program's exit code straight back.
        child.start(unshare,
            {QStringLiteral("-rn"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("ip link set lo up 2>/dev/null; exec \"$0\" aMachineWithOnlyTheLoopbackUpHasNoAddress"),
                QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // A QtTest program exits with its number of failed tests, so 0 means the check in the
        // child passed.
        QCOMPARE(child.exitCode(), 0);
    }

    void aVersionCheckerStartsWithoutANewVersion() { QVERIFY(!VersionChecker().haveNewVersion); }
};

QTEST_GUILESS_MAIN(TestValidators)
#include "tst_validators.moc"
