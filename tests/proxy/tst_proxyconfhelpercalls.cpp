/*
 * Checks how ProxyConfHelper calls its external helper program, with a shell script standing in
 * for it. Before each test or data row, `init` builds a fresh home, a fresh machine root with that
 * script in it, and a free PAC port. The test then stores settings or swaps the script, calls
 * ProxyConfHelper, and compares the argument lists the script recorded and the lines that reached
 * the system log. Paths travel through environment variables, which the scripts read as well, so
 * they must be set before a call. `cleanup` stops the PAC server before the folders go.
 */
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "proxy/PACUtils.h"
#include "proxy/ProxyConfHelper.h"
#include "proxy/ProxyDefaults.h"
#include "support/LoopbackPort.h"
#include "support/StandInScript.h"
#include "support/TestEnvironment.h"

#include <QtTest>

#include <unistd.h>

namespace {

// These two hold names of environment variables, not paths, so the script texts can stay the same
// while `init` points every row at new files.
const QString kRecordVariable = QStringLiteral("ORVELPATH_TEST_HELPER_RECORD");
// The install scripts touch the file that this variable names, so its existence tells whether a
// script ran.
const QString kInstallMarkerVariable = QStringLiteral("ORVELPATH_TEST_INSTALL_MARKER");

// printf adds no line end. The version check wants exactly these five characters: the rows with a
// trailing line end expect a refusal.
const QString kPrintsVersion = QStringLiteral("printf '1.3.2'");

// A helper that records how it was called, answers "-v" as told, and says something on both
// output streams for the mode command lines.
QString helperBody(const QString& versionLine)
{
    // The recording part comes first, so that a "-v" call, which exits early, is recorded too. In
    // a mode call "$2" is the word after `--mode`, so `--mode off` prints "helper set off". The
    // second line goes to standard error to show that both streams end up in the log.
    return recordArgumentsInto(kRecordVariable)
        + QStringLiteral("if [ \"$1\" = -v ]; then %1; exit 0; fi\n"
                         "echo \"helper set $2\"\n"
                         "echo 'helper warning' >&2\n")
              .arg(versionLine);
}

// Lets a data row carry the call to make. The two Off values differ only in the argument passed,
// which must not change the command line.
enum class Operation { AutoMode, WhiteListMode, GlobalMode, WhiteListProxy, Off, OffWithOtherArgument };

void run(Operation operation)
{
    switch (operation) {
    case Operation::AutoMode:
        // The argument decides the file in the PAC address: "hi" leads to /proxy.pac, while
        // "whitelist.pac" below leads to /whitelist.pac.
        ProxyConfHelper::enablePACProxy(QStringLiteral("hi"));
        break;
    case Operation::WhiteListMode:
        ProxyConfHelper::enablePACProxy(QStringLiteral("whitelist.pac"));
        break;
    case Operation::GlobalMode:
        ProxyConfHelper::enableGlobalProxy();
        break;
    case Operation::WhiteListProxy:
        ProxyConfHelper::enableWhiteListProxy();
        break;
    case Operation::Off:
        ProxyConfHelper::disableProxy(QStringLiteral("hi"));
        break;
    case Operation::OffWithOtherArgument:
        ProxyConfHelper::disableProxy(QStringLiteral("anything at all"));
        break;
    }
}

} // namespace

// The macro specialises a global Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Operation)

class TestProxyConfHelperCalls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The install script comes from a bundle of this test's own.
        QVERIFY(m_bundle.isValid());
        // An empty JSON object is enough for these tests; the count of 2 confirms that both bytes
        // were accepted.
        QFile info(m_bundle.filePath(QStringLiteral("Info.json")));
        QVERIFY(info.open(QIODevice::WriteOnly) && info.write("{}") == 2);
        info.close();
        // The staged bundle is found through the same variable that is overwritten below, so the
        // settings file must be copied first. In the other order the source and the target would
        // be the same path.
        const QString staged = qEnvironmentVariable("ORVELPATH_BUNDLE_DIR") + QStringLiteral("/build-settings.json");
        QVERIFY(QFile::copy(staged, m_bundle.filePath(QStringLiteral("build-settings.json"))));
        qputenv("ORVELPATH_BUNDLE_DIR", m_bundle.path().toUtf8());
    }

    void init()
    {
        // Rows count on registered values such as ports 1086 and 1087 and on nothing left over
        // from the row before, hence a new home and a new registration each time.
        m_home = std::make_unique<TestHome>();
        registerProxyDefaults();
        m_machineRoot = std::make_unique<QTemporaryDir>();
        QVERIFY(m_machineRoot->isValid());
        qputenv("ORVELPATH_MACHINE_ROOT", m_machineRoot->path().toUtf8());
        // The machine root is new, so neither the record nor the install marker exists yet, and
        // whatever a test finds there comes from its own calls.
        qputenv(kRecordVariable.toUtf8(), m_machineRoot->filePath(QStringLiteral("helper-calls")).toUtf8());
        qputenv(kInstallMarkerVariable.toUtf8(), m_machineRoot->filePath(QStringLiteral("install-ran")).toUtf8());
        QVERIFY(writeStandInScript(ProxyConfHelper::helperPath(), helperBody(kPrintsVersion)));
        // The port is free at this moment, so a later busy port means that the PAC server took it.
        // Zero counts as no port found.
        m_pacPort = freeLoopbackPort();
        QVERIFY(m_pacPort != 0);
        UserDefaults::standard().setInteger(m_pacPort, ProxyKeys::PacServerListenPort);
    }

    void cleanup()
    {
        // A PAC mode leaves the server listening in this same process, so it is stopped here while
        // its home still exists. This also runs after tests that never started it.
        ProxyConfHelper::stopPACServer();
        qunsetenv("ORVELPATH_MACHINE_ROOT");
        m_machineRoot.reset();
        m_home.reset();
    }

    void helperLiesUnderTheMachineRoot()
    {
        QCOMPARE(ProxyConfHelper::helperPath(),
            m_machineRoot->path() + QStringLiteral("/Library/Application Support/Orvelpath/proxy_conf_helper"));
        // Without the variable the path starts at the file system root. Only the text is compared;
        // nothing is written there.
        qunsetenv("ORVELPATH_MACHINE_ROOT");
        QCOMPARE(
            ProxyConfHelper::helperPath(), QStringLiteral("/Library/Application Support/Orvelpath/proxy_conf_helper"));
    }

    void commandLines_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QStringList>("expected"); // "{pac}" stands for the PAC port

        const QString autoConfigure = ProxyKeys::AutoConfigureNetworkServices;
        const QString services = ProxyKeys::Proxy4NetworkServices;
        const QVariantList twoServices{QStringLiteral("A"), QStringLiteral("B")};
        const QStringList serviceArguments{QStringLiteral("--network-service"), QStringLiteral("A"),
            QStringLiteral("--network-service"), QStringLiteral("B")};
        // The placeholder is needed because the rows are built before `init` picks a port for each
        // of them.
        const QStringList autoLine{QStringLiteral("--mode"), QStringLiteral("auto"), QStringLiteral("--pac-url"),
            QStringLiteral("http://127.0.0.1:{pac}/proxy.pac")};
        // 1086 here and 1087 below are the registered defaults, which apply because most global
        // rows store no ports.
        const QStringList globalLine{
            QStringLiteral("--mode"), QStringLiteral("global"), QStringLiteral("--port"), QStringLiteral("1086")};
        const QStringList privoxy{QStringLiteral("--privoxy-port"), QStringLiteral("1087")};
        const QStringList offLine{QStringLiteral("--mode"), QStringLiteral("off")};

        // Automatic configuration is on unless a row turns it off, so the two stored services are
        // left out of the command line here.
        QTest::newRow("auto, services chosen by the helper")
            << Operation::AutoMode << QVariantMap{{services, twoServices}} << autoLine;
        // Each service gets a flag of its own in stored order: A and B add four arguments.
        QTest::newRow("auto, two stored services in order")
            << Operation::AutoMode << QVariantMap{{autoConfigure, false}, {services, twoServices}}
            << autoLine + serviceArguments;
        QTest::newRow("auto, none stored") << Operation::AutoMode << QVariantMap{{autoConfigure, false}} << autoLine;
        // A plain text is not treated as a list of one; the line is the same as with no services
        // stored.
        QTest::newRow("auto, stored services not a list")
            << Operation::AutoMode << QVariantMap{{autoConfigure, false}, {services, QStringLiteral("A")}} << autoLine;
        // Blanks, quotes and shell characters must arrive inside one argument per service, neither
        // split nor expanded.
        QTest::newRow("auto, service ids pass untouched")
            << Operation::AutoMode
            << QVariantMap{{autoConfigure, false},
                   {services, QVariantList{QStringLiteral("Wired connection 1"), QStringLiteral("x;$(id) 'q'")}}}
            << autoLine
                + QStringList{QStringLiteral("--network-service"), QStringLiteral("Wired connection 1"),
                    QStringLiteral("--network-service"), QStringLiteral("x;$(id) 'q'")};
        QTest::newRow("white list") << Operation::WhiteListMode
                                    << QVariantMap{{autoConfigure, false}, {services, twoServices}}
                                    << QStringList{QStringLiteral("--mode"), QStringLiteral("auto"),
                                           QStringLiteral("--pac-url"),
                                           QStringLiteral("http://127.0.0.1:{pac}/whitelist.pac")}
                + serviceArguments;
        // The stored address goes into the URL as written: "localhost" is not turned into
        // 127.0.0.1.
        QTest::newRow("auto, the address is the setting's text")
            << Operation::AutoMode << QVariantMap{{ProxyKeys::PacServerListenAddress, QStringLiteral("localhost")}}
            << QStringList{QStringLiteral("--mode"), QStringLiteral("auto"), QStringLiteral("--pac-url"),
                   QStringLiteral("http://localhost:{pac}/proxy.pac")};

        // The privoxy pair needs both HTTP settings on. Each of the next two rows turns one of
        // them off and loses the pair.
        QTest::newRow("global, HTTP proxy follows") << Operation::GlobalMode << QVariantMap{} << globalLine + privoxy;
        QTest::newRow("global, HTTP proxy does not follow")
            << Operation::GlobalMode << QVariantMap{{ProxyKeys::LocalHTTPFollowGlobal, false}} << globalLine;
        QTest::newRow("global, HTTP proxy off")
            << Operation::GlobalMode << QVariantMap{{ProxyKeys::LocalHTTPOn, false}} << globalLine;
        // The order is fixed as well: mode, SOCKS port, privoxy port, then the services.
        QTest::newRow("global, other ports, services last")
            << Operation::GlobalMode
            << QVariantMap{{ProxyKeys::LocalSocks5ListenPort, 40000}, {ProxyKeys::LocalHTTPListenPort, 40001},
                   {autoConfigure, false}, {services, twoServices}}
            << QStringList{QStringLiteral("--mode"), QStringLiteral("global"), QStringLiteral("--port"),
                   QStringLiteral("40000"), QStringLiteral("--privoxy-port"), QStringLiteral("40001")}
                + serviceArguments;
        QTest::newRow("white-list proxy is the global line")
            << Operation::WhiteListProxy << QVariantMap{} << globalLine + privoxy;

        QTest::newRow("off") << Operation::Off << QVariantMap{} << offLine;
        QTest::newRow("off, argument not used") << Operation::OffWithOtherArgument << QVariantMap{} << offLine;
        // Switching off names the stored services too, by the same rule as the other modes.
        QTest::newRow("off, stored services")
            << Operation::Off << QVariantMap{{autoConfigure, false}, {services, twoServices}}
            << offLine + serviceArguments;
    }

    void commandLines()
    {
        QFETCH(Operation, operation);
        QFETCH(QVariantMap, settings);
        QFETCH(QStringList, expected);
        // Stored values override the registered ones, so they must be in place before `run` reads
        // them.
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            UserDefaults::standard().setObject(it.value(), it.key());
        expected.replaceInStrings(QStringLiteral("{pac}"), QString::number(m_pacPort));

        SystemLogRecorder log;
        run(operation);
        // The outer list has one entry: a mode call starts the helper exactly once, with no "-v"
        // call before it. The record is read at once, so the helper must have finished when the
        // call returns.
        QCOMPARE(readRecordedArguments(qEnvironmentVariable(kRecordVariable.toUtf8())), QList<QStringList>{expected});
        // `expected.at(1)` is the mode word, the same one the script echoes as "$2".
        const QStringList helperLines{QStringLiteral("run shadowsocks helper: ") + ProxyConfHelper::helperPath(),
            QStringLiteral("helper set ") + expected.at(1), QStringLiteral("helper warning")};
        // Only the last three lines are compared, so a mode may log other things earlier. Standard
        // output has to come before standard error.
        QCOMPARE(log.lines().mid(log.lines().size() - 3), helperLines);
    }

    void pacModesServeAndTheOthersStopTheServer_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("global") << Operation::GlobalMode;
        QTest::newRow("white-list proxy") << Operation::WhiteListProxy;
        QTest::newRow("off") << Operation::Off;
    }

    void pacModesServeAndTheOthersStopTheServer()
    {
        QFETCH(Operation, operation);
        // The server is started first and seen to hold the port; otherwise a free port at the end
        // would not prove that the operation stopped it.
        ProxyConfHelper::enablePACProxy(QStringLiteral("hi"));
        QVERIFY(!loopbackPortIsFree(m_pacPort));
        run(operation);
        QVERIFY(loopbackPortIsFree(m_pacPort));
    }

    void isVersionOk_data()
    {
        QTest::addColumn<QString>("helper"); // its body; empty: no helper at all
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("logsThatItCannotRun");
        QTest::newRow("exact version") << helperBody(kPrintsVersion) << true << true << false;
        QTest::newRow("version with a line end")
            << helperBody(QStringLiteral("printf '1.3.2\\n'")) << true << false << false;
        QTest::newRow("another version") << helperBody(QStringLiteral("printf '1.3.1'")) << true << false << false;
        // The shell's ":" does nothing and succeeds, so a clean exit without any output is still
        // refused.
        QTest::newRow("prints nothing") << helperBody(QStringLiteral(":")) << true << false << false;
        QTest::newRow("version on standard error")
            << helperBody(QStringLiteral("printf '1.3.2' >&2")) << true << false << false;
        // The text would give the right version, but without the execute bit it never starts,
        // which is logged, unlike a wrong version.
        QTest::newRow("not executable") << helperBody(kPrintsVersion) << false << false << true;
        // The `executable` value has no effect here, since `placeHelper` returns early for an
        // empty body.
        QTest::newRow("missing") << QString() << true << false << true;
    }

    void isVersionOk()
    {
        QFETCH(QString, helper);
        QFETCH(bool, executable);
        QFETCH(bool, ok);
        QFETCH(bool, logsThatItCannotRun);
        placeHelper(helper, executable);

        SystemLogRecorder log;
        QCOMPARE(ProxyConfHelper::isVersionOk(), ok);
        QCOMPARE(
            log.lines().filter(QStringLiteral("cannot run shadowsocks helper: ")).size(), logsThatItCannotRun ? 1 : 0);
        // Only a helper that started can leave a record, and it must show one call with "-v" as
        // its single argument.
        if (!helper.isEmpty() && executable)
            QCOMPARE(readRecordedArguments(qEnvironmentVariable(kRecordVariable.toUtf8())),
                QList<QStringList>{{QStringLiteral("-v")}});
    }

    void aHelperThatCannotStartIsLogged_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("missing") << false;
        QTest::newRow("not executable") << true;
    }

    void aHelperThatCannotStartIsLogged()
    {
        QFETCH(bool, present);
        // Both rows pass false: in the second one the file exists but lacks the execute bit.
        placeHelper(present ? helperBody(kPrintsVersion) : QString(), false);
        SystemLogRecorder log;
        ProxyConfHelper::disableProxy(QStringLiteral("hi"));
        // The path is announced before the start is tried, so it is logged even though nothing
        // runs; the reason follows, and no helper output comes after it.
        QCOMPARE(log.lines().size(), 2);
        QCOMPARE(log.lines().at(0), QStringLiteral("run shadowsocks helper: ") + ProxyConfHelper::helperPath());
        QVERIFY(log.lines().at(1).startsWith(QStringLiteral("cannot run shadowsocks helper: ")));
    }

    void install_data()
    {
        QTest::addColumn<QString>("helper"); // empty: no helper
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("script"); // empty: no install script in the bundle
        QTest::addColumn<bool>("runsScript");
        QTest::addColumn<QString>("outcome"); // the last line logged; empty: nothing logged

        // Acts as a working installer: it sets the marker, writes a helper that prints the right
        // version, and makes it executable. The quoted 'HELPER' keeps the shell from expanding the
        // text between the two words.
        const QString installs = QStringLiteral("touch \"$%1\"\n"
                                                "helper=\"$ORVELPATH_MACHINE_ROOT/Library/Application Support/"
                                                "Orvelpath/proxy_conf_helper\"\n"
                                                "cat > \"$helper\" <<'HELPER'\n#!/bin/sh\n%2\nHELPER\n"
                                                "chmod 755 \"$helper\"")
                                     .arg(kInstallMarkerVariable, kPrintsVersion);
        // The marker is touched before the failure, so a script that ran and failed can be told
        // from one that never ran.
        const QString fails
            = QStringLiteral("touch \"$%1\"\necho 'cannot copy' >&2\nexit 3").arg(kInstallMarkerVariable);
        const QString success = QStringLiteral("installation success");
        const QString failure = QStringLiteral("installation failure");

        QTest::newRow("right version: nothing to do")
            << helperBody(kPrintsVersion) << true << installs << false << QString();
        QTest::newRow("missing") << QString() << true << installs << true << success;
        QTest::newRow("version with a line end")
            << helperBody(QStringLiteral("printf '1.3.2\\n'")) << true << installs << true << success;
        QTest::newRow("not executable") << helperBody(kPrintsVersion) << false << installs << true << success;
        QTest::newRow("script fails") << QString() << true << fails << true << failure;
        // Fails like the row above, but with no marker, as there was nothing to run.
        QTest::newRow("script missing from the bundle") << QString() << true << QString() << false << failure;
    }

    void install()
    {
        QFETCH(QString, helper);
        QFETCH(bool, executable);
        QFETCH(QString, script);
        QFETCH(bool, runsScript);
        QFETCH(QString, outcome);
        // Skips before the helper or the bundle is touched; pkexec may ask for a password.
        if (::geteuid() != 0)
            QSKIP("the install script runs through pkexec unless the test runs as root");
        placeHelper(helper, executable);
        const QString scriptPath = m_bundle.filePath(QStringLiteral("install_helper.sh"));
        // The bundle is shared by all rows, so the script of an earlier row would otherwise still
        // be there when a row wants none.
        QFile::remove(scriptPath);
        // The script gets no execute permission, yet the success rows expect it to run.
        if (!script.isEmpty())
            QVERIFY(writeStandInScript(scriptPath, script, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        SystemLogRecorder log;
        ProxyConfHelper::install();
        QCOMPARE(QFileInfo::exists(qEnvironmentVariable(kInstallMarkerVariable.toUtf8())), runsScript);
        // The quiet row must end here: the checks below need at least one logged line.
        if (outcome.isEmpty()) {
            QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(u'\n')));
            return;
        }
        QVERIFY(log.contains(QStringLiteral("run install script: ") + scriptPath));
        QCOMPARE(log.lines().last(), outcome);
        // The reported outcome must agree with the helper now in place. This comes after the log
        // checks because `isVersionOk` can log a line of its own.
        QCOMPARE(ProxyConfHelper::isVersionOk(), outcome == QStringLiteral("installation success"));
    }

private:
    // Puts a helper with the body at the helper path, or removes it when the body is empty.
    void placeHelper(const QString& body, bool executable)
    {
        // Removed first in every case, so neither content nor permissions of the script from
        // `init` carry over.
        QFile::remove(ProxyConfHelper::helperPath());
        if (body.isEmpty())
            return;
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (executable)
            permissions |= QFileDevice::ExeOwner;
        QVERIFY(writeStandInScript(ProxyConfHelper::helperPath(), body, permissions));
    }

    // Lives as long as the test object, while the home and the machine root below are replaced for
    // every row.
    QTemporaryDir m_bundle;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<QTemporaryDir> m_machineRoot;
    quint16 m_pacPort = 0;
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestProxyConfHelperCalls)
#include "tst_proxyconfhelpercalls.moc"
