/*
 * Checks the default settings: which keys are registered, in what order and with what types, and
 * how they read through UserDefaults. Each test starts with a fresh home and a new registration,
 * so a value read back is the registered one unless the test stored another. The later tests
 * separate the two layers: removing a stored value uncovers the default, and a fresh UserDefaults
 * keeps what was stored but has no defaults until they are registered again.
 */
#include "proxy/ProxyDefaults.h"
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QtTest>

class TestProxyDefaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TestHome>();
        // Needed before every test, as the registered values are not stored with the user's
        // settings.
        registerProxyDefaults();
    }
    void cleanup() { m_home.reset(); }

    void tableHoldsTheKeysInRegistrationOrderWithTheirKinds()
    {
        const QList<QPair<QString, QVariant>> table = proxyDefaultsTable();
        // The whole list is compared in order, so a key that is added, removed or moved in the
        // table has to be changed here too.
        const QStringList expectedKeys{
            QStringLiteral("ShadowsocksOn"), QStringLiteral("ShadowsocksRunningMode"),
            QStringLiteral("LocalSocks5.ListenPort"), QStringLiteral("LocalSocks5.ListenAddress"),
            QStringLiteral("PacServer.ListenAddress"), QStringLiteral("PacServer.ListenPort"),
            QStringLiteral("LocalSocks5.Timeout"), QStringLiteral("LocalSocks5.EnableUDPRelay"),
            QStringLiteral("LocalSocks5.EnableVerboseMode"), QStringLiteral("GFWListURL"),
            QStringLiteral("WhiteListURL"), QStringLiteral("ACLWhiteListURL"), QStringLiteral("ACLAutoListURL"),
            QStringLiteral("ACLProxyBackCHNURL"), QStringLiteral("AutoConfigureNetworkServices"),
            QStringLiteral("LocalHTTP.ListenAddress"), QStringLiteral("LocalHTTP.ListenPort"),
            QStringLiteral("LocalHTTPOn"), QStringLiteral("LocalHTTP.FollowGlobal"), QStringLiteral("AutoCheckUpdate"),
            QStringLiteral("ACLFileName"), QStringLiteral("Subscribes"), QStringLiteral("AutoUpdateSubscribe")};
        QStringList keys;
        for (const auto& entry : table)
            keys << entry.first;
        QCOMPARE(keys, expectedKeys);

        QHash<QString, int> kinds;
        // A key missing from the table would later read as 0, which is the unknown type and
        // matches none of the kinds below.
        for (const auto& [key, value] : table)
            kinds.insert(key, value.typeId());
        // The exact type counts, not just the number: a port kept as a plain int would fail here.
        for (const QString& port : {ProxyKeys::LocalSocks5ListenPort, ProxyKeys::PacServerListenPort,
                                    ProxyKeys::LocalHTTPListenPort})
            QCOMPARE(kinds.value(port), int(QMetaType::UShort));
        QCOMPARE(kinds.value(ProxyKeys::LocalSocks5Timeout), int(QMetaType::UInt));
        QCOMPARE(kinds.value(ProxyKeys::Subscribes), int(QMetaType::QVariantList));
        for (const QString& flag : {ProxyKeys::ShadowsocksOn, ProxyKeys::LocalSocks5EnableUDPRelay,
                                    ProxyKeys::LocalSocks5EnableVerboseMode, ProxyKeys::AutoConfigureNetworkServices,
                                    ProxyKeys::LocalHTTPOn, ProxyKeys::LocalHTTPFollowGlobal,
                                    ProxyKeys::AutoCheckUpdate, ProxyKeys::AutoUpdateSubscribe})
            QCOMPARE(kinds.value(flag), int(QMetaType::Bool));
    }

    void anEmptyUserDomainReadsTheRegisteredValues()
    {
        const UserDefaults& d = UserDefaults::standard();
        QCOMPARE(d.boolForKey(ProxyKeys::ShadowsocksOn), true);
        QCOMPARE(d.stringForKey(ProxyKeys::ShadowsocksRunningMode), QStringLiteral("whiteList"));
        QCOMPARE(d.stringForKey(ProxyKeys::ACLFileName), QStringLiteral("chn.acl"));
        QCOMPARE(d.integerForKey(ProxyKeys::LocalSocks5ListenPort), 1086);
        QCOMPARE(d.integerForKey(ProxyKeys::LocalHTTPListenPort), 1087);
        QCOMPARE(d.integerForKey(ProxyKeys::PacServerListenPort), 8090);
        QCOMPARE(d.integerForKey(ProxyKeys::LocalSocks5Timeout), 60);
        QCOMPARE(d.stringForKey(ProxyKeys::LocalSocks5ListenAddress), QStringLiteral("127.0.0.1"));
        QCOMPARE(d.boolForKey(ProxyKeys::LocalSocks5EnableUDPRelay), false);
        // A registered empty list is present but empty, unlike the unregistered lists further
        // down, which read as absent.
        QCOMPARE(d.arrayForKey(ProxyKeys::Subscribes), QVariantList());
        QCOMPARE(d.boolForKey(ProxyKeys::AutoConfigureNetworkServices), true);
    }

    void downloadAddressesUseTheRuleListHost_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("path");
        QTest::newRow("gfw") << ProxyKeys::GFWListURL << QStringLiteral("/rules/gfwlist.txt");
        QTest::newRow("white") << ProxyKeys::WhiteListURL << QStringLiteral("/rules/whitelist.pac");
        QTest::newRow("chn acl") << ProxyKeys::ACLWhiteListURL << QStringLiteral("/rules/chn.acl");
        QTest::newRow("gfw acl") << ProxyKeys::ACLAutoListURL << QStringLiteral("/rules/gfwlist.acl");
    }

    void downloadAddressesUseTheRuleListHost()
    {
        QFETCH(QString, key);
        QFETCH(QString, path);
        // A missing key becomes an empty URL, so it fails at the scheme check.
        const QUrl url(UserDefaults::standard().stringForKey(key).value_or(QString()));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        // The host may be any name; only the scheme and the path are fixed.
        QVERIFY(!url.host().isEmpty());
        QCOMPARE(url.path(), path);
        // This address is checked by the end of its path alone, so folders in front of the file
        // name may change. The check repeats in every row.
        const QUrl backChn(UserDefaults::standard().stringForKey(ProxyKeys::ACLProxyBackCHNURL).value_or(QString()));
        QCOMPARE(backChn.scheme(), QStringLiteral("https"));
        QVERIFY(backChn.path().endsWith(QStringLiteral("/server_block_chn.acl")));
    }

    void unregisteredKeysReadAsAbsent()
    {
        // With neither a stored nor a registered value, numbers read as 0 and flags as false, so
        // these two cannot be told from a stored 0 or false. Lists and texts come back as empty
        // optionals.
        const UserDefaults& d = UserDefaults::standard();
        QCOMPARE(d.integerForKey(ProxyKeys::LocalSocks5ListenPortOld), 0);
        QCOMPARE(d.boolForKey(ProxyKeys::ConnectAtLaunch), false);
        QVERIFY(!d.arrayForKey(ProxyKeys::ServerProfiles));
        QVERIFY(!d.stringForKey(ProxyKeys::ActiveServerProfileId));
        QVERIFY(!d.arrayForKey(ProxyKeys::Proxy4NetworkServices));
    }

    void removingAKeyBringsBackItsDefault()
    {
        UserDefaults& d = UserDefaults::standard();
        // 2000 hides the registered 1086 until it is removed. The old key has no default behind
        // it, so it goes from 1999 to 0.
        d.setInteger(2000, ProxyKeys::LocalSocks5ListenPort);
        d.setInteger(1999, ProxyKeys::LocalSocks5ListenPortOld);
        QCOMPARE(d.integerForKey(ProxyKeys::LocalSocks5ListenPort), 2000);
        d.removeObjectForKey(ProxyKeys::LocalSocks5ListenPort);
        d.removeObjectForKey(ProxyKeys::LocalSocks5ListenPortOld);
        QCOMPARE(d.integerForKey(ProxyKeys::LocalSocks5ListenPort), 1086);
        QCOMPARE(d.integerForKey(ProxyKeys::LocalSocks5ListenPortOld), 0);
    }

    void registeredValuesAreNotStoredAndPersistedOnesAre()
    {
        // "auto" differs from the registered "whiteList", so reading it back below proves that it
        // came from storage.
        UserDefaults::standard().setString(RunningModeValue::Auto, ProxyKeys::ShadowsocksRunningMode);
        UserDefaults::resetStandard(UserDefaults::defaultFolder()); // a new launch
        QCOMPARE(UserDefaults::standard().stringForKey(ProxyKeys::ShadowsocksRunningMode), QStringLiteral("auto"));
        // Checked before the defaults are registered again: the port was never stored, so nothing
        // may be found. Once registered, it reads 1086.
        QVERIFY(!UserDefaults::standard().objectForKey(ProxyKeys::LocalSocks5ListenPort).isValid());
        registerProxyDefaults();
        QCOMPARE(UserDefaults::standard().integerForKey(ProxyKeys::LocalSocks5ListenPort), 1086);
    }

private:
    std::unique_ptr<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestProxyDefaults)
#include "tst_proxydefaults.moc"
