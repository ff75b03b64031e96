/*
 * Checks resource lookup and the info dictionary of Bundle, and text lookup in BuildSettings,
 * mostly against a bundle staged for the tests. ORVELPATH_BUNDLE_DIR must name that bundle's
 * resource folder in the environment, and the compiled-in ORVELPATH_VERSION must equal the version
 * in its info.
 */
#include "platform/BuildSettings.h"
#include "platform/Bundle.h"

#include <QtTest>

class TestBundle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsTheStagedBundleAndItsInfo()
    {
        const Bundle& bundle = Bundle::main();
        QCOMPARE(bundle.resourcePath(), QDir::cleanPath(qEnvironmentVariable("ORVELPATH_BUNDLE_DIR")));
        QCOMPARE(bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString(),
                 QStringLiteral(ORVELPATH_VERSION));
        QVERIFY(!bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString().isEmpty());
        QVERIFY(bundle.pathForResource(QStringLiteral("build-settings"), QStringLiteral("json")));
        // A whole file name and a name with a separate type must lead to the same path.
        QCOMPARE(bundle.pathForResource(QStringLiteral("build-settings.json")),
                 bundle.pathForResource(QStringLiteral("build-settings"), QStringLiteral("json")));
    }

    void missingResourcesAreAbsent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("unknown") << QStringLiteral("no-such-file") << QStringLiteral("txt");
        QTest::newRow("empty") << QString() << QString();
        // A name that climbs out of the resource folder must find nothing.
        QTest::newRow("escape") << QStringLiteral("../share") << QString();
        // The parent folder does exist, so this row fails if a lookup tests for existence alone.
        QTest::newRow("folder") << QStringLiteral("..") << QString();
    }

    void missingResourcesAreAbsent()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QVERIFY(!Bundle::main().pathForResource(name, type));
    }

    void aBundleWithoutInfoHasAnEmptyDictionary()
    {
        QTemporaryDir empty;
        // The folder is real but has no info file, which must give an empty dictionary rather than
        // an error.
        Bundle bundle(empty.path());
        QVERIFY(bundle.infoDictionary().isEmpty());
        QVERIFY(!bundle.pathForResource(QStringLiteral("Info"), QStringLiteral("json")));
    }

    void readsBuildSettings()
    {
        const std::optional<QString> host = BuildSettings::string(QStringLiteral("RuleListHost"));
        QVERIFY(host);
        QVERIFY(host->startsWith(QStringLiteral("https://")));
        QVERIFY(!BuildSettings::string(QStringLiteral("NoSuchSetting")));
    }
};

QTEST_GUILESS_MAIN(TestBundle)
#include "tst_bundle.moc"
