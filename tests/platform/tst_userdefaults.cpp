/*
 * Checks a settings store that keeps its values as JSON in settings.json and answers from
 * registered defaults where the user has set nothing. Each case runs in a TestHome of its own,
 * made by init() and dropped by cleanup(). To see what really reached the disk, cases open a
 * second UserDefaults on the same folder, because the first could answer from memory. The later
 * cases put a damaged file in place first and check that its bytes survive.
 */
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

class TestUserDefaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around every case and every data row, so a key set in one
    // row is not seen through the files of the next.
    void init() { m_home = std::make_unique<TestHome>(); }
    void cleanup() { m_home.reset(); }

    void folderFollowsXdgConfigHome()
    {
        QCOMPARE(UserDefaults::defaultFolder(), m_home->filePath(QStringLiteral(".config/Orvelpath")));
        // Without the variable the folder falls back to .config under the home directory, so the
        // answer stays the same.
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(UserDefaults::defaultFolder(), m_home->filePath(QStringLiteral(".config/Orvelpath")));
        // The XDG rules accept absolute paths only, so a relative one counts as not set.
        qputenv("XDG_CONFIG_HOME", "relative/is/ignored");
        QCOMPARE(UserDefaults::defaultFolder(), m_home->filePath(QStringLiteral(".config/Orvelpath")));
    }

    void valuesKeepTheirKindsAcrossARestart()
    {
        const QString folder = UserDefaults::defaultFolder();
        // 2^60 + 7. Doubles of this size are 256 apart, so a JSON number read as a double would
        // lose the 7.
        const qint64 big = (qint64(1) << 60) + 7;
        {
            // The inner block ends the life of the writing object before the folder is opened
            // again, as a restart would.
            UserDefaults defaults(folder);
            defaults.setBool(true, QStringLiteral("flag"));
            defaults.setInteger(big, QStringLiteral("big"));
            // The file does not record the width of an integer: a quint16 goes in and a LongLong
            // comes out, also inside nested maps.
            defaults.setObject(QVariant::fromValue<quint16>(1086), QStringLiteral("port"));
            defaults.setString(QStringLiteral("whiteList"), QStringLiteral("mode"));
            defaults.setObject(QStringList{QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("ids"));
            defaults.setObject(QVariantList{QVariantMap{{QStringLiteral("ServerPort"), 8379},
                                                        {QStringLiteral("ServerHost"), QStringLiteral("h")}}},
                               QStringLiteral("profiles"));
            defaults.setObject(2.5, QStringLiteral("fraction"));
        }
        UserDefaults reloaded(folder);
        // The type is checked too, because boolForKey() also answers true for a stored number such
        // as 42.
        QCOMPARE(reloaded.objectForKey(QStringLiteral("flag")).typeId(), int(QMetaType::Bool));
        QCOMPARE(reloaded.boolForKey(QStringLiteral("flag")), true);
        QCOMPARE(reloaded.integerForKey(QStringLiteral("big")), big);
        QCOMPARE(reloaded.integerForKey(QStringLiteral("port")), 1086);
        QCOMPARE(reloaded.objectForKey(QStringLiteral("port")).typeId(), int(QMetaType::LongLong));
        QCOMPARE(reloaded.stringForKey(QStringLiteral("mode")), QStringLiteral("whiteList"));
        QCOMPARE(reloaded.stringArrayForKey(QStringLiteral("ids")), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        const auto profiles = reloaded.arrayForKey(QStringLiteral("profiles"));
        QVERIFY(profiles);
        QCOMPARE(profiles->size(), 1);
        const QVariantMap profile = profiles->first().toMap();
        QCOMPARE(profile.value(QStringLiteral("ServerPort")).typeId(), int(QMetaType::LongLong));
        QCOMPARE(profile.value(QStringLiteral("ServerHost")).toString(), QStringLiteral("h"));
        QCOMPARE(reloaded.objectForKey(QStringLiteral("fraction")).toDouble(), 2.5);
    }

    void absentKeysReadAsTheirKindsEmptyValue()
    {
        UserDefaults& defaults = UserDefaults::standard();
        QCOMPARE(defaults.boolForKey(QStringLiteral("nothing")), false);
        QCOMPARE(defaults.integerForKey(QStringLiteral("nothing")), 0);
        // These kinds can say that there is no value, which differs from an empty string, list or
        // dictionary. Bool and integer cannot, so they read as false and 0.
        QVERIFY(!defaults.stringForKey(QStringLiteral("nothing")));
        QVERIFY(!defaults.arrayForKey(QStringLiteral("nothing")));
        QVERIFY(!defaults.dictionaryForKey(QStringLiteral("nothing")));
        QVERIFY(!defaults.objectForKey(QStringLiteral("nothing")).isValid());
    }

    void readsConvertBetweenKinds_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<qint64>("asInteger");
        // An invalid QVariant in this column means that stringForKey() must give no value at all.
        QTest::addColumn<QVariant>("asString");

        // A bool reads as the integer 1 but not as text, while a number has a text form.
        QTest::newRow("true") << QVariant(true) << true << qint64(1) << QVariant();
        QTest::newRow("zero") << QVariant(0) << false << qint64(0) << QVariant(QStringLiteral("0"));
        QTest::newRow("number") << QVariant(42) << true << qint64(42) << QVariant(QStringLiteral("42"));
        // YES counts as true although it has no leading digits and so reads as 0; the two
        // conversions do not build on each other.
        QTest::newRow("text YES") << QVariant(QStringLiteral("YES")) << true << qint64(0) << QVariant(QStringLiteral("YES"));
        // Leading blanks are skipped, the sign is taken and reading stops at the first letter,
        // which gives -12. That is not zero, so the bool is true.
        QTest::newRow("text digits") << QVariant(QStringLiteral("  -12abc")) << true << qint64(-12)
                                     << QVariant(QStringLiteral("  -12abc"));
        QTest::newRow("text") << QVariant(QStringLiteral("hello")) << false << qint64(0) << QVariant(QStringLiteral("hello"));
        QTest::newRow("list") << QVariant(QVariantList{1}) << false << qint64(0) << QVariant();
    }

    void readsConvertBetweenKinds()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, asBool);
        QFETCH(qint64, asInteger);
        QFETCH(QVariant, asString);
        UserDefaults& defaults = UserDefaults::standard();
        defaults.setObject(stored, QStringLiteral("key"));
        QCOMPARE(defaults.boolForKey(QStringLiteral("key")), asBool);
        QCOMPARE(defaults.integerForKey(QStringLiteral("key")), asInteger);
        const std::optional<QString> text = defaults.stringForKey(QStringLiteral("key"));
        QCOMPARE(text.has_value(), asString.isValid());
        if (text)
            QCOMPARE(*text, asString.toString());
    }

    void registeredValuesAnswerUntilTheUserDomainHoldsTheKey()
    {
        UserDefaults& defaults = UserDefaults::standard();
        defaults.registerDefaults({{QStringLiteral("mode"), QStringLiteral("whiteList")},
                                   {QStringLiteral("port"), 1086}});
        // A second registration adds to the first one; "mode" and "port" must still answer
        // afterwards.
        defaults.registerDefaults({{QStringLiteral("other"), true}});
        QCOMPARE(defaults.stringForKey(QStringLiteral("mode")), QStringLiteral("whiteList"));
        QCOMPARE(defaults.integerForKey(QStringLiteral("port")), 1086);
        // An answer from the registered values does not count as the user's own.
        QVERIFY(!defaults.hasUserValue(QStringLiteral("mode")));

        defaults.setString(QStringLiteral("auto"), QStringLiteral("mode"));
        QCOMPARE(defaults.stringForKey(QStringLiteral("mode")), QStringLiteral("auto"));
        // Removing the user's value uncovers the registered one again, so the key does not become
        // absent.
        defaults.removeObjectForKey(QStringLiteral("mode"));
        QCOMPARE(defaults.stringForKey(QStringLiteral("mode")), QStringLiteral("whiteList"));

        // Registered values are never written to the file.
        UserDefaults reloaded(UserDefaults::defaultFolder());
        // Nothing was registered on this new object, so a port found here could only have come
        // from the file.
        QVERIFY(!reloaded.objectForKey(QStringLiteral("port")).isValid());
    }

    void setObjectWithAnInvalidValueRemovesTheKey()
    {
        UserDefaults& defaults = UserDefaults::standard();
        defaults.setString(QStringLiteral("x"), QStringLiteral("key"));
        // An invalid variant works like removeObjectForKey().
        defaults.setObject(QVariant(), QStringLiteral("key"));
        QVERIFY(!defaults.objectForKey(QStringLiteral("key")).isValid());
    }

    void valuesWithoutAJsonFormAreRefused()
    {
        // Created before the refused call, so that the line it logs is recorded.
        SystemLogRecorder log;
        UserDefaults& defaults = UserDefaults::standard();
        defaults.setString(QStringLiteral("kept"), QStringLiteral("key"));
        // A QSize has no JSON form. The call leaves the earlier value alone and reports the
        // refusal in one log line.
        defaults.setObject(QVariant(QSize(1, 2)), QStringLiteral("key"));
        QCOMPARE(defaults.stringForKey(QStringLiteral("key")), QStringLiteral("kept"));
        QCOMPARE(log.lines().size(), 1);
    }

    void theFileIsPrivateAndWrittenOnEveryChange()
    {
        UserDefaults& defaults = UserDefaults::standard();
        defaults.setBool(true, QStringLiteral("ShadowsocksOn"));
        QFileInfo info(defaults.filePath());
        QVERIFY(info.exists());
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(defaults.filePath()).constData(), &st), 0);
        // st_mode also carries the file type, so the mask keeps just the permission bits: the
        // owner may read and write, nobody else may do anything.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QVERIFY(defaults.synchronize());
        QDir folder(UserDefaults::defaultFolder());
        // Hidden files are listed too, so a temporary file left behind by a write would show up
        // here.
        QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.json")});
    }

    void aDamagedFileIsKeptAsideAndNotOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"ShadowsocksOn\": tr");
        // Valid JSON, but settings need an object at the top, so it counts as damaged.
        QTest::newRow("not an object") << QByteArray("[1, 2, 3]");
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
    }

    void aDamagedFileIsKeptAsideAndNotOverwritten()
    {
        QFETCH(QByteArray, content);
        const QString folder = UserDefaults::defaultFolder();
        QVERIFY(QDir().mkpath(folder));
        {
            // The block closes the file, which flushes the content before UserDefaults reads it.
            QFile file(folder + QStringLiteral("/settings.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Must exist before the settings are opened, since loading them is what logs the line.
        SystemLogRecorder log;
        UserDefaults defaults(folder);
        QVERIFY(!defaults.objectForKey(QStringLiteral("ShadowsocksOn")).isValid());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines().first().contains(QStringLiteral("moved aside")));

        QFile aside(folder + QStringLiteral("/settings.json.corrupt"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), content);

        // With the damaged file out of the way the store works normally again and writes a new
        // settings.json.
        defaults.setBool(true, QStringLiteral("ShadowsocksOn"));
        QCOMPARE(UserDefaults(folder).boolForKey(QStringLiteral("ShadowsocksOn")), true);

        // A second damaged file does not replace the first copy.
        {
            QFile file(folder + QStringLiteral("/settings.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{");
        }
        UserDefaults again(folder);
        // One copy for each damaged file: the second gets a name of its own, still ending in
        // .corrupt.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.corrupt")}, QDir::Files).size(), 2);
        // The first copy is still open from above, so it is rewound and read once more.
        QVERIFY(aside.seek(0));
        QCOMPARE(aside.readAll(), content);
    }

    void aFileThatCannotBeMovedAsideIsNeverOverwritten()
    {
        // Root ignores permission bits, so the read-only folder below would hold nothing back.
        if (::geteuid() == 0)
            QSKIP("root may write into a read-only folder");
        const QString folder = UserDefaults::defaultFolder();
        QVERIFY(QDir().mkpath(folder));
        {
            QFile file(folder + QStringLiteral("/settings.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{ damaged");
        }
        // Without write permission on the folder no file in it can be renamed or created. The
        // damaged file itself stays writable, so an attempt to write it in place would show in the
        // last comparison.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        UserDefaults defaults(folder);
        defaults.setBool(true, QStringLiteral("ShadowsocksOn"));
        // The value still answers from memory for the running program; only synchronize() tells
        // that it did not reach the disk.
        QCOMPARE(defaults.boolForKey(QStringLiteral("ShadowsocksOn")), true);
        QVERIFY(!defaults.synchronize());
        // Write permission is given back so that the contents of the folder can be deleted again.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile file(folder + QStringLiteral("/settings.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{ damaged"));
    }

private:
    std::unique_ptr<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
