#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Values = QMap<QString, QString>;

// The macro comes from the build and must expand to a string literal, since QStringLiteral accepts
// nothing else.
const QString kHelper = QStringLiteral(ORVELPATH_HELPER_PATH);
const QString kUuidA = QStringLiteral("0d4c3a1e-6b1f-4a4e-9d2c-7f1e2a3b4c5d");
// Upper case on purpose of contrast with kUuidA: the recorded nmcli arguments are compared
// exactly, so an id has to arrive in the letter case it was given in.
const QString kUuidB = QStringLiteral("9F8E7D6C-5B4A-4938-8271-605F4E3D2C1B");
const QString kProxy = QStringLiteral("org.gnome.system.proxy");
const QString kSocks = QStringLiteral("org.gnome.system.proxy.socks");
const QString kHttp = QStringLiteral("org.gnome.system.proxy.http");
const QString kHttps = QStringLiteral("org.gnome.system.proxy.https");
// Compared as text with what gsettings prints for a string array, so the order, the quotes and the
// space after each comma all count.
const QString kLoopbackHosts = QStringLiteral("['localhost', '127.0.0.0/8', '::1']");

// Stands in for nmcli (NetworkManager does not run here): records each argument vector, one
// argument per unit separator and one call per record separator, and exits as told.
const QByteArray kNmcliStandIn = QByteArrayLiteral("#!/bin/sh\n"
                                                   "printf '%s\\037' \"$@\" >> \"$ORVELPATH_TEST_NMCLI_RECORD\"\n"
                                                   "printf '\\036' >> \"$ORVELPATH_TEST_NMCLI_RECORD\"\n"
                                                   "[ \"${ORVELPATH_TEST_NMCLI_EXIT:-0}\" = 0 ] || "
                                                   "echo 'Error: unknown connection' >&2\n"
                                                   "exit \"${ORVELPATH_TEST_NMCLI_EXIT:-0}\"\n");

// exitCode stays -1 when the process could not start, ran out of time or crashed. No expected code
// is -1, so an exact comparison then fails, and the output is left empty.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QString program(const QString& name)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        qFatal("%s is missing: run scripts/install-deps", qPrintable(name));
    return path;
}

Run runProcess(const QString& path, const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(path, arguments);
    Run run;
    // waitForFinished also returns false when the program never started. On a timeout the early
    // return destroys the QProcess, which kills the child, so a hung helper costs a minute and
    // does not outlive its test.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Replaces whatever the file held. The QFile closes on return, before a caller runs the script;
// this matters because Linux refuses to execute a file that is still open for writing. A short
// write, a failed flush or a failed permission change gives false. The resulting mode is 0700,
// owner only.
bool writeExecutable(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// One user's desktop in a temporary home: GSettings on the keyfile backend and kioslaverc in a
// configuration folder of its own, a folder first on PATH for stand-ins, and the environment the
// helper runs in.
class Desktop {
public:
    Desktop()
        : m_config(m_home.filePath(QStringLiteral("desktop-config"))), m_bin(m_home.filePath(QStringLiteral("bin"))),
          m_record(m_home.filePath(QStringLiteral("nmcli-calls")))
    {
        QDir().mkpath(m_bin);
        m_environment = QProcessEnvironment::systemEnvironment();
        // The keyfile backend stores settings in a plain file below XDG_CONFIG_HOME, so separate
        // processes share them through the disk and the settings of the user running the tests
        // stay out of reach.
        m_environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config);
        m_environment.insert(QStringLiteral("PATH"), m_bin + u':' + m_environment.value(QStringLiteral("PATH")));
        m_environment.insert(QStringLiteral("ORVELPATH_TEST_NMCLI_RECORD"), m_record);
        // A test run started inside a KDE session would otherwise pass its version on and change
        // which kwriteconfig the helper picks. Tests that need the variable insert it themselves.
        m_environment.remove(QStringLiteral("KDE_SESSION_VERSION"));
    }

    // A reference, so a change applies to each later helper, gsettings and kreadconfig5 run of
    // this Desktop. Changes meant for the helper must be made before it is called.
    QProcessEnvironment& environment() { return m_environment; }
    QString configHome() const { return m_config; }
    QString bin() const { return m_bin; }
    QString path(const QString& relative) const { return m_home.filePath(relative); }

    Run helper(const QStringList& arguments) const { return runProcess(kHelper, arguments, m_environment); }

    // The value as a second process sees it.
    QString gsettings(const QString& schema, const QString& key) const
    {
        const Run run
            = runProcess(program(QStringLiteral("gsettings")), {QStringLiteral("get"), schema, key}, m_environment);
        // The text is in GVariant notation: strings keep their single quotes, as in 'auto', while
        // a port is bare, as in 1086. The failure marker has no quotes and is no number, so it
        // cannot pass for an expected value.
        return run.exitCode == 0 ? QString::fromUtf8(run.out).trimmed() : QStringLiteral("<gsettings failed>");
    }

    bool setGsettings(const QString& schema, const QString& key, const QString& value) const
    {
        return runProcess(
                   program(QStringLiteral("gsettings")), {QStringLiteral("set"), schema, key, value}, m_environment)
                   .exitCode
            == 0;
    }

    // Reads with version 5 whichever version the helper wrote with, as both use the same
    // kioslaverc. A key that is absent and a key that is empty both come back as an empty string.
    QString kde(const QString& key) const
    {
        const Run run = runProcess(program(QStringLiteral("kreadconfig5")),
            {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key},
            m_environment);
        QString value = QString::fromUtf8(run.out);
        // Removes just the line end that kreadconfig5 adds. Trimming would also hide stray spaces
        // in the stored value, which a comparison should catch.
        if (value.endsWith(u'\n'))
            value.chop(1);
        return run.exitCode == 0 ? value : QStringLiteral("<kreadconfig5 failed>");
    }

    bool installNmcliStandIn() const { return writeExecutable(m_bin + QStringLiteral("/nmcli"), kNmcliStandIn); }

    // Turns the record back into argument lists, in call order, keeping empty arguments. For the
    // arguments a and "" the file holds a, 037, 037, 036: splitting at 036 gives that record and
    // an empty tail, splitting the record at 037 gives a, "" and "", and dropping the last leaves
    // a and "". Without a record file the list is empty.
    QList<QStringList> nmcliCalls() const
    {
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QStringList> calls;
        const QList<QByteArray> records = file.readAll().split('\036');
        for (const QByteArray& record : records) {
            // Each call ends with a record separator, so the split leaves one empty piece after
            // the last call.
            if (record.isEmpty())
                continue;
            QStringList arguments;
            QList<QByteArray> parts = record.split('\037');
            parts.removeLast(); // every argument ends with a separator
            for (const QByteArray& part : parts)
                arguments.append(QString::fromUtf8(part));
            calls.append(arguments);
        }
        return calls;
    }

    bool nmcliWasRun() const { return QFileInfo::exists(m_record); }
    // Hidden entries count too, so a leftover dot file or lock file is noticed as well as a
    // settings file. A folder that does not exist is empty.
    bool configTouched() const
    {
        return !QDir(m_config).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private:
    // Has to stay the first member: members are initialised in declaration order, and the three
    // paths below are built from it.
    TestHome m_home;
    QString m_config;
    QString m_bin;
    QString m_record;
    QProcessEnvironment m_environment;
};

void compareGnome(const Desktop& desktop, const Values& expected)
{
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QStringList schemaAndKey = it.key().split(u' ');
        // A failed QCOMPARE leaves only this function. The calling test is marked as failed but
        // carries on, so the KDE values are still compared after a GNOME mismatch.
        QCOMPARE(desktop.gsettings(schemaAndKey.at(0), schemaAndKey.at(1)), it.value());
    }
}

// Here the map key is used whole, because KDE key names such as "Proxy Config Script" contain
// spaces themselves.
void compareKde(const Desktop& desktop, const Values& expected)
{
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(desktop.kde(it.key()), it.value());
}

QStringList autoMode(const QString& url)
{
    return {QStringLiteral("--mode"), QStringLiteral("auto"), QStringLiteral("--pac-url"), url};
}

// Ports are text so that rows can pass what is no port at all, such as "-1" or "1086x". An empty
// privoxyPort leaves the option out altogether instead of passing an empty value.
QStringList globalMode(const QString& port, const QString& privoxyPort = {})
{
    QStringList arguments = {QStringLiteral("--mode"), QStringLiteral("global"), QStringLiteral("--port"), port};
    if (!privoxyPort.isEmpty())
        arguments << QStringLiteral("--privoxy-port") << privoxyPort;
    return arguments;
}

QStringList offMode()
{
    return {QStringLiteral("--mode"), QStringLiteral("off")};
}

// The option is repeated before each id, so two ids become four arguments. An empty list adds
// nothing.
QStringList services(const QStringList& ids)
{
    QStringList arguments;
    for (const QString& id : ids)
        arguments << QStringLiteral("--network-service") << id;
    return arguments;
}

// The mask keeps the set-user-ID, set-group-ID and sticky bits besides the permissions, so
// comparing with 0755 also proves that none of them is set. A file that cannot be examined gives
// 0.
mode_t fileMode(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The failure value is not 0, so a missing file cannot be taken for one owned by root.
uid_t fileOwner(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The path contains a space, so the install script has to keep it in one piece wherever it uses
// it.
QString installedHelper(const QString& machineRoot)
{
    return machineRoot + QStringLiteral("/Library/Application Support/Orvelpath/proxy_conf_helper");
}

} // namespace

// Receives the D-Bus signal. The string-based connect finds the slot by its signature, so reparse
// must keep its single QString parameter although the value is ignored.
class ReparseListener : public QObject {
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    void reparse(const QString&) { ++count; }
};

// QtTest runs the private slots as tests. A _data slot runs first and its test then once for each
// row, so a row starts with a fresh Desktop and nothing carries over from the one before.
class TestProxyConfHelper : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void versionIsExactlyTheExpectedText()
    {
        Desktop desktop;
        const Run run = desktop.helper({QStringLiteral("-v")});
        QCOMPARE(run.exitCode, 0);
        // Compared as bytes without a line end: a newline after the version would fail here.
        QCOMPARE(run.out, QByteArrayLiteral("1.3.2"));
        QCOMPARE(run.err, QByteArray());
        QVERIFY(!desktop.configTouched());
    }

    // The rows fix the grammar the helper has to enforce: -v stands alone; otherwise --mode comes
    // first, then the options of that mode with --port ahead of --privoxy-port, and the
    // --network-service pairs last.
    void badCommandLinesChangeNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        const QString url = QStringLiteral("http://127.0.0.1:8090/proxy.pac");
        const QString m = QStringLiteral("--mode");
        QTest::newRow("no arguments") << QStringList();
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--verbose")};
        QTest::newRow("version with more") << (QStringList{QStringLiteral("-v")} + offMode());
        QTest::newRow("mode without value") << QStringList{m};
        QTest::newRow("unknown mode") << QStringList{m, QStringLiteral("whiteList")};
        // Only the mode value contains "auto"; neither the option names nor the address do, so
        // nothing else in the command line changes.
        QTest::newRow("mode in capitals")
            << autoMode(url).replaceInStrings(QStringLiteral("auto"), QStringLiteral("AUTO"));
        QTest::newRow("auto without address") << QStringList{m, QStringLiteral("auto")};
        QTest::newRow("address without value") << QStringList{m, QStringLiteral("auto"), QStringLiteral("--pac-url")};
        QTest::newRow("ftp address") << autoMode(QStringLiteral("ftp://127.0.0.1/proxy.pac"));
        QTest::newRow("file address") << autoMode(QStringLiteral("file:///etc/passwd"));
        QTest::newRow("address without host") << autoMode(QStringLiteral("http:///proxy.pac"));
        // Written unescaped into kioslaverc, the second line would read as an entry of its own
        // that sets ProxyType to 0.
        QTest::newRow("address with a line end") << autoMode(url + QStringLiteral("\nProxyType=0"));
        // The option name sits where the address belongs. It has to be refused as an address, not
        // skipped as if the value were missing.
        QTest::newRow("address taken from the next option")
            << (autoMode(QStringLiteral("--network-service")) + QStringList{kUuidA});
        QTest::newRow("global without port") << QStringList{m, QStringLiteral("global")};
        QTest::newRow("port without value") << QStringList{m, QStringLiteral("global"), QStringLiteral("--port")};
        QTest::newRow("port zero") << globalMode(QStringLiteral("0"));
        // One past the largest port; cut to 16 bits it would become 0.
        QTest::newRow("port above 65535") << globalMode(QStringLiteral("65536"));
        // This is 4294967296 + 1086, so a conversion that keeps only the low 32 bits would see the
        // valid port 1086.
        QTest::newRow("port far above 65535") << globalMode(QStringLiteral("4294968382"));
        QTest::newRow("negative port") << globalMode(QStringLiteral("-1"));
        // A parser that stops at the first character that is no digit would accept this as 1086.
        QTest::newRow("port not a number") << globalMode(QStringLiteral("1086x"));
        // The inner parentheses matter: without them the extra option would be streamed into the
        // row as a second column instead of being appended to the list.
        QTest::newRow("privoxy port without value")
            << (globalMode(QStringLiteral("1086")) << QStringLiteral("--privoxy-port"));
        // Cut to 16 bits, 70000 would turn into 4464 and look valid.
        QTest::newRow("privoxy port above 65535") << globalMode(QStringLiteral("1086"), QStringLiteral("70000"));
        QTest::newRow("privoxy port before port") << QStringList{m, QStringLiteral("global"),
            QStringLiteral("--privoxy-port"), QStringLiteral("1087"), QStringLiteral("--port"), QStringLiteral("1086")};
        QTest::newRow("address before mode")
            << QStringList{QStringLiteral("--pac-url"), url, m, QStringLiteral("auto")};
        QTest::newRow("address with global")
            << (globalMode(QStringLiteral("1086")) << QStringLiteral("--pac-url") << url);
        QTest::newRow("port with off") << (offMode() << QStringLiteral("--port") << QStringLiteral("1086"));
        QTest::newRow("mode twice") << (offMode() + offMode());
        QTest::newRow("service before port") << (QStringList{m, QStringLiteral("global")} + services({kUuidA})
            + QStringList{QStringLiteral("--port"), QStringLiteral("1086")});
        QTest::newRow("service without id") << (offMode() << QStringLiteral("--network-service"));
        // The first id is valid and the second is not. As nmcli must not run at all, the ids have
        // to be checked together before the first connection is changed.
        QTest::newRow("service that is no uuid")
            << (offMode() + services({kUuidA, QStringLiteral("Wired connection 1")}));
        QTest::newRow("service id like an option") << (offMode() + services({QStringLiteral("--help")}));
    }

    void badCommandLinesChangeNothing()
    {
        QFETCH(QStringList, arguments);
        Desktop desktop;
        QVERIFY(desktop.installNmcliStandIn());
        const Run run = desktop.helper(arguments);
        // 2 stands for a command line that was refused, as opposed to 1 for a run in which some
        // desktop could not be set.
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QByteArray());
        // Exactly one line, also for the row whose address contains a line end, so the message
        // must not repeat such input raw.
        QVERIFY2(run.err.startsWith("proxy_conf_helper: ") && run.err.endsWith('\n') && run.err.count('\n') == 1,
            run.err.constData());
        QVERIFY(!desktop.configTouched());
        QVERIFY(!desktop.nmcliWasRun());
    }

    // "before" is an earlier helper run that prepares the state, and an empty list means there is
    // none. The two maps name only the keys a row cares about; others are not compared.
    void modesReachGnomeAndKde_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Values>("gnome");
        QTest::addColumn<Values>("kde");

        const QString mode = kProxy + QStringLiteral(" mode");
        const QString pac = kProxy + QStringLiteral(" autoconfig-url");
        const QString ignore = kProxy + QStringLiteral(" ignore-hosts");
        // The value the test stores before the helper runs. Rows that expect it show that auto and
        // off leave the user's ignore list alone, while global replaces it with the loopback
        // hosts.
        const QString untouchedHosts = QStringLiteral("['example.org']");
        const QString url = QStringLiteral("http://127.0.0.1:8090/proxy.pac");
        const QString whiteList = QStringLiteral("https://localhost:40000/whitelist.pac");
        const QString none = QStringLiteral("''");
        const QString loopback = QStringLiteral("'127.0.0.1'");
        const QString socksHost = kSocks + QStringLiteral(" host"), socksPort = kSocks + QStringLiteral(" port");
        const QString httpHost = kHttp + QStringLiteral(" host"), httpPort = kHttp + QStringLiteral(" port");
        const QString httpsHost = kHttps + QStringLiteral(" host"), httpsPort = kHttps + QStringLiteral(" port");
        const QString type = QStringLiteral("ProxyType");
        const QString script = QStringLiteral("Proxy Config Script");
        const QString socks = QStringLiteral("socksProxy"), http = QStringLiteral("httpProxy"),
                      https = QStringLiteral("httpsProxy");

        QTest::newRow("auto") << QStringList() << autoMode(url)
                              << Values{{pac, u'\'' + url + u'\''}, {mode, QStringLiteral("'auto'")},
                                     {ignore, untouchedHosts}}
                              << Values{{type, QStringLiteral("2")}, {script, url}};
        QTest::newRow("white list over https on a high port")
            << QStringList() << autoMode(whiteList)
            << Values{{pac, u'\'' + whiteList + u'\''}, {mode, QStringLiteral("'auto'")}}
            << Values{{type, QStringLiteral("2")}, {script, whiteList}};
        // Without a privoxy port only SOCKS is set and both HTTP hosts are empty. KDE stores host
        // and port separated by a space, not a colon.
        QTest::newRow("global") << QStringList() << globalMode(QStringLiteral("1086"))
                                << Values{{socksHost, loopback}, {socksPort, QStringLiteral("1086")}, {httpHost, none},
                                       {httpsHost, none}, {ignore, kLoopbackHosts}, {mode, QStringLiteral("'manual'")}}
                                << Values{{type, QStringLiteral("1")},
                                       {socks, QStringLiteral("socks://127.0.0.1 1086")}, {http, QString()},
                                       {https, QString()}};
        // The https proxy also has the http scheme in KDE, because both kinds of traffic go to the
        // same local port, 1087.
        QTest::newRow("global with privoxy")
            << QStringList() << globalMode(QStringLiteral("1086"), QStringLiteral("1087"))
            << Values{{socksHost, loopback}, {socksPort, QStringLiteral("1086")}, {httpHost, loopback},
                   {httpPort, QStringLiteral("1087")}, {httpsHost, loopback}, {httpsPort, QStringLiteral("1087")},
                   {ignore, kLoopbackHosts}, {mode, QStringLiteral("'manual'")}}
            << Values{{type, QStringLiteral("1")}, {socks, QStringLiteral("socks://127.0.0.1 1086")},
                   {http, QStringLiteral("http://127.0.0.1 1087")}, {https, QStringLiteral("http://127.0.0.1 1087")}};
        // The first run stores 1087 for http and https. The second, without privoxy, has to put
        // the hosts back to empty and the ports back to 0, or programs would go on using the old
        // proxy. It also covers 65535, the highest valid port.
        QTest::newRow("global without privoxy clears an earlier http proxy")
            << globalMode(QStringLiteral("1086"), QStringLiteral("1087")) << globalMode(QStringLiteral("65535"))
            << Values{{socksPort, QStringLiteral("65535")}, {httpHost, none}, {httpPort, QStringLiteral("0")},
                   {httpsHost, none}, {httpsPort, QStringLiteral("0")}, {mode, QStringLiteral("'manual'")}}
            << Values{{socks, QStringLiteral("socks://127.0.0.1 65535")}, {http, QString()}, {https, QString()}};
        // Only the switch itself is checked; the row says nothing about whether the old hosts and
        // ports remain.
        QTest::newRow("off after global")
            << globalMode(QStringLiteral("1086"), QStringLiteral("1087")) << offMode()
            << Values{{mode, QStringLiteral("'none'")}} << Values{{type, QStringLiteral("0")}};
        QTest::newRow("off after auto") << autoMode(url) << offMode()
                                        << Values{{mode, QStringLiteral("'none'")}, {ignore, untouchedHosts}}
                                        << Values{{type, QStringLiteral("0")}};
        QTest::newRow("auto after global") << globalMode(QStringLiteral("1086")) << autoMode(url)
                                           << Values{{pac, u'\'' + url + u'\''}, {mode, QStringLiteral("'auto'")}}
                                           << Values{{type, QStringLiteral("2")}, {script, url}};
    }

    void modesReachGnomeAndKde()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, arguments);
        QFETCH(Values, gnome);
        QFETCH(Values, kde);

        Desktop desktop;
        // Has to come before any helper run, since the rows judge by this value whether the ignore
        // list was touched.
        QVERIFY(desktop.setGsettings(kProxy, QStringLiteral("ignore-hosts"), QStringLiteral("['example.org']")));
        if (!before.isEmpty())
            QCOMPARE(desktop.helper(before).exitCode, 0);

        const Run run = desktop.helper(arguments);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.err, QByteArray());
        compareGnome(desktop, gnome);
        compareKde(desktop, kde);
    }

    void networkServicesGetTheirConnection_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("properties");

        const QString url = QStringLiteral("http://127.0.0.1:8090/proxy.pac");
        const QString method = QStringLiteral("proxy.method"), pacUrl = QStringLiteral("proxy.pac-url"),
                      pacScript = QStringLiteral("proxy.pac-script");
        // The script property is cleared in auto mode, and off clears both, so a connection does
        // not keep a script from an earlier global run. The empty strings are real arguments that
        // nmcli must receive.
        QTest::newRow("auto") << autoMode(url)
                              << QStringList{method, QStringLiteral("auto"), pacUrl, url, pacScript, QString()};
        QTest::newRow("off") << offMode()
                             << QStringList{method, QStringLiteral("none"), pacUrl, QString(), pacScript, QString()};
    }

    void networkServicesGetTheirConnection()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, properties);

        Desktop desktop;
        QVERIFY(desktop.installNmcliStandIn());
        const Run run = desktop.helper(arguments + services({kUuidA, kUuidB}));
        QVERIFY2(run.exitCode == 0, run.err.constData());

        const QStringList head = {QStringLiteral("connection"), QStringLiteral("modify"), QStringLiteral("uuid")};
        // One nmcli call per id, in the order given on the command line.
        const QList<QStringList> expected
            = {head + QStringList{kUuidA} + properties, head + QStringList{kUuidB} + properties};
        QCOMPARE(desktop.nmcliCalls(), expected);
    }

    // NetworkManager has no manual proxy; global mode reaches it as a PAC script of the local proxies.
    void globalModeGivesConnectionsAScriptOfTheLocalProxies_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("proxies");
        QTest::newRow("socks only") << globalMode(QStringLiteral("1086"))
                                    << QStringList{QStringLiteral("SOCKS5 127.0.0.1:1086")};
        // A PAC result is tried from left to right, so the HTTP proxy has to come before SOCKS.
        QTest::newRow("with privoxy") << globalMode(QStringLiteral("1086"), QStringLiteral("1087"))
                                      << QStringList{QStringLiteral("PROXY 127.0.0.1:1087"),
                                             QStringLiteral("SOCKS5 127.0.0.1:1086")};
    }

    void globalModeGivesConnectionsAScriptOfTheLocalProxies()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, proxies);

        Desktop desktop;
        QVERIFY(desktop.installNmcliStandIn());
        QCOMPARE(desktop.helper(arguments + services({kUuidA})).exitCode, 0);
        const QList<QStringList> calls = desktop.nmcliCalls();
        QCOMPARE(calls.size(), 1);
        const QStringList call = calls.first();
        QCOMPARE(call.mid(0, 8),
            (QStringList{QStringLiteral("connection"), QStringLiteral("modify"), QStringLiteral("uuid"), kUuidA,
                QStringLiteral("proxy.method"), QStringLiteral("auto"), QStringLiteral("proxy.pac-url"), QString()}));
        // Checked before the at() calls below, which need an index within the list: eight fixed
        // arguments, then the property name and the script.
        QCOMPARE(call.size(), 10);
        QCOMPARE(call.at(8), QStringLiteral("proxy.pac-script"));
        const QString script = call.at(9);
        QVERIFY(script.contains(QStringLiteral("function FindProxyForURL(url, host)")));
        QVERIFY2(script.contains(u'"' + proxies.join(QStringLiteral("; ")) + u'"'), qPrintable(script));
        QVERIFY(script.contains(QStringLiteral("\"DIRECT\"")));
        QVERIFY(!script.contains(u'\n'));
    }

    void aFailedDesktopFailsTheRunWhileTheOthersTakeIt_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("kioslaverc cannot be saved") << QStringLiteral("kde") << QByteArrayLiteral("kioslaverc");
        QTest::newRow("nmcli refuses the connections") << QStringLiteral("nmcli") << kUuidA.toUtf8();
        QTest::newRow("nmcli is missing") << QStringLiteral("no nmcli") << QByteArrayLiteral("nmcli not found");
    }

    void aFailedDesktopFailsTheRunWhileTheOthersTakeIt()
    {
        QFETCH(QString, failure);
        QFETCH(QByteArray, message);

        Desktop desktop;
        if (failure == QStringLiteral("kde")) {
            // A folder in the place of the file stops the write even when the tests run as root,
            // which taking away permissions would not.
            QVERIFY(QDir().mkpath(desktop.configHome() + QStringLiteral("/kioslaverc")));
        } else if (failure == QStringLiteral("nmcli")) {
            QVERIFY(desktop.installNmcliStandIn());
            desktop.environment().insert(QStringLiteral("ORVELPATH_TEST_NMCLI_EXIT"), QStringLiteral("10"));
        } else {
            // The folder of kwriteconfig5 stays on PATH so that KDE still counts as present. The
            // row relies on there being no nmcli in that folder.
            desktop.environment().insert(QStringLiteral("PATH"),
                desktop.bin() + u':' + QFileInfo(program(QStringLiteral("kwriteconfig5"))).absolutePath());
        }

        const Run run = desktop.helper(globalMode(QStringLiteral("1086")) + services({kUuidA}));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(message), run.err.constData());
        // Holds for each of the three failures: one desktop that fails must not keep GNOME from
        // being set.
        QCOMPARE(desktop.gsettings(kProxy, QStringLiteral("mode")), QStringLiteral("'manual'"));
        QCOMPARE(desktop.gsettings(kSocks, QStringLiteral("port")), QStringLiteral("1086"));
        // In the kde row kioslaverc is a folder, so there is no value to read.
        if (failure != QStringLiteral("kde"))
            QCOMPARE(desktop.kde(QStringLiteral("ProxyType")), QStringLiteral("1"));
    }

    // GNOME counts as present when its proxy schema is installed, KDE when kwriteconfig is on PATH.
    void onlyPresentDesktopsAreSet_data()
    {
        QTest::addColumn<bool>("gnome");
        QTest::addColumn<bool>("kde");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("both") << true << true << 0;
        QTest::newRow("gnome only") << true << false << 0;
        QTest::newRow("kde only") << false << true << 0;
        // Finding no desktop at all is a failure, since nothing could be set.
        QTest::newRow("neither") << false << false << 1;
    }

    void onlyPresentDesktopsAreSet()
    {
        QFETCH(bool, gnome);
        QFETCH(bool, kde);
        QFETCH(int, exitCode);

        Desktop desktop;
        if (!gnome) {
            QDir().mkpath(desktop.path(QStringLiteral("no-schemas")));
            // GLib looks for compiled schemas below these folders and in GSETTINGS_SCHEMA_DIR, so
            // both have to be changed to make the proxy schema disappear.
            desktop.environment().insert(QStringLiteral("XDG_DATA_DIRS"), desktop.path(QStringLiteral("no-schemas")));
            desktop.environment().remove(QStringLiteral("GSETTINGS_SCHEMA_DIR"));
        }
        if (!kde)
            desktop.environment().insert(QStringLiteral("PATH"), desktop.bin());

        const Run run = desktop.helper(offMode());
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.err.isEmpty(), exitCode == 0);
        // Looks for the settings files themselves, because gsettings could not read the key in a
        // row without schemas. It also shows that an absent desktop gets no file.
        QCOMPARE(QFileInfo::exists(desktop.configHome() + QStringLiteral("/glib-2.0/settings/keyfile")), gnome);
        QCOMPARE(QFileInfo::exists(desktop.configHome() + QStringLiteral("/kioslaverc")), kde);
    }

    void kdeToolFollowsThePlasmaVersion_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("usesVersion6");
        QTest::newRow("plasma 6") << QStringLiteral("6") << true;
        QTest::newRow("plasma 5") << QStringLiteral("5") << false;
        QTest::newRow("no kde session") << QString() << false;
    }

    void kdeToolFollowsThePlasmaVersion()
    {
        QFETCH(QString, session);
        QFETCH(bool, usesVersion6);

        Desktop desktop;
        // Version 6 stand-ins note that they ran and hand over to the real version 5 tools.
        const QString record = desktop.path(QStringLiteral("kconfig6-calls"));
        for (const QString& name : {QStringLiteral("kwriteconfig"), QStringLiteral("kreadconfig")}) {
            // The script appends its own path to the record and then replaces itself with the
            // version 5 tool, passing the arguments on unchanged. The setting is thus really
            // written and can be read back below.
            const QByteArray script = "#!/bin/sh\necho \"$0\" >> '" + QFile::encodeName(record) + "'\nexec '"
                + QFile::encodeName(program(name + u'5')) + "' \"$@\"\n";
            QVERIFY(writeExecutable(desktop.bin() + u'/' + name + u'6', script));
        }
        if (!session.isEmpty())
            desktop.environment().insert(QStringLiteral("KDE_SESSION_VERSION"), session);

        QCOMPARE(desktop.helper(globalMode(QStringLiteral("1086"))).exitCode, 0);
        QCOMPARE(desktop.kde(QStringLiteral("ProxyType")), QStringLiteral("1"));
        // The read just above goes through the real kreadconfig5, so it adds nothing to the record
        // and the file shows only what the helper ran.
        QCOMPARE(QFileInfo::exists(record), usesVersion6);
    }

    void runningKdeProgramsAreToldToReread()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("needs the session bus that scripts/test provides");
        ReparseListener listener;
        // Must be connected before the helper runs, as a D-Bus signal is not kept for later
        // listeners. The empty service name accepts any sender, which is needed because the sender
        // is a short-lived process with no name known here.
        QVERIFY(bus.connect(QString(), QStringLiteral("/KIO/Scheduler"), QStringLiteral("org.kde.KIO.Scheduler"),
            QStringLiteral("reparseSlaveConfiguration"), &listener, SLOT(reparse(QString))));

        Desktop desktop;
        QCOMPARE(desktop.helper(offMode()).exitCode, 0);
        // The signal is delivered by the event loop, which this macro keeps running while it
        // waits. More than one signal is accepted.
        QTRY_VERIFY_WITH_TIMEOUT(listener.count >= 1, 30000);
        bus.disconnect(QString(), QStringLiteral("/KIO/Scheduler"), QStringLiteral("org.kde.KIO.Scheduler"),
            QStringLiteral("reparseSlaveConfiguration"), &listener, SLOT(reparse(QString)));
    }

    void aMissingSessionBusIsNoFailure_data()
    {
        QTest::addColumn<bool>("busNamed");
        QTest::newRow("no bus at all") << false;
        QTest::newRow("named bus not there") << true;
    }

    void aMissingSessionBusIsNoFailure()
    {
        QFETCH(bool, busNamed);

        Desktop desktop;
        const QString runtime = desktop.path(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        // With no address set, a D-Bus library may fall back to a socket named bus in the runtime
        // folder. An empty folder closes that way to the real session bus.
        desktop.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        if (busNamed) {
            desktop.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                QStringLiteral("unix:path=") + runtime + QStringLiteral("/no-bus"));
        } else {
            desktop.environment().remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        }

        const Run run = desktop.helper(autoMode(QStringLiteral("http://127.0.0.1:8090/proxy.pac")));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // Having no bus is normal and must stay silent. A bus that is named but cannot be reached
        // has to be reported on stderr, yet still with exit code 0 and the settings saved.
        QCOMPARE(run.err.isEmpty(), !busNamed);
        QCOMPARE(desktop.kde(QStringLiteral("ProxyType")), QStringLiteral("2"));
        QCOMPARE(desktop.gsettings(kProxy, QStringLiteral("mode")), QStringLiteral("'auto'"));
    }

    void installScriptInstallsAnExecutableCopy_data()
    {
        QTest::addColumn<QByteArray>("earlierCopy");
        QTest::addColumn<QString>("rootSuffix");
        QTest::newRow("fresh machine") << QByteArray() << QString();
        QTest::newRow("replaces an earlier copy") << QByteArrayLiteral("#!/bin/sh\nprintf 1.0\n") << QString();
        QTest::newRow("machine root with a trailing slash") << QByteArray() << QStringLiteral("/");
    }

    void installScriptInstallsAnExecutableCopy()
    {
        QFETCH(QByteArray, earlierCopy);
        QFETCH(QString, rootSuffix);

        TestHome home;
        // The space in the name, together with the one in the installed path, tests the script's
        // quoting.
        const QString root = home.filePath(QStringLiteral("machine root"));
        const QString target = installedHelper(root);
        if (!earlierCopy.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
            QVERIFY(writeExecutable(target, earlierCopy));
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVELPATH_MACHINE_ROOT"), root + rootSuffix);
        // The bundle folder comes from the environment at run time, unlike the helper path, which
        // is compiled in.
        const QString script = qEnvironmentVariable("ORVELPATH_BUNDLE_DIR") + QStringLiteral("/install_helper.sh");
        const Run run = runProcess(program(QStringLiteral("bash")), {script}, environment);
        QVERIFY2(run.exitCode == 0, run.err.constData());

        // An earlier copy was written with mode 0700, so in that row the script has to set the
        // mode as well as the content.
        QCOMPARE(fileMode(target), mode_t(0755));
        QCOMPARE(fileContent(target), fileContent(kHelper));
        // Only root can give files to root, so the owner is checked only when the tests run as
        // root.
        if (::geteuid() == 0)
            QCOMPARE(fileOwner(target), uid_t(0));
        // Nothing else may stay in the folder, whether a temporary file or a backup of the
        // replaced copy; hidden names are listed too.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("proxy_conf_helper")});
        QCOMPARE(runProcess(target, {QStringLiteral("-v")}, environment).out, QByteArrayLiteral("1.3.2"));
    }

    void installScriptWithoutABuiltHelperFails()
    {
        TestHome home;
        // Holds the script alone, in a folder tree without a helper, so the script has nothing to
        // install.
        const QString bundle = home.filePath(QStringLiteral("prefix/share/orvelpath"));
        QVERIFY(QDir().mkpath(bundle));
        QVERIFY(QFile::copy(qEnvironmentVariable("ORVELPATH_BUNDLE_DIR") + QStringLiteral("/install_helper.sh"),
            bundle + QStringLiteral("/install_helper.sh")));
        const QString root = home.filePath(QStringLiteral("machine"));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVELPATH_MACHINE_ROOT"), root);
        const Run run
            = runProcess(program(QStringLiteral("bash")), {bundle + QStringLiteral("/install_helper.sh")}, environment);
        QVERIFY(run.exitCode != 0);
        // A bash that never ran would also give a nonzero code, -1, but no error text, so this
        // line proves that the script itself stopped.
        QVERIFY2(run.err.contains("no built helper"), run.err.constData());
        QVERIFY(!QFileInfo::exists(installedHelper(root)));
    }
};

// Creates a QCoreApplication, which gives the D-Bus test its event loop and needs no display.
QTEST_GUILESS_MAIN(TestProxyConfHelper)
#include "tst_proxyconfhelper.moc"
