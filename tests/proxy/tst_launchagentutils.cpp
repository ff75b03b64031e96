#include "proxy/LaunchAgentUtils.h"
#include "proxy/PACUtils.h"
#include "proxy/ProxyDefaults.h"
#include "proxy/ServerProfileManager.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/AgentRuntime.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The files the syncs write and the order they write them in. ss-local is never switched on
// here, and privoxy never started, so the scripts run for real yet start no program; the
// running agents are the business of tst_localproxyagents.

namespace {

using namespace LaunchAgents;

ServerProfilePtr profileWithPassword(const QString& password)
{
    auto profile = std::make_shared<ServerProfile>(QStringLiteral("PROFILE-1"));
    profile->serverHost = QStringLiteral("127.0.0.1");
    profile->serverPort = 8388;
    profile->method = QStringLiteral("chacha20-ietf-poly1305");
    profile->password = password;
    return profile;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVariantMap plist(const QString& path)
{
    const Result<QVariant> root = PropertyList::readFile(path);
    return root ? root->toMap() : QVariantMap();
}

QString configPassword()
{
    return QJsonDocument::fromJson(fileBytes(ssLocalConfigPath())).object().value(QStringLiteral("password")).toString();
}

} // namespace

class TestLaunchAgentUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TestHome>();
        m_runtime = std::make_unique<AgentRuntime>();
        registerProxyDefaults();
        UserDefaults::standard().setBool(false, ProxyKeys::ShadowsocksOn);
        ServerProfileManager::shared().profiles = {profileWithPassword(QStringLiteral("first"))};
        ServerProfileManager::shared().activeProfileId.reset();
    }
    void cleanup()
    {
        ServerProfileManager::shared().profiles.clear();
        m_runtime.reset();
        m_home.reset();
    }

    void theDigests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("hex");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        QTest::newRow("abc") << QByteArray("abc") << QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d");
    }
    void theDigests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, hex);
        QCOMPARE(sha1Hex(bytes), hex);
        QFile file(m_home->filePath(QStringLiteral("digest")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QCOMPARE(fileSHA1Hex(file.fileName()), hex);
        QCOMPARE(fileSHA1Hex(m_home->filePath(QStringLiteral("absent"))), QString());
    }

    void ssLocalArguments_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QVariant>("aclFileName");
        QTest::addColumn<bool>("udp");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<QStringList>("tail");
        // The data rows are made before the test's home exists; "~rules/" stands for its rules folder.
        const QString rules = QStringLiteral("~rules/");
        QTest::newRow("defaults") << QString() << QVariant() << false << false
                                  << QStringList{QStringLiteral("--acl"), rules + QStringLiteral("chn.acl")};
        QTest::newRow("white list, empty ACL name gives the folder itself")
            << QStringLiteral("whiteList") << QVariant(QString()) << false << false
            << QStringList{QStringLiteral("--acl"), rules};
        QTest::newRow("ACL name taken unchanged")
            << QStringLiteral("whiteList") << QVariant(QStringLiteral("../odd name.acl")) << false << false
            << QStringList{QStringLiteral("--acl"), rules + QStringLiteral("../odd name.acl")};
        QTest::newRow("mode differing only in case") << QStringLiteral("WhiteList") << QVariant() << false << false
                                                     << QStringList();
        QTest::newRow("global with both switches") << QStringLiteral("global") << QVariant() << true << true
                                                   << QStringList{QStringLiteral("-u"), QStringLiteral("-v")};
        QTest::newRow("auto with verbose")
            << QStringLiteral("auto") << QVariant() << false << true << QStringList{QStringLiteral("-v")};
        QTest::newRow("white list after both switches")
            << QStringLiteral("whiteList") << QVariant(QStringLiteral("gfwlist.acl")) << true << true
            << QStringList{QStringLiteral("-u"), QStringLiteral("-v"), QStringLiteral("--acl"),
                           rules + QStringLiteral("gfwlist.acl")};
    }
    void ssLocalArguments()
    {
        QFETCH(QString, mode);
        QFETCH(QVariant, aclFileName);
        QFETCH(bool, udp);
        QFETCH(bool, verbose);
        QFETCH(QStringList, tail);
        tail.replaceInStrings(QStringLiteral("~rules/"), rulesFolderPath());
        QVERIFY(rulesFolderPath().startsWith(m_home->path()));
        UserDefaults& defaults = UserDefaults::standard();
        if (!mode.isEmpty())
            defaults.setString(mode, ProxyKeys::ShadowsocksRunningMode);
        defaults.setObject(aclFileName, ProxyKeys::ACLFileName);
        defaults.setBool(udp, ProxyKeys::LocalSocks5EnableUDPRelay);
        defaults.setBool(verbose, ProxyKeys::LocalSocks5EnableVerboseMode);

        QVERIFY(writeSSLocalAgentPlist());
        const QVariantMap agent = plist(ssLocalAgentPlistPath());
        const QString support = m_home->filePath(QStringLiteral("Library/Application Support/Orvelpath/"));
        const QString log = m_home->filePath(QStringLiteral("Library/Logs/ss-local.log"));
        QCOMPARE(agent.size(), 7);
        QCOMPARE(agent.value(QStringLiteral("Label")).toString(), QStringLiteral("app.orvel.Orvelpath.local"));
        QCOMPARE(agent.value(QStringLiteral("WorkingDirectory")).toString(), support);
        QCOMPARE(agent.value(QStringLiteral("KeepAlive")), QVariant(true));
        QCOMPARE(agent.value(QStringLiteral("StandardOutPath")).toString(), log);
        QCOMPARE(agent.value(QStringLiteral("StandardErrorPath")).toString(), log);
        QCOMPARE(agent.value(QStringLiteral("EnvironmentVariables")).toMap(),
                 QVariantMap({{QStringLiteral("DYLD_LIBRARY_PATH"), support}}));
        const QStringList expected =
            QStringList{support + QStringLiteral("ss-local"), QStringLiteral("-c"), QStringLiteral("ss-local-config.json")} +
            tail;
        QCOMPARE(agent.value(QStringLiteral("ProgramArguments")).toStringList(), expected);
        QCOMPARE(ssLocalAgentPlistPath(),
                 m_home->filePath(QStringLiteral("Library/LaunchAgents/app.orvel.Orvelpath.local.plist")));
    }

    void privoxyAgent()
    {
        QVERIFY(writePrivoxyAgentPlist());
        QVERIFY(!writePrivoxyAgentPlist());
        const QVariantMap agent = plist(m_home->filePath(QStringLiteral("Library/LaunchAgents/app.orvel.Orvelpath.http.plist")));
        const QString support = m_home->filePath(QStringLiteral("Library/Application Support/Orvelpath/"));
        const QString log = m_home->filePath(QStringLiteral("Library/Logs/privoxy.log"));
        QCOMPARE(agent, QVariantMap({
                            {QStringLiteral("Label"), QStringLiteral("app.orvel.Orvelpath.http")},
                            {QStringLiteral("WorkingDirectory"), support},
                            {QStringLiteral("KeepAlive"), true},
                            {QStringLiteral("StandardOutPath"), log},
                            {QStringLiteral("StandardErrorPath"), log},
                            {QStringLiteral("ProgramArguments"),
                             QVariantList{QString(support + QStringLiteral("privoxy")), QStringLiteral("--no-daemon"),
                                          QStringLiteral("privoxy.config")}},
                        }));
    }

    // Both property lists are new, so neither configuration is written by the sync; the second
    // sync finds them byte-identical and writes both.
    void theFirstSyncWritesOnlyThePropertyLists()
    {
        SystemLogRecorder log;
        refreshSSLocalService();
        QVERIFY(QFile::exists(ssLocalAgentPlistPath()));
        QVERIFY(QFile::exists(privoxyAgentPlistPath()));
        QVERIFY(!QFile::exists(ssLocalConfigPath()));
        QVERIFY(!QFile::exists(privoxyConfigPath()));
        // ss-local is off: neither started nor stopped. privoxy is reloaded, which starts nothing.
        QVERIFY(!log.contains(QStringLiteral("Start ss-local succeeded.")));
        QVERIFY(!log.contains(QStringLiteral("Stop ss-local succeeded.")));
        QVERIFY(log.contains(QStringLiteral("reload privoxy succeeded.")));
        QVERIFY(!m_runtime->pids(PrivoxyLabel));

        refreshSSLocalService();
        QCOMPARE(configPassword(), QStringLiteral("first"));
        const QString privoxy = QString::fromUtf8(fileBytes(privoxyConfigPath()));
        QVERIFY2(privoxy.contains(QStringLiteral("\nlisten-address 127.0.0.1:1087\n")), qPrintable(privoxy));
        QVERIFY2(privoxy.contains(QStringLiteral("\nforward-socks5 / 127.0.0.1:1086 .\n")), qPrintable(privoxy));
        QVERIFY(!privoxy.contains(u'{'));
        QCOMPARE(QFileInfo(ssLocalConfigPath()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    void aChangedPropertyListSkipsTheConfiguration_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("configRewritten");
        QTest::newRow("byte-identical list") << QString() << QVariant() << true;
        QTest::newRow("to global") << ProxyKeys::ShadowsocksRunningMode << QVariant(QStringLiteral("global")) << false;
        QTest::newRow("to auto") << ProxyKeys::ShadowsocksRunningMode << QVariant(QStringLiteral("auto")) << false;
        QTest::newRow("UDP relay") << ProxyKeys::LocalSocks5EnableUDPRelay << QVariant(true) << false;
        QTest::newRow("verbose") << ProxyKeys::LocalSocks5EnableVerboseMode << QVariant(true) << false;
        QTest::newRow("ACL file") << ProxyKeys::ACLFileName << QVariant(QStringLiteral("gfwlist.acl")) << false;
        QTest::newRow("timeout lives in the configuration only")
            << ProxyKeys::LocalSocks5Timeout << QVariant(30) << true;
    }
    void aChangedPropertyListSkipsTheConfiguration()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, configRewritten);
        refreshSSLocalService();
        refreshSSLocalService();
        QCOMPARE(configPassword(), QStringLiteral("first"));

        ServerProfileManager::shared().profiles.first()->password = QStringLiteral("second");
        if (!key.isEmpty())
            UserDefaults::standard().setObject(value, key);
        refreshSSLocalService();
        QCOMPARE(configPassword(), configRewritten ? QStringLiteral("second") : QStringLiteral("first"));
        // The next sync, with the list settled again, catches up.
        refreshSSLocalService();
        QCOMPARE(configPassword(), QStringLiteral("second"));
    }

    void modeBackToWhiteListSkipsTheConfigurationToo()
    {
        UserDefaults::standard().setString(RunningModeValue::Global, ProxyKeys::ShadowsocksRunningMode);
        refreshSSLocalService();
        refreshSSLocalService();
        ServerProfileManager::shared().profiles.first()->password = QStringLiteral("second");
        UserDefaults::standard().setString(RunningModeValue::WhiteList, ProxyKeys::ShadowsocksRunningMode);
        refreshSSLocalService();
        QCOMPARE(configPassword(), QStringLiteral("first"));
    }

    void noProfileDeletesTheConfigurationAndStopsSSLocal()
    {
        refreshSSLocalService();
        refreshSSLocalService();
        const QByteArray privoxyConfig = fileBytes(privoxyConfigPath());
        QVERIFY(QFile::exists(ssLocalConfigPath()));

        ServerProfileManager::shared().profiles.clear();
        SystemLogRecorder log;
        refreshSSLocalService();
        QVERIFY(!QFile::exists(ssLocalConfigPath()));
        QVERIFY(log.contains(QStringLiteral("Stop ss-local succeeded.")));
        // privoxy is left as it was, configuration and all.
        QCOMPARE(fileBytes(privoxyConfigPath()), privoxyConfig);
        QVERIFY(!log.contains(QStringLiteral("reload privoxy succeeded.")));
        QVERIFY(!log.contains(QStringLiteral("Stop privoxy succeeded.")));
    }

    void httpOffDeletesPrivoxysConfigurationOnEverySync()
    {
        UserDefaults::standard().setBool(false, ProxyKeys::LocalHTTPOn);
        for (int sync = 0; sync < 3; ++sync) {
            SystemLogRecorder log;
            refreshSSLocalService();
            QVERIFY(!QFile::exists(privoxyConfigPath()));
            QVERIFY(log.contains(QStringLiteral("Stop privoxy succeeded.")));
            QVERIFY(!log.contains(QStringLiteral("reload privoxy succeeded.")));
        }
    }

    void aSecondProfileBecomesActive()
    {
        const ServerProfilePtr other = profileWithPassword(QStringLiteral("other"));
        other->uuid = QStringLiteral("PROFILE-2");
        ServerProfileManager::shared().profiles.append(other);
        ServerProfileManager::shared().activeProfileId = QStringLiteral("PROFILE-2");
        refreshSSLocalService();
        refreshSSLocalService();
        QCOMPARE(configPassword(), QStringLiteral("other"));
    }

    void configurationWrites()
    {
        const QVariantMap config = profileWithPassword(QStringLiteral("pw"))->ssLocalConfig();
        QVERIFY(saveSSLocalConfig(config));
        QVERIFY(!saveSSLocalConfig(config));
        const QByteArray json = fileBytes(ssLocalConfigPath());
        QVERIFY2(json.contains("\n    \"server_port\": 8388"), json.constData());
        QCOMPARE(QJsonDocument::fromJson(json).object().toVariantMap().value(QStringLiteral("local_port")).toInt(), 1086);
        QCOMPARE(QFileInfo(ssLocalConfigPath()).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser |
                                                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner),
                 QFileDevice::Permissions());
        QVERIFY(savePrivoxyConfig());
        QVERIFY(!savePrivoxyConfig());

        deleteSSLocalConfig();
        deletePrivoxyConfig();
        QVERIFY(!QFile::exists(ssLocalConfigPath()));
        QVERIFY(!QFile::exists(privoxyConfigPath()));
        deleteSupportFile(QStringLiteral("never-there"));
    }

    void failedConfigurationWritesAreLogged()
    {
        // A file where the support folder belongs makes every write fail.
        QDir().mkpath(m_home->filePath(QStringLiteral("Library/Application Support")));
        QFile blocker(m_home->filePath(QStringLiteral("Library/Application Support/Orvelpath")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        SystemLogRecorder log;
        QVERIFY(!saveSSLocalConfig(profileWithPassword(QStringLiteral("pw"))->ssLocalConfig()));
        QVERIFY(log.contains(QStringLiteral("Write ss-local file failed.")));
        QVERIFY(!saveSSLocalConfig(QVariantMap{{QStringLiteral("x"), QVariant::fromValue(QPoint(1, 1))}}));
        QVERIFY(!savePrivoxyConfig());
        QVERIFY(log.contains(QStringLiteral("Write privoxy file failed.")));
    }

    void aMissingScriptIsAFailure()
    {
        SystemLogRecorder log;
        runBundledScript(QStringLiteral("no_such_script.sh"), QStringLiteral("yes"), QStringLiteral("no"));
        QCOMPARE(log.lines().last(), QStringLiteral("no"));
        QVERIFY(!log.contains(QStringLiteral("yes")));
    }

    void installingTheBinaries()
    {
        const QString support = supportFolderPath();
        {
            qputenv("ORVELPATH_SS_LOCAL", m_home->filePath(QStringLiteral("not-there")).toUtf8());
            SystemLogRecorder log;
            installSSLocalBinaries();
            qunsetenv("ORVELPATH_SS_LOCAL");
            QVERIFY(log.contains(QStringLiteral("Install ss-local failed.")));
            QVERIFY(!QFileInfo::exists(support + QStringLiteral("ss-local")));
        }

        SystemLogRecorder log;
        installSSLocalBinaries();
        installPrivoxyBinaries();
        QVERIFY(log.contains(QStringLiteral("Install ss-local succeeded.")));
        QVERIFY(log.contains(QStringLiteral("Install privoxy succeeded.")));
        const QStringList checks = ssLocalInstallCheckPaths() << privoxyInstallCheckPath();
        for (const QString& path : checks)
            QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
        QCOMPARE(QFileInfo(support + QStringLiteral("ss-local")).canonicalFilePath(),
                 QFileInfo(QStringLiteral("/usr/bin/ss-local")).canonicalFilePath());
        QVERIFY(QFileInfo(support + QStringLiteral("privoxy")).isExecutable());
        QVERIFY(QFileInfo(support + QStringLiteral("libcrypto.1.0.0.dylib")).canonicalFilePath().contains(
            QStringLiteral("libcrypto.so")));
        QCOMPARE(QFileInfo(support).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());

        // Installed: the scripts do not run again.
        log.clear();
        installSSLocalBinaries();
        installPrivoxyBinaries();
        QVERIFY(log.lines().isEmpty());
    }

    void anotherSSLocalCanBeNamed()
    {
        const QString other = m_home->filePath(QStringLiteral("bin/ssr-local"));
        QDir().mkpath(QFileInfo(other).path());
        QFile program(other);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n");
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        qputenv("ORVELPATH_SS_LOCAL", other.toUtf8());
        installSSLocalBinaries();
        qunsetenv("ORVELPATH_SS_LOCAL");
        QCOMPARE(QFileInfo(ssLocalProgramPath()).canonicalFilePath(), QFileInfo(other).canonicalFilePath());
    }

private:
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<AgentRuntime> m_runtime;
};

QTEST_GUILESS_MAIN(TestLaunchAgentUtils)
#include "tst_launchagentutils.moc"
