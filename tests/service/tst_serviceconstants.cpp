/*
 * Checks the built-in service addresses, the ISP name table, the placeholder connection and the
 * defaults that registerServiceDefaults() puts behind the user settings. The settings are reached
 * through the shared UserDefaults::standard(), so init() resets them before each test function and
 * each data row. Where printed output matters, a StandardOutputRecorder is created before the
 * registration that prints.
 */
#include "platform/UserDefaults.h"
#include "service/ServiceConstants.h"
#include "support/TestEnvironment.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QtTest>

using AddressReader = QUrl (*)();
// Allows a function pointer as a test data column, so one slot can run the same steps on different
// address functions.
Q_DECLARE_METATYPE(AddressReader)

class TestServiceConstants : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { m_home.resetSettings(); }

    void theBuiltInAddressesAreHttpsUnderExample_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("domain") << kDefaultDomainURL();
        QTest::newRow("website") << kDefaultWebsiteURL();
        QTest::newRow("secret") << kDefaultSecretURL();
    }
    void theBuiltInAddressesAreHttpsUnderExample()
    {
        QFETCH(QString, address);
        const QUrl url(address);
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QVERIFY(url.host().endsWith(QStringLiteral(".example")));
        // The closing slash matters because a suffix such as api/ is joined on as plain text.
        QVERIFY(address.endsWith(u'/'));
    }

    void theDeviceKeyIs77CharactersOfUrlSafeBase64()
    {
        // Checked first, since the next line dereferences the value.
        QVERIFY(kDeviceKey());
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{77}$")).match(*kDeviceKey()).hasMatch());
    }

    // Each row pairs a reader with the settings key it follows. Only the API row adds a suffix, so
    // its setting holds the domain and not the full API address.
    void addressesFollowTheirSettings_data()
    {
        QTest::addColumn<AddressReader>("reader");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("builtIn");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("API") << AddressReader(&kBaseAPIURL) << QStringLiteral("domain") << kDefaultDomainURL()
                             << QStringLiteral("api/");
        QTest::newRow("website") << AddressReader(&kWebsiteURL) << QStringLiteral("website") << kDefaultWebsiteURL()
                                 << QString();
        QTest::newRow("secret") << AddressReader(&kSecretURL) << QStringLiteral("secret") << kDefaultSecretURL()
                                << QString();
    }
    // The order of steps is part of the test: read with nothing stored, after registering the
    // defaults, with a stored address, and with an empty stored one. An empty setting must fall
    // back to the built-in address instead of giving a bare suffix.
    void addressesFollowTheirSettings()
    {
        QFETCH(AddressReader, reader);
        QFETCH(QString, key);
        QFETCH(QString, builtIn);
        QFETCH(QString, suffix);

        QCOMPARE(reader(), QUrl(builtIn + suffix));
        registerServiceDefaults();
        QCOMPARE(reader(), QUrl(builtIn + suffix));
        UserDefaults::standard().setString(QStringLiteral("https://moved.orvelpath.example/"), key);
        QCOMPARE(reader(), QUrl(QStringLiteral("https://moved.orvelpath.example/") + suffix));
        UserDefaults::standard().setString(QString(), key);
        QCOMPARE(reader(), QUrl(builtIn + suffix));
    }

    // Names are joined with | from the lowest bit up: 5 is 1 + 4 and yields the names of those two
    // bits, 10 is 2 + 8. Mask 0 has a text of its own, and a row without a name expects no entry.
    void ispNamesJoinTheNamesOfTheMaskBits_data()
    {
        QTest::addColumn<qint64>("mask");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::newRow("0") << qint64(0) << std::optional(QStringLiteral("No optimization"));
        QTest::newRow("1") << qint64(1) << std::optional(QStringLiteral("IPv6"));
        QTest::newRow("5") << qint64(5) << std::optional(QStringLiteral("IPv6|China Unicom"));
        QTest::newRow("10") << qint64(10) << std::optional(QStringLiteral("China Telecom|China Mobile"));
        QTest::newRow("15") << qint64(15)
                            << std::optional(QStringLiteral("IPv6|China Telecom|China Unicom|China Mobile"));
        QTest::newRow("16 has no entry") << qint64(16) << std::optional<QString>();
        QTest::newRow("-1 has no entry") << qint64(-1) << std::optional<QString>();
    }
    void ispNamesJoinTheNamesOfTheMaskBits()
    {
        QFETCH(qint64, mask);
        QFETCH(std::optional<QString>, name);
        // Four bits make 16 combinations, 0 to 15, which is why 16 and -1 are the masks to miss.
        QCOMPARE(kISPNames().size(), 16);
        // A lookup by iterator tells a missing entry from an empty name and inserts nothing. The
        // comparison after it stops the slot on a mismatch, so the iterator is dereferenced only
        // when an entry was found.
        const auto found = kISPNames().constFind(mask);
        QCOMPARE(found != kISPNames().cend(), name.has_value());
        if (name)
            QCOMPARE(*found, *name);
    }

    void aFreshInstallationReadsTheServiceDefaults()
    {
        StandardOutputRecorder output;
        registerServiceDefaults();
        UserDefaults& defaults = UserDefaults::standard();
        QCOMPARE(defaults.stringForKey(QStringLiteral("version")), std::optional(QStringLiteral("1.0.0")));
        QCOMPARE(defaults.boolForKey(QStringLiteral("isLoggedIn")), false);
        QCOMPARE(defaults.boolForKey(QStringLiteral("isFirstLaunch")), true);
        QCOMPARE(defaults.boolForKey(QStringLiteral("isProxingDefault")), false);
        QCOMPARE(defaults.boolForKey(QStringLiteral("isRescuing")), false);
        QCOMPARE(defaults.stringForKey(QStringLiteral("domain")), std::optional(kDefaultDomainURL()));
        QCOMPARE(defaults.stringForKey(QStringLiteral("secret")), std::optional(kDefaultSecretURL()));
        // Registration prints exactly one line, and the whole list is compared, so extra output
        // fails too.
        QCOMPARE(output.lines(), QStringList{QStringLiteral("website is: ") + kDefaultWebsiteURL()});
        // A registered default can be read like a setting but must not count as a value the user
        // stored.
        QVERIFY(!defaults.hasUserValue(QStringLiteral("version")));
    }

    // The values are stored before registering, so defaults that overwrote them would show. The
    // printed line must name the stored website, once per call.
    void registeringTwiceLeavesStoredValuesAndPrintsTwice()
    {
        UserDefaults& defaults = UserDefaults::standard();
        defaults.setString(QStringLiteral("https://www2.orvelpath.example/"), QStringLiteral("website"));
        defaults.setBool(true, QStringLiteral("isLoggedIn"));
        StandardOutputRecorder output;
        registerServiceDefaults();
        registerServiceDefaults();
        QCOMPARE(defaults.stringForKey(QStringLiteral("website")),
            std::optional(QStringLiteral("https://www2.orvelpath.example/")));
        QCOMPARE(defaults.boolForKey(QStringLiteral("isLoggedIn")), true);
        QCOMPARE(output.lines(), QStringList(2, QStringLiteral("website is: https://www2.orvelpath.example/")));
    }

    void thePlaceholderConnectionNamesNoRealServer()
    {
        const Connection& placeholder = kDefaultConnection();
        QCOMPARE(placeholder.name, QStringLiteral("noname"));
        // Only a literal IPv4 address parses to this protocol; a host name would leave the address
        // null.
        QCOMPARE(QHostAddress(placeholder.server).protocol(), QAbstractSocket::IPv4Protocol);
        QCOMPARE(placeholder.port, 1234);
        QCOMPARE(placeholder.params_add, 1);
        QCOMPARE(placeholder.node_mark, std::optional(QStringLiteral("未知连接")));
        QCOMPARE(placeholder.is_elite, std::optional(false));
        // It is stored like any chosen connection, so it must come back from its JSON unchanged.
        QCOMPARE(Connection::fromJson(placeholder.toJson()).value(), placeholder);
    }

private:
    // Constructed with the test object, so it exists before init() first uses it, and all slots
    // share it.
    TestHome m_home;
};

QTEST_GUILESS_MAIN(TestServiceConstants)
#include "tst_serviceconstants.moc"
