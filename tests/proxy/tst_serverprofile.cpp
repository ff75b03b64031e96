/*
 * Pins down the behaviour of a server profile: its starting values, reading from and writing to a
 * dictionary, the local configuration made from it, and the check of host, password and protocol
 * settings. Reading is all or nothing: a required key that is missing, or a key of the wrong type,
 * gives no profile, with the id as the one exception. The configuration mixes the profile's own
 * values with listening settings from the user defaults, which init() registers anew for each
 * test.
 */
#include "proxy/ProxyDefaults.h"
#include "proxy/ServerProfile.h"
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The least a dictionary must hold to give a profile; the tests add to it or take away from it.
// Method and password are in mixed case to show which of them is changed on reading.
QVariantMap requiredKeys()
{
    return {{ProfileKeys::ServerHost, QStringLiteral("example.com")},
            {ProfileKeys::ServerPort, 8388},
            {ProfileKeys::Method, QStringLiteral("AES-256-CFB")},
            {ProfileKeys::Password, QStringLiteral("Pa:ss@Word")}};
}

} // namespace

class TestServerProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TestHome>();
        registerProxyDefaults();
    }
    void cleanup() { m_home.reset(); }

    void aNewProfileHasTheConstructionValues()
    {
        ServerProfile a;
        ServerProfile b;
        QCOMPARE(a.serverPort, quint16(8379));
        QCOMPARE(a.method, QStringLiteral("aes-128-cfb"));
        QCOMPARE(a.ssrProtocol, QStringLiteral("origin"));
        QCOMPARE(a.ssrObfs, QStringLiteral("plain"));
        QVERIFY(a.serverHost.isEmpty() && a.password.isEmpty() && a.remark.isEmpty() && a.ssrGroup.isEmpty());
        QVERIFY(a.ssrProtocolParam.isEmpty() && a.ssrObfsParam.isEmpty());
        QVERIFY(!a.latency);
        // 36 characters are 32 hexadecimal digits and 4 hyphens, without the braces QUuid puts
        // round its text by default. Equal to its own upper case, the id has no small letters.
        QCOMPARE(a.uuid.size(), 36);
        QCOMPARE(a.uuid, a.uuid.toUpper());
        QVERIFY(a.uuid != b.uuid);
        QCOMPARE(ServerProfile(QStringLiteral("given")).uuid, QStringLiteral("given"));
    }

    void readingTheRequiredKeysOnly()
    {
        const ServerProfilePtr profile = ServerProfile::fromDictionary(requiredKeys());
        QVERIFY(profile);
        QCOMPARE(profile->method, QStringLiteral("aes-256-cfb"));
        QCOMPARE(profile->password, QStringLiteral("Pa:ss@Word"));
        QCOMPARE(profile->serverPort, quint16(8388));
        QCOMPARE(profile->ssrProtocol, QStringLiteral("origin"));
        QCOMPARE(profile->ssrObfs, QStringLiteral("plain"));
        QCOMPARE(profile->uuid.size(), 36);

        const QVariantMap written = profile->dictionaryRepresentation();
        // All eleven keys are written, empty ones included. The count is what proves it, as
        // value() gives an empty text for a missing key as well as for an empty remark.
        QCOMPARE(written.size(), 11);
        QCOMPARE(written.value(ProfileKeys::Id).toString(), profile->uuid);
        QCOMPARE(written.value(ProfileKeys::Remark).toString(), QString());
    }

    void onlyMethodProtocolAndObfsAreLowerCased()
    {
        QVariantMap dictionary = requiredKeys();
        dictionary.insert(ProfileKeys::Id, QStringLiteral("abc-Id"));
        dictionary.insert(ProfileKeys::ServerHost, QStringLiteral("Example.COM"));
        dictionary.insert(ProfileKeys::SsrProtocol, QStringLiteral("Auth_SHA1_v4"));
        dictionary.insert(ProfileKeys::SsrObfs, QStringLiteral("HTTP_Simple"));
        dictionary.insert(ProfileKeys::SsrObfsParam, QStringLiteral("CDN.Example"));
        dictionary.insert(ProfileKeys::SsrProtocolParam, QStringLiteral("ParaM"));
        dictionary.insert(ProfileKeys::Remark, QStringLiteral("Tokyo 1"));
        dictionary.insert(ProfileKeys::SsrGroup, QStringLiteral("Group"));
        const ServerProfilePtr profile = ServerProfile::fromDictionary(dictionary);
        QVERIFY(profile);
        QCOMPARE(profile->uuid, QStringLiteral("abc-Id"));
        QCOMPARE(profile->serverHost, QStringLiteral("Example.COM"));
        QCOMPARE(profile->ssrProtocol, QStringLiteral("auth_sha1_v4"));
        QCOMPARE(profile->ssrObfs, QStringLiteral("http_simple"));
        QCOMPARE(profile->ssrObfsParam, QStringLiteral("CDN.Example"));
        QCOMPARE(profile->ssrProtocolParam, QStringLiteral("ParaM"));

        // Writing and reading back gives the same profile.
        const ServerProfilePtr again = ServerProfile::fromDictionary(profile->dictionaryRepresentation());
        QVERIFY(again);
        // Lower-casing text that is already lower case changes nothing, so a second pass through
        // the dictionary has to be an exact copy, id included.
        QCOMPARE(again->dictionaryRepresentation(), profile->dictionaryRepresentation());
    }

    // The id alone may be of the wrong type: the number 42 is not turned into a text but replaced
    // by a new UUID, whereas a number as the remark, tested next, costs the whole profile.
    void anIdThatIsNoTextGivesANewUuid()
    {
        QVariantMap dictionary = requiredKeys();
        dictionary.insert(ProfileKeys::Id, 42);
        const ServerProfilePtr profile = ServerProfile::fromDictionary(dictionary);
        QVERIFY(profile);
        QCOMPARE(profile->uuid.size(), 36);
        QVERIFY(profile->uuid != QStringLiteral("42"));
    }

    void incompleteOrMistypedDictionariesGiveNoProfile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value"); // invalid: the key is removed

        QTest::newRow("no host") << ProfileKeys::ServerHost << QVariant();
        QTest::newRow("no port") << ProfileKeys::ServerPort << QVariant();
        QTest::newRow("no method") << ProfileKeys::Method << QVariant();
        QTest::newRow("no password") << ProfileKeys::Password << QVariant();
        // QVariant would turn 12 into the text 12 if asked, so the type itself has to be checked,
        // not just whether a conversion works. The same goes for the port given as text or as a
        // bool, which convert to 8388 and 1.
        QTest::newRow("host is a number") << ProfileKeys::ServerHost << QVariant(12);
        QTest::newRow("port is a text") << ProfileKeys::ServerPort << QVariant(QStringLiteral("8388"));
        QTest::newRow("port is a bool") << ProfileKeys::ServerPort << QVariant(true);
        // Cut down to 16 bits, 65536 would become 0 and -1 would become 65535, and 80.5 would lose
        // its fraction and pass as 80; each must be refused before the value is narrowed.
        QTest::newRow("port above 65535") << ProfileKeys::ServerPort << QVariant(65536);
        QTest::newRow("negative port") << ProfileKeys::ServerPort << QVariant(-1);
        QTest::newRow("fractional port") << ProfileKeys::ServerPort << QVariant(80.5);
        QTest::newRow("remark is a number") << ProfileKeys::Remark << QVariant(3);
        QTest::newRow("obfs is a list") << ProfileKeys::SsrObfs << QVariant(QVariantList{});
    }

    void incompleteOrMistypedDictionariesGiveNoProfile()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QVariantMap dictionary = requiredKeys();
        if (value.isValid())
            dictionary.insert(key, value);
        else
            dictionary.remove(key);
        QVERIFY(!ServerProfile::fromDictionary(dictionary));

        // fillProfile() has to check everything before it assigns anything. In the rows where the
        // host is fine the dictionary holds example.com, so a partial fill would show in the host
        // or the method.
        ServerProfile untouched(QStringLiteral("keep"));
        untouched.serverHost = QStringLiteral("before");
        QVERIFY(!fillProfile(untouched, dictionary));
        QCOMPARE(untouched.serverHost, QStringLiteral("before"));
        QCOMPARE(untouched.method, QStringLiteral("aes-128-cfb"));
    }

    // Whole numbers from 0 to 65535 are taken from int, quint16, qint64 and double alike; 8388.0
    // counts as whole, unlike the 80.5 refused above.
    void portsAtTheEdgesOfTheRange_data()
    {
        QTest::addColumn<QVariant>("port");
        QTest::addColumn<int>("expected");
        QTest::newRow("0") << QVariant(0) << 0;
        QTest::newRow("65535") << QVariant(65535) << 65535;
        QTest::newRow("ushort") << QVariant::fromValue<quint16>(1086) << 1086;
        QTest::newRow("whole double") << QVariant(8388.0) << 8388;
        QTest::newRow("64-bit") << QVariant(qint64(443)) << 443;
    }

    void portsAtTheEdgesOfTheRange()
    {
        QFETCH(QVariant, port);
        QFETCH(int, expected);
        QVariantMap dictionary = requiredKeys();
        dictionary.insert(ProfileKeys::ServerPort, port);
        const ServerProfilePtr profile = ServerProfile::fromDictionary(dictionary);
        QVERIFY(profile);
        QCOMPARE(int(profile->serverPort), expected);
    }

    void ssLocalConfigFollowsTheSettings()
    {
        ServerProfile profile;
        profile.serverHost = QStringLiteral("1.2.3.4");
        profile.serverPort = 443;
        profile.password = QStringLiteral("secret");
        profile.method = QStringLiteral("chacha20-ietf-poly1305");
        profile.ssrProtocol = QStringLiteral("auth_aes128_md5");
        profile.ssrObfs = QStringLiteral("tls1.2_ticket_auth");
        profile.remark = QStringLiteral("not in the file");

        QVariantMap config = profile.ssLocalConfig();
        const QJsonObject json = QJsonObject::fromVariantMap(config);
        QCOMPARE(json.value(QStringLiteral("server")).toString(), QStringLiteral("1.2.3.4"));
        QCOMPARE(json.value(QStringLiteral("server_port")).toInt(), 443);
        // Address, port and timeout of the local side are not set on the profile; they come from
        // the defaults registered in init().
        QCOMPARE(json.value(QStringLiteral("local_port")).toInt(), 1086);
        QCOMPARE(json.value(QStringLiteral("local_address")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(json.value(QStringLiteral("timeout")).toInt(), 60);
        QCOMPARE(json.value(QStringLiteral("protocol")).toString(), QStringLiteral("auth_aes128_md5"));
        QCOMPARE(json.value(QStringLiteral("obfs")).toString(), QStringLiteral("tls1.2_ticket_auth"));
        QCOMPARE(json.value(QStringLiteral("obfs_param")).toString(), QString());
        QCOMPARE(json.value(QStringLiteral("protocol_param")).toString(), QString());
        QVERIFY(json.value(QStringLiteral("server_port")).isDouble());
        QVERIFY(!json.contains(QStringLiteral("remarks")) && !json.contains(QStringLiteral("remark")));
        // Nine keys are read by name above, so the config has two more; the count also catches a
        // key slipped in or left out, and an empty parameter that was dropped.
        QCOMPARE(json.size(), 11);

        // Settings are read on every call.
        UserDefaults::standard().setInteger(2080, ProxyKeys::LocalSocks5ListenPort);
        QCOMPARE(profile.ssLocalConfig().value(QStringLiteral("local_port")).toInt(), 2080);
    }

    void ssLocalConfigWithoutObfsHasNoShadowsocksRKeys()
    {
        ServerProfile profile;
        // A new profile has plain here, so it is cleared by hand. The protocol stays set, which
        // shows that the empty obfs alone keeps all four keys out.
        profile.ssrObfs.clear();
        profile.ssrProtocol = QStringLiteral("auth_chain_a");
        const QVariantMap config = profile.ssLocalConfig();
        for (const char* key : {"protocol", "protocol_param", "obfs", "obfs_param"})
            QVERIFY2(!config.contains(QString::fromLatin1(key)), key);
    }

    void ssLocalConfigLeavesOutWhatCannotBeRead()
    {
        // Registering an invalid value takes away the address that init() registered, leaving the
        // setting without one.
        UserDefaults::standard().registerDefaults({{ProxyKeys::LocalSocks5ListenAddress, QVariant()}});
        // As a 16-bit port 70000 would be cut to 4464, and the timeout below, 2 to the power of
        // 33, would be cut to 0 in 32 bits. A key is left out rather than written with such a
        // number.
        UserDefaults::standard().setInteger(70000, ProxyKeys::LocalSocks5ListenPort);
        UserDefaults::standard().setInteger(qint64(1) << 33, ProxyKeys::LocalSocks5Timeout);
        const QVariantMap config = ServerProfile().ssLocalConfig();
        QVERIFY(!config.contains(QStringLiteral("local_address")));
        QVERIFY(!config.contains(QStringLiteral("local_port")));
        QVERIFY(!config.contains(QStringLiteral("timeout")));
        QVERIFY(config.contains(QStringLiteral("server_port")));
    }

    void validity_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("obfs");
        QTest::addColumn<bool>("valid");

        const QString pw = QStringLiteral("pw");
        const QString origin = QStringLiteral("origin");
        const QString plain = QStringLiteral("plain");
        // IPv6 goes in bare: the rows with brackets or a zone are refused.
        QTest::newRow("ipv6") << QStringLiteral("2001:db8::1") << pw << origin << plain << true;
        QTest::newRow("ipv6 loopback") << QStringLiteral("::1") << pw << origin << plain << true;
        QTest::newRow("ipv6 bracketed") << QStringLiteral("[::1]") << pw << origin << plain << false;
        QTest::newRow("ipv6 with zone") << QStringLiteral("fe80::1%eth0") << pw << origin << plain << false;
        QTest::newRow("ipv4") << QStringLiteral("192.168.1.1") << pw << origin << plain << true;
        QTest::newRow("inner hyphens") << QStringLiteral("my-host.ex-ample.com") << pw << origin << plain << true;
        QTest::newRow("single label") << QStringLiteral("localhost") << pw << origin << plain << true;
        QTest::newRow("leading hyphen") << QStringLiteral("-host.com") << pw << origin << plain << false;
        QTest::newRow("underscore") << QStringLiteral("my_host.com") << pw << origin << plain << false;
        QTest::newRow("trailing dot") << QStringLiteral("host.com.") << pw << origin << plain << false;
        QTest::newRow("empty host") << QString() << pw << origin << plain << false;
        // In a regular expression $ also matches before a last newline, so the end of the text has
        // to be tested strictly.
        QTest::newRow("trailing newline") << QStringLiteral("host.com\n") << pw << origin << plain << false;
        // No valid IPv4 address, as isIPAddress() says of the same text further down, but made up
        // of labels of digits, so it passes as a host name.
        QTest::newRow("octet above 255") << QStringLiteral("1.2.3.256") << pw << origin << plain << true;
        QTest::newRow("empty password") << QStringLiteral("host.com") << QString() << origin << plain << false;
        // Protocol and obfs go together: both set or both empty is fine, one without the other is
        // not.
        QTest::newRow("obfs missing") << QStringLiteral("host.com") << pw << origin << QString() << false;
        QTest::newRow("protocol missing") << QStringLiteral("host.com") << pw << QString() << plain << false;
        QTest::newRow("both empty") << QStringLiteral("host.com") << pw << QString() << QString() << true;
    }

    void validity()
    {
        QFETCH(QString, host);
        QFETCH(QString, password);
        QFETCH(QString, protocol);
        QFETCH(QString, obfs);
        QFETCH(bool, valid);
        ServerProfile profile;
        profile.serverHost = host;
        profile.password = password;
        profile.ssrProtocol = protocol;
        profile.ssrObfs = obfs;
        QCOMPARE(profile.hasValidSettings(), valid);
    }

    void ipAddressLiterals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isAddress");
        QTest::newRow("ipv4") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("ipv6") << QStringLiteral("::ffff:1.2.3.4") << true;
        QTest::newRow("octet 256") << QStringLiteral("1.2.3.256") << false;
        QTest::newRow("short ipv4") << QStringLiteral("1.2.3") << false;
        QTest::newRow("name") << QStringLiteral("example.com") << false;
        QTest::newRow("embedded NUL") << QStringLiteral("1.2.3.4") + QChar(0) + QStringLiteral("x") << false;
    }

    void ipAddressLiterals()
    {
        QFETCH(QString, text);
        QFETCH(bool, isAddress);
        QCOMPARE(isIPAddress(text), isAddress);
    }

    void profilesAreSharedByReference()
    {
        // Copying the pointer copies no profile: a change made through one holder is seen by the
        // other.
        ServerProfilePtr held = std::make_shared<ServerProfile>();
        ServerProfilePtr other = held;
        other->remark = QStringLiteral("changed");
        QCOMPARE(held->remark, QStringLiteral("changed"));
    }

private:
    std::unique_ptr<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestServerProfile)
#include "tst_serverprofile.moc"
