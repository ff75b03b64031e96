/*
 * Saves and loads service records through the keychain and checks what is stored, what is printed
 * and what comes back. The whole run shares one keychain bound to a server name made up at the
 * start, while each test gets a new home folder and must leave its accounts empty again. Some
 * tests go the whole way from save to load. Others put chosen bytes under an account with setData,
 * beneath the sealing layer, and check how the loader reports them on standard output.
 */
#include "service/KeychainStore.h"
#include "service/SealedContainer.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QRegularExpression>
#include <QUuid>
#include <QtTest>

namespace {

QByteArray fixture(const QString& name)
{
    return testData(QStringLiteral("service/") + name).trimmed();
}

QByteArray sealedWith(const QByteArray& plaintext, const QString& password)
{
    return sealContainer(plaintext, password).value();
}

} // namespace

class TestKeychainStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so a machine without the test service
        // reports skipped tests, not failures.
        if (!hasTestSecretService())
            QSKIP(kNeedsTestSecretService);
        // The random part keeps this run's items apart from those of other runs in the same secret
        // service; eachTypeHasItsOwnAccount counts on it when it expects one item under this
        // server.
        m_server = QStringLiteral("https://tst-keychainstore-%1.orvelpath.example")
                       .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        setKeychainForTesting(
            std::make_unique<Keychain>(m_server, [this](const QString& warning) { m_warnings.append(warning); }));
        // A keychain that had fallen back to memory could pass the save and load tests without
        // reaching the secret service, so the run stops here and shows the reason.
        QVERIFY2(!keychain().memoryOnlyReason(), qPrintable(keychain().memoryOnlyReason().value_or(QString())));
        m_auth = Auth::fromJson(fixture(QStringLiteral("auth.json"))).value();
    }

    // The installed keychain's warning callback holds a raw pointer to this object, so the
    // keychain is replaced while the object still exists.
    void cleanupTestCase() { setKeychainForTesting(nullptr); }

    void init() { m_home = std::make_unique<TestHome>(); }

    void cleanup()
    {
        // Removal must also succeed for accounts the test never wrote, as after
        // nothingStoredSaysSo.
        for (const QString& account : kKeychainKeys())
            QVERIFY(keychain().remove(account));
        // The list is not emptied between tests, so one warning fails this cleanup and the later
        // ones too.
        QCOMPARE(m_warnings, QStringList());
        m_home.reset();
    }

    void theBuildHasADataPasswordOf24LettersAndDigits()
    {
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{24}$")).match(dataPassword()).hasMatch());
    }

    void aSavedAuthLoadsEqual()
    {
        StandardOutputRecorder output;
        // The recorder is already running here, so the single line expected below also shows that
        // a successful save prints nothing.
        QVERIFY(saveObjectToKeychain(m_auth));
        const std::optional<Auth> loaded = loadObjectFromKeychain<Auth>();
        QVERIFY(loaded);
        QCOMPARE(*loaded, m_auth);
        QCOMPARE(output.lines(), QStringList{QStringLiteral("kAuth")});
    }

    void everySaveStoresFreshBytesThatAllOpen()
    {
        QVERIFY(saveObjectToKeychain(m_auth));
        const QByteArray first = keychain().data(kAuth).value();
        QVERIFY(saveObjectToKeychain(m_auth));
        const QByteArray second = keychain().data(kAuth).value();
        // Equal records must not give equal stored bytes, yet both versions must open with the
        // same password.
        QVERIFY(first != second);
        for (const QByteArray& stored : {first, second}) {
            QCOMPARE(stored.left(2), QByteArray("\x03\x01"));
            QCOMPARE(Auth::fromJson(openContainer(stored, dataPassword()).value()).value(), m_auth);
        }
        QCOMPARE(loadObjectFromKeychain<Auth>(), std::optional<Auth>(m_auth));
    }

    void eachTypeHasItsOwnAccount()
    {
        const Connection connection = Connection::fromJson(fixture(QStringLiteral("connection.json"))).value();
        QVERIFY(saveObjectToKeychain(connection));
        QVERIFY(!keychain().data(kAuth));

        // Seen from outside: one item under the connection's account name and this run's server.
        QProcess search;
        // Both streams are read as one, so the attribute lines are found whichever stream
        // secret-tool writes them to.
        search.setProcessChannelMode(QProcess::MergedChannels);
        search.start(QStringLiteral("secret-tool"),
            {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), m_server});
        QVERIFY(search.waitForFinished(30000));
        const QByteArray found = search.readAll();
        QCOMPARE(found.count("attribute.account = "), qsizetype(1));
        QVERIFY(found.contains("attribute.account = app.orvel.macos.DeviceConnection"));
        QVERIFY(!found.contains("srv-pass-1")); // sealed, not plain JSON

        StandardOutputRecorder output;
        QCOMPARE(loadObjectFromKeychain<Connection>(), std::optional<Connection>(connection));
        QCOMPARE(output.lines(), QStringList{QStringLiteral("kConnection")});
    }

    void nothingStoredSaysSo()
    {
        StandardOutputRecorder output;
        QVERIFY(!loadObjectFromKeychain<Connection>());
        QVERIFY(!loadObjectFromKeychain<Auth>());
        QCOMPARE(output.lines(),
            (QStringList{QStringLiteral("kConnection"), QStringLiteral("kConnection has nothing stored in Keychain"),
                QStringLiteral("kAuth"), QStringLiteral("kAuth has nothing stored in Keychain")}));
    }

    void aStoredItemThatDoesNotDecodeGivesNothing_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("reason");

        const QByteArray authJson = fixture(QStringLiteral("auth.json"));
        QByteArray damaged = sealedWith(authJson, dataPassword());
        // Flipping one bit at offset 50 leaves the length and the two leading bytes as they were,
        // so the HMAC check has to notice the change.
        damaged[50] = char(damaged.at(50) ^ 0x20);
        QTest::newRow("plain JSON, not sealed") << authJson << QStringLiteral("unknown container header");
        QTest::newRow("one byte changed") << damaged << QStringLiteral("HMAC mismatch: wrong password or damaged data");
        QTest::newRow("sealed under another password")
            << sealedWith(authJson, QStringLiteral("AnotherPassword000000000"))
            << QStringLiteral("HMAC mismatch: wrong password or damaged data");
        // This container opens correctly; the failure comes later, when the decoder looks for the
        // keys of an auth.
        QTest::newRow("a sealed connection where an auth belongs")
            << sealedWith(fixture(QStringLiteral("connection.json")), dataPassword())
            << QStringLiteral("key \"token\" is missing");
        QTest::newRow("sealed text that is no JSON")
            << sealedWith("token=abc", dataPassword()) << QStringLiteral("malformed JSON: ");
    }

    void aStoredItemThatDoesNotDecodeGivesNothing()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, reason);
        keychain().setData(kAuth, stored);
        StandardOutputRecorder output;
        QVERIFY(!loadObjectFromKeychain<Auth>());
        QCOMPARE(output.lines().size(), 2);
        QCOMPARE(output.lines().at(0), QStringLiteral("kAuth"));
        QVERIFY2(output.lines().at(1).startsWith(QStringLiteral("Data decode to object failed ") + reason),
            qPrintable(output.lines().at(1)));
        // The printed reason must not carry the token from the stored record.
        QVERIFY(!output.lines().at(1).contains(QLatin1String("header.payload.signature")));
        // A failed load leaves the stored bytes untouched; it neither deletes nor rewrites the
        // item.
        QCOMPARE(keychain().data(kAuth), stored);
    }

private:
    QString m_server;
    QStringList m_warnings;
    Auth m_auth;
    std::unique_ptr<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestKeychainStore)
#include "tst_keychainstore.moc"
