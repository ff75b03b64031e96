/*
 * Runs the store against a bundle folder made for the test, whose settings give neither a data
 * password nor a keychain server. The setup writes that folder and points ORVELPATH_BUNDLE_DIR at
 * it before any test touches the keychain. The tests then check the reason for staying in memory
 * and that saving and loading both refuse with a printed explanation.
 */
#include "service/KeychainStore.h"
#include "service/SealedContainer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// A build whose settings lack the data password and the keychain server address: the store
// refuses to seal or open, and the keychain keeps to memory without looking for a bus.
class TestKeychainStoreUnconfigured : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bundle.isValid());
        QFile settings(m_bundle.filePath(QStringLiteral("build-settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        QVERIFY(settings.write("{\"DataPassword\": \"\"}\n") > 0);
        // Closing flushes the buffered text, so the settings are on disk before anything reads the
        // folder.
        settings.close();
        // The copy finds its source through the same variable that the next statement overwrites,
        // so the two cannot change places.
        QVERIFY(QFile::copy(qEnvironmentVariable("ORVELPATH_BUNDLE_DIR") + QStringLiteral("/Info.json"),
            m_bundle.filePath(QStringLiteral("Info.json"))));
        qputenv("ORVELPATH_BUNDLE_DIR", m_bundle.path().toUtf8());
        m_home = std::make_unique<TestHome>();
    }

    void cleanupTestCase() { m_home.reset(); }

    void theKeychainKeepsToMemory()
    {
        QCOMPARE(keychain().memoryOnlyReason(),
            std::optional<QString>(QStringLiteral("no keychain server address is "
                                                  "configured")));
    }

    void savingRefusesWithoutADataPassword()
    {
        QCOMPARE(dataPassword(), QString());
        const Auth auth;
        StandardOutputRecorder output;
        QCOMPARE(saveObjectToKeychain(auth), false);
        QCOMPARE(output.lines().size(), 1);
        QVERIFY2(output.lines().at(0).startsWith(QStringLiteral("Failde to store Auth object to Keychain the data "
                                                                "password of this build is empty")),
            qPrintable(output.lines().at(0)));
        // The refusal must leave nothing behind, not even in the memory keychain.
        QVERIFY(!keychain().data(kAuth));
    }

    void openingRefusesWithoutADataPassword()
    {
        Connection connection;
        connection.name = QStringLiteral("Tokyo 1");
        // An item sealed elsewhere is put in place first, so the refusal cannot be mistaken for an
        // empty account.
        keychain().setData(
            kConnection, sealContainer(connection.toJson(), QStringLiteral("SomeOtherBuild0000000000")).value());
        StandardOutputRecorder output;
        QVERIFY(!loadObjectFromKeychain<Connection>());
        QCOMPARE(output.lines().size(), 2);
        QVERIFY(output.lines().at(1).startsWith(QStringLiteral("Data decode to object failed the data password of this "
                                                               "build is empty")));
    }

private:
    QTemporaryDir m_bundle;
    std::unique_ptr<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestKeychainStoreUnconfigured)
#include "tst_keychainstore_unconfigured.moc"
