/*
 * Exercises Keychain against a running Secret Service and uses secret-tool as a second reader of
 * the same items. init() gives each test a new Keychain, while m_server, made once per run, stays
 * the same. Warnings are collected through the callback and must still be empty when cleanup()
 * checks them. cleanup() removes the two account names used here, so a test that stores under
 * another name has to add it there.
 */
#include "platform/Keychain.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {

// secret-tool reads the Secret Service on its own, so what it sees is really stored there.
// It prints a found item's attributes on standard error and the rest on standard output.
QByteArray secretTool(const QStringList& arguments, bool withAttributes = false)
{
    QProcess process;
    // Merging the channels brings the attributes into readAllStandardOutput. Without it the output
    // is the bare secret, which the byte-for-byte comparison of a lookup needs.
    if (withAttributes)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("secret-tool"), arguments);
    // The wait also fails when the program cannot be started. The exit code is left to the
    // callers, who judge by the output.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        qFatal("secret-tool %s did not finish", qPrintable(arguments.join(u' ')));
    return process.readAllStandardOutput();
}

} // namespace

class TestKeychain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!hasTestSecretService())
            QSKIP(kNeedsTestSecretService);
        // Suites run side by side on one keyring: a server of this run's own keeps the items apart.
        m_server = QStringLiteral("https://tst-keychain-%1.orvelpath.example")
                       .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    void init()
    {
        m_warnings.clear();
        m_keychain
            = std::make_unique<Keychain>(m_server, [this](const QString& warning) { m_warnings.append(warning); });
        // A keychain that fell back to memory would pass many of the checks without reaching the
        // service, so the test stops here instead.
        const std::optional<QString> memoryOnly = m_keychain->memoryOnlyReason();
        QVERIFY2(!memoryOnly, qPrintable(memoryOnly.value_or(QString())));
    }

    void cleanup()
    {
        if (m_keychain) {
            // Removing an absent account succeeds with the value false, so both names can be tried
            // whichever one the test used.
            for (const QString& account : {QStringLiteral("tst-data"), QStringLiteral("tst-text")})
                QVERIFY(m_keychain->remove(account));
        }
        // Compared after the removals, so that a warning raised by them counts as well.
        QCOMPARE(m_warnings, QStringList());
        m_keychain.reset();
    }

    void storesReplacesLooksUpAndRemoves()
    {
        const QString account = QStringLiteral("tst-data");
        QVERIFY(!m_keychain->data(account));
        static const char raw[] = "\x03\x01 container\0with zero bytes\xff";
        // The explicit size keeps the zero byte inside the data, where a plain C string would end.
        // sizeof also counts the closing zero, hence the minus one.
        const QByteArray first(raw, sizeof(raw) - 1);
        m_keychain->setData(account, first);
        QCOMPARE(m_keychain->data(account), first);

        const QByteArray found = secretTool({QStringLiteral("search"), QStringLiteral("--all"),
                                                QStringLiteral("server"), m_server, QStringLiteral("account"), account},
            true);
        // The message is in hex because the output can hold the item's raw bytes, and a zero among
        // them would cut the text short.
        QVERIFY2(found.contains("attribute.protocol = https"), found.toHex().constData());
        QVERIFY(found.contains("attribute.authentication-type = default"));
        QVERIFY(found.contains(QByteArray(QByteArray("attribute.server = ") + m_server.toUtf8())));
        QVERIFY(found.contains(QByteArray(QByteArray("attribute.account = ") + account.toUtf8())));
        QCOMPARE(found.count("attribute.account = "), qsizetype(1));

        // Setting again replaces the item instead of adding a second one.
        m_keychain->setData(account, "second");
        QCOMPARE(m_keychain->data(account), QByteArray("second"));
        const QByteArray replaced
            = secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), m_server,
                             QStringLiteral("account"), account},
                true);
        QCOMPARE(replaced.count("attribute.account = "), qsizetype(1));

        // Another handle, as in the next run, finds the same item.
        Keychain nextRun(m_server, {});
        QCOMPARE(nextRun.data(account), QByteArray("second"));

        const Result<bool, KeychainError> removed = m_keychain->remove(account);
        QVERIFY(removed);
        QCOMPARE(removed.value(), true);
        QVERIFY(!m_keychain->data(account));
        // This handle read the value before the removal, so finding nothing now shows that it does
        // not answer from an old copy.
        QVERIFY(!nextRun.data(account));

        // Removing what is not there is no failure: log-out removes every account, stored or not.
        const Result<bool, KeychainError> again = m_keychain->remove(account);
        QVERIFY(again);
        QCOMPARE(again.value(), false);
    }

    void textItemsHoldPlainUtf8()
    {
        const QString account = QStringLiteral("tst-text");
        const QString password = QStringLiteral("pässwört ✓ 東京");
        m_keychain->setText(account, password);
        QCOMPARE(m_keychain->text(account), password);
        const QByteArray stored = secretTool(
            {QStringLiteral("lookup"), QStringLiteral("server"), m_server, QStringLiteral("account"), account});
        // The whole output is compared, so an added prefix, terminator or line break would fail
        // the test.
        QCOMPARE(stored, password.toUtf8());
    }

    void theServerIsPartOfTheIdentity()
    {
        const QString account = QStringLiteral("tst-data");
        m_keychain->setData(account, "mine");
        // The second address begins with the first, so a match by prefix would be caught. Removing
        // through it must report false and leave the original item alone.
        Keychain other(m_server + QStringLiteral("/other"), {});
        QVERIFY(!other.data(account));
        const Result<bool, KeychainError> removed = other.remove(account);
        QVERIFY(removed);
        QCOMPARE(removed.value(), false);
        QCOMPARE(m_keychain->data(account), QByteArray("mine"));
    }

private:
    QString m_server;
    QStringList m_warnings;
    // Declared after m_warnings and so destroyed before it, because the callback inside appends to
    // that list.
    std::unique_ptr<Keychain> m_keychain;
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
