#include "proxy/ProxyConfHelper.h"
#include "support/TestEnvironment.h"

#include <QtTest>

#include <unistd.h>

// The client's install step with the bundle's real install script and the built helper tool,
// below a temporary machine root.
class TestHelperInstall : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void installsTheBuiltHelperOnceAndFindsItsVersion()
    {
        if (::geteuid() != 0)
            QSKIP("the install script runs through pkexec unless the test runs as root");
        TestHome home;
        QTemporaryDir machineRoot;
        QVERIFY(machineRoot.isValid());
        qputenv("ORVELPATH_MACHINE_ROOT", machineRoot.path().toUtf8());

        QVERIFY(!ProxyConfHelper::isVersionOk());
        {
            SystemLogRecorder log;
            ProxyConfHelper::install();
            QVERIFY2(log.contains(QStringLiteral("installation success")), qPrintable(log.lines().join(u'\n')));
        }
        const QFileInfo installed(ProxyConfHelper::helperPath());
        QVERIFY(installed.isExecutable());
        QVERIFY(ProxyConfHelper::isVersionOk());
        {
            SystemLogRecorder log;
            ProxyConfHelper::install();
            QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(u'\n')));
        }
        qunsetenv("ORVELPATH_MACHINE_ROOT");
    }
};

QTEST_GUILESS_MAIN(TestHelperInstall)
#include "tst_helperinstall.moc"
