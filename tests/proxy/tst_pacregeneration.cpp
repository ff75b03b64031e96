#include "platform/UserDefaults.h"
#include "proxy/LaunchAgentUtils.h"
#include "proxy/PACUtils.h"
#include "proxy/ProxyDefaults.h"
#include "proxy/ServerProfileManager.h"
#include "support/AgentRuntime.h"
#include "support/RuleTestFiles.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// The ss-local sync rebuilds the PAC file when it has to: after a change of the SOCKS5 port and
// after the rules folder went away. The sync runs the bundle's scripts for real; ss-local stays
// off, so no program starts.

namespace {

QString pacText()
{
    return QString::fromUtf8(readAll(gfwlistJSPath()));
}

QString proxyFor(int port)
{
    return QStringLiteral("\"SOCKS5 127.0.0.1:%1; SOCKS 127.0.0.1:%1; DIRECT\"").arg(port);
}

} // namespace

class TestPACRegeneration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TestHome>();
        m_runtime = std::make_unique<AgentRuntime>();
        registerProxyDefaults();
        UserDefaults::standard().setBool(false, ProxyKeys::ShadowsocksOn);
        ServerProfileManager::shared().profiles.clear();
        ServerProfileManager::shared().activeProfileId.reset();
    }

    void cleanup()
    {
        m_runtime.reset();
        m_home.reset();
    }

    void aNewPortReachesThePACFileAtTheNextSync()
    {
        refreshSSLocalService();
        QVERIFY(pacText().contains(proxyFor(1086)));

        UserDefaults::standard().setInteger(2345, ProxyKeys::LocalSocks5ListenPort);
        refreshSSLocalService();
        const QString pac = pacText();
        QVERIFY(pac.contains(proxyFor(2345)));
        QVERIFY(!pac.contains(QStringLiteral("1086")));
        QCOMPARE(UserDefaults::standard().integerForKey(ProxyKeys::LocalSocks5ListenPortOld), 2345);
    }

    void aDeletedRulesFolderComesBackAtTheNextSync()
    {
        refreshSSLocalService();
        QVERIFY(QDir(rulesFolderPath()).removeRecursively());
        refreshSSLocalService();
        for (const QString& name : ruleFileNames + QStringList{QStringLiteral("gfwlist.js")})
            QVERIFY2(QFile::exists(rulesFolderPath() + name), qPrintable(name));
        QVERIFY(pacText().contains(proxyFor(1086)));
    }

private:
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<AgentRuntime> m_runtime;
};

QTEST_GUILESS_MAIN(TestPACRegeneration)
#include "tst_pacregeneration.moc"
