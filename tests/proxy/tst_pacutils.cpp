/*
 * Checks how the rule files, the PAC file and the ACL files are generated, and when that happens
 * again. The tests work on a temporary copy of the bundle, named by an environment variable that
 * must be set before the code under test first asks for it. Each test then starts with a fresh
 * home and a small probe template in place of the real one, and may delete bundle files, which the
 * clean-up puts back. Most tests prepare files in the rules folder, run the generation, and read
 * the result through the probe or compare files byte by byte.
 */
#include "platform/UserDefaults.h"
#include "proxy/PACUtils.h"
#include "proxy/ProxyDefaults.h"
#include "support/RuleTestFiles.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The resources the rule files need; the tests run on a copy of them so that a test can take
// one away.
const QStringList bundleFiles = ruleBundleFiles + QStringList{QStringLiteral("build-settings.json")};
// The order counts as well as the names: the test for a missing default expects the files to be
// copied in this order.
const QStringList& ruleFiles = ruleFileNames;

// A template that shows plainly what was put in its place holders.
const QByteArray probeTemplate = "RULES=__RULES__\nPORT=__SOCKS5PORT__ AGAIN=__SOCKS5PORT__\n";

// What readProbe found. The port field holds the whole line, such as PORT=4321 AGAIN=4321, so it
// shows that both place holders were filled. The valid flag tells an empty rule list from a file
// that could not be read as one.
struct Probe {
    QStringList rules;
    QString port;
    bool valid = false;
};

// Reads a gfwlist.js made from the probe template.
Probe readProbe()
{
    const QString text = QString::fromUtf8(readAll(gfwlistJSPath()));
    Probe probe;
    // A rule cannot be mistaken for this marker, because JSON writes a line break inside a string
    // as an escape and never as a raw break.
    const qsizetype portAt = text.indexOf(QStringLiteral("\nPORT="));
    if (!text.startsWith(QStringLiteral("RULES=")) || portAt < 0)
        return probe;
    // Six is the length of RULES= and the text ends before the line break. For RULES=["a"] the
    // break is at 11, so five characters from position 6 are taken: ["a"].
    const QJsonDocument json = QJsonDocument::fromJson(text.mid(6, portAt - 6).toUtf8());
    for (const QJsonValue& rule : json.array())
        probe.rules << rule.toString();
    // Skips the line break found above; trimming removes the one at the end.
    probe.port = text.mid(portAt + 1).trimmed();
    probe.valid = json.isArray();
    return probe;
}

// The rules that gfwlist-lines.txt must give, in file order, so the two have to change together.
// The repeated first rule shows that duplicates are kept.
const QStringList fixtureGFWRules{
    QStringLiteral("||blocked.example"),
    QStringLiteral(" ! starts with a blank, so it is a rule"),
    QStringLiteral("@@||open.blocked.example"),
    QStringLiteral("|http://start.example/path"),
    QStringLiteral(".dotted.example"),
    QStringLiteral("||例子.example"),
    QStringLiteral("||blocked.example"),
};

// The same for user-rule.txt. The exception for user-direct.example stands twice on purpose of the
// ACL test, which expects it to be written there once.
const QStringList fixtureUserRules{
    QStringLiteral("||user-proxied.example"),
    QStringLiteral("@@||user-direct.example"),
    QStringLiteral("||*.user-wild.example"),
    QStringLiteral("|http://user-start.example/"),
    QStringLiteral("||after-a-line-separator.example"),
    QStringLiteral("@@||user-direct.example"),
};

} // namespace

// The functions init and cleanup run around each data row too, so rows of one test do not see each
// other's files.
class TestPACUtils : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The bundle is chosen at its first use, so point it at the copy before anything asks.
        QVERIFY(m_bundle.isValid());
        // A missing resource fails at once and is named, instead of showing up later as a puzzling
        // failure of the generation.
        for (const QString& name : bundleFiles)
            QVERIFY2(QFile::copy(m_staged + u'/' + name, m_bundle.filePath(name)), qPrintable(name));
        qputenv("ORVELPATH_BUNDLE_DIR", m_bundle.path().toUtf8());
    }

    void init()
    {
        // The new home has no rules folder yet. Tests that place a file in it beforehand must
        // therefore create the folder themselves.
        m_home = std::make_unique<TestHome>();
        registerProxyDefaults();
        // Written anew before each test, which also brings the template back after a test that
        // removed it.
        QVERIFY(writeAll(m_bundle.filePath(QStringLiteral("abp.js")), probeTemplate));
    }

    void cleanup()
    {
        m_home.reset();
        // Put back what a test took away.
        for (const QString& name : bundleFiles) {
            // Only absent files are restored, since QFile::copy refuses to overwrite. A test may
            // remove a bundle file, but changed contents would stay for the tests after it.
            if (!QFile::exists(m_bundle.filePath(name)))
                QVERIFY(QFile::copy(m_staged + u'/' + name, m_bundle.filePath(name)));
        }
    }

    void theRulesFolderIsInTheHome()
    {
        // The folder path ends with a slash, so file names can be appended to it directly, as the
        // tests below do.
        QCOMPARE(rulesFolderPath(), m_home->path() + QStringLiteral("/.Orvelpath/"));
        QCOMPARE(gfwlistJSPath(), rulesFolderPath() + QStringLiteral("gfwlist.js"));
        QCOMPARE(backchnACLPath(), rulesFolderPath() + QStringLiteral("backchn.acl"));
    }

    void aFirstGenerationCopiesTheDefaultsAndBuildsFromTheRealList()
    {
        // Differs from the default 1086, so the port in the result must come from the setting.
        UserDefaults::standard().setInteger(4321, ProxyKeys::LocalSocks5ListenPort);
        QVERIFY(GeneratePACFile());
        // The copies can equal the bundle files exactly, ACL files included, because the sample
        // user rules add nothing to merge.
        for (const QString& name : ruleFiles)
            QCOMPARE(readAll(rulesFolderPath() + name), readAll(m_bundle.filePath(name)));
        const Probe probe = readProbe();
        QVERIFY(probe.valid);
        QCOMPARE(probe.port, QStringLiteral("PORT=4321 AGAIN=4321"));
        // The sample user rules are all comments; the real list has thousands of rules.
        QVERIFY(probe.rules.size() > 4000);
        // One plain rule and one exception, to show that the real list was decoded and not only
        // counted.
        QVERIFY(probe.rules.contains(QStringLiteral("||google.com")));
        QVERIFY(probe.rules.contains(QStringLiteral("@@||dl.google.com")));
        for (const QString& rule : probe.rules)
            QVERIFY2(!rule.isEmpty() && rule.front() != u'!' && rule.front() != u'[', qPrintable(rule));
    }

    void aListBrokenIntoLinesDecodesAsOneText()
    {
        QVERIFY(QDir().mkpath(rulesFolderPath()));
        // A file that is already in the folder is used as it is, so the fixture takes the place of
        // the bundled list.
        QVERIFY(QFile::copy(ruleFixture(QStringLiteral("gfwlist-lines.txt")), gfwlistTextPath()));
        QVERIFY(GeneratePACFile());
        // Comments and section headers go; a blank before "!" keeps the line; repeats stay.
        QCOMPARE(readProbe().rules, fixtureGFWRules);
    }

    void userRulesComeFirst()
    {
        QVERIFY(QDir().mkpath(rulesFolderPath()));
        QVERIFY(QFile::copy(ruleFixture(QStringLiteral("gfwlist-lines.txt")), gfwlistTextPath()));
        QVERIFY(QFile::copy(ruleFixture(QStringLiteral("user-rule.txt")), userRuleFilePath()));
        QVERIFY(GeneratePACFile());
        // The order is user rules first, then the list, with the repeats inside both parts left
        // alone.
        QCOMPARE(readProbe().rules, fixtureUserRules + fixtureGFWRules);
    }

    void rulesKeepEveryCharacterInTheJSON()
    {
        QVERIFY(QDir().mkpath(rulesFolderPath()));
        QVERIFY(QFile::copy(ruleFixture(QStringLiteral("gfwlist-lines.txt")), gfwlistTextPath()));
        // Covers characters that JSON must escape (quote, backslash, tab and a control character)
        // next to Chinese text and slashes, which have to come back unchanged.
        const QStringList tricky{
            QStringLiteral("||quote\"in.example"),
            QStringLiteral("/^https?:\\/\\/[^\\/]+\\.example\\//"),
            QStringLiteral("tab\there"),
            QStringLiteral("bell\u0007"),
            QStringLiteral("||例子.中国"),
            QStringLiteral("</script>"),
        };
        // Joined without a final line end, so the last rule must also survive at the very end of
        // the file.
        QVERIFY(writeAll(userRuleFilePath(), tricky.join(u'\n').toUtf8()));
        QVERIFY(GeneratePACFile());
        const Probe probe = readProbe();
        QVERIFY(probe.valid);
        QCOMPARE(probe.rules, tricky + fixtureGFWRules);
    }

    // Follows user rules into the ACL files: exceptions go to chn.acl and domain rules to
    // gfwlist.acl, after the bundled text.
    void userRulesReachTheACLFilesOnce()
    {
        QVERIFY(QDir().mkpath(rulesFolderPath()));
        QVERIFY(QFile::copy(ruleFixture(QStringLiteral("user-rule.txt")), userRuleFilePath()));
        QVERIFY(GeneratePACFile());
        // The second run meets ACL files that already hold the rules. Without a check for existing
        // text each would be added again.
        QVERIFY(GeneratePACFile());

        const QByteArray chn = readAll(chnACLPath());
        const QByteArray gfwlist = readAll(gfwlistACLPath());
        QCOMPARE(chn, readAll(m_bundle.filePath(QStringLiteral("chn.acl"))) + "||user-direct\\.example$\n");
        // The rule ||*.user-wild.example becomes ^(.*\.)?user-wild\.example$, which also matches
        // the bare domain. The start rule of the fixture has no line here, as only rules with the
        // domain marker are taken over.
        QCOMPARE(gfwlist,
            readAll(m_bundle.filePath(QStringLiteral("gfwlist.acl")))
                + "user-proxied\\.example$\n^(.*\\.)?user-wild\\.example$\nafter-a-line-separator\\.example$\n");
        // backchn.acl takes no user rules.
        QCOMPARE(readAll(backchnACLPath()), readAll(m_bundle.filePath(QStringLiteral("backchn.acl"))));
    }

    // Rows give both texts before and after, so they also show that the other file stays
    // untouched.
    void appendUserRuleToACL_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("chnBefore");
        QTest::addColumn<QString>("gfwlistBefore");
        QTest::addColumn<QString>("chnAfter");
        QTest::addColumn<QString>("gfwlistAfter");

        const QString chn = QStringLiteral("[bypass_list]\n1.0.1.0/24\n");
        const QString gfw = QStringLiteral("[proxy_list]\n(^|\\.)030buy\\.com$\n");
        QTest::newRow("exception to chn.acl, only @@ removed")
            << QStringLiteral("@@||a.b") << chn << gfw << chn + QStringLiteral("||a\\.b$\n") << gfw;
        QTest::newRow("domain to gfwlist.acl")
            << QStringLiteral("||example.com") << chn << gfw << chn << gfw + QStringLiteral("example\\.com$\n");
        QTest::newRow("wildcard subdomains")
            << QStringLiteral("||*.a.b") << chn << gfw << chn << gfw + QStringLiteral("^(.*\\.)?a\\.b$\n");
        // Both markers are removed, not only the leading one: ||a.b||c becomes a.bc, then the dot
        // is escaped and $ is added, giving a\.bc$.
        QTest::newRow("every marker goes")
            << QStringLiteral("||a.b||c") << chn << gfw << chn << gfw + QStringLiteral("a\\.bc$\n");
        QTest::newRow("start rule is ignored") << QStringLiteral("|http://a.b/") << chn << gfw << chn << gfw;
        QTest::newRow("plain rule is ignored") << QStringLiteral("a.b") << chn << gfw << chn << gfw;
        QTest::newRow("regex rule is ignored") << QStringLiteral("/^a\\.b$/") << chn << gfw << chn << gfw;
        QTest::newRow("already there as a whole line") << QStringLiteral("||030buy.com") << chn << gfw << chn << gfw;
        // The search is for a part of the text, not for a whole line. The new line would be
        // buy\.com$, which is already contained in (^|\.)030buy\.com$, so nothing is added.
        QTest::newRow("already there inside a longer line") << QStringLiteral("||buy.com") << chn << gfw << chn << gfw;
        QTest::newRow("a text without a final line end keeps its last line")
            << QStringLiteral("@@||a.b") << QStringLiteral("1.0.1.0/24") << gfw
            << QStringLiteral("1.0.1.0/24\n||a\\.b$\n") << gfw;
        // An empty text gets no line break in front, so the rule becomes its first line.
        QTest::newRow("empty text") << QStringLiteral("||a.b") << chn << QString() << chn << QStringLiteral("a\\.b$\n");
    }

    void appendUserRuleToACL()
    {
        QFETCH(QString, rule);
        QFETCH(QString, chnBefore);
        QFETCH(QString, gfwlistBefore);
        QString chn = chnBefore;
        QString gfwlist = gfwlistBefore;
        // Changes both strings in place, which is why the fetched texts are copied first.
        AppendUserRuleToACL(rule, chn, gfwlist);
        QTEST(chn, "chnAfter");
        QTEST(gfwlist, "gfwlistAfter");
    }

    void mergingNeedsBothACLFiles_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("kept");
        QTest::newRow("no chn.acl") << QStringLiteral("chn.acl") << QStringLiteral("gfwlist.acl");
        QTest::newRow("no gfwlist.acl") << QStringLiteral("gfwlist.acl") << QStringLiteral("chn.acl");
    }

    // Merging is all or nothing: if one of the two files is absent, the other must not change
    // either.
    void mergingNeedsBothACLFiles()
    {
        QFETCH(QString, missing);
        QFETCH(QString, kept);
        QVERIFY(QDir().mkpath(rulesFolderPath()));
        QVERIFY(writeAll(rulesFolderPath() + kept, "[proxy_all]\n"));
        // One rule for each file, so whichever file is kept would gain a line if the merge went
        // on.
        MergeUserRulesIntoACL({QStringLiteral("@@||a.b"), QStringLiteral("||c.d")});
        QCOMPARE(readAll(rulesFolderPath() + kept), QByteArray("[proxy_all]\n"));
        // The absent file must not be created by the merge.
        QVERIFY(!QFile::exists(rulesFolderPath() + missing));
    }

    // An unreadable user rule file costs only the user rules; the generation still succeeds with
    // the list alone.
    void anUnreadableUserRuleFileLeavesTheGFWRulesAlone()
    {
        SystemLogRecorder log;
        QVERIFY(QDir().mkpath(rulesFolderPath()));
        QVERIFY(QFile::copy(ruleFixture(QStringLiteral("gfwlist-lines.txt")), gfwlistTextPath()));
        // The first line is a good rule, but the bytes after it are not UTF-8. The whole file is
        // dropped, so that first rule must not appear either.
        QVERIFY(writeAll(userRuleFilePath(), "||bad.example\n\xff\xfe\n"));
        QVERIFY(GeneratePACFile());
        QVERIFY(log.contains(QStringLiteral("Not found user-rule.txt")));
        QCOMPARE(readProbe().rules, fixtureGFWRules);
        QCOMPARE(readAll(gfwlistACLPath()), readAll(m_bundle.filePath(QStringLiteral("gfwlist.acl"))));
    }

    // The rows fail at different stages: reading the file as text, decoding the base64, and
    // reading the decoded bytes as text. The log line tells which stage it was.
    void aBadGFWListKeepsThePreviousPACFile_data()
    {
        QTest::addColumn<QByteArray>("gfwlist");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("not base64") << QByteArray("QUJD=RA==\n") << QStringLiteral("gfwlist.txt is not valid base64");
        QTest::newRow("not UTF-8 inside")
            << QByteArray("//4=\n") << QStringLiteral("gfwlist.txt does not decode to UTF-8 text");
        QTest::newRow("not UTF-8 outside") << QByteArray("fHxh\xff\n") << QStringLiteral("Not found gfwlist.txt");
    }

    void aBadGFWListKeepsThePreviousPACFile()
    {
        QFETCH(QByteArray, gfwlist);
        QFETCH(QString, logLine);
        QVERIFY(QDir().mkpath(rulesFolderPath()));
        // Stands for an earlier good file. It must survive, so nothing may be written to this path
        // before the list has been decoded.
        QVERIFY(writeAll(gfwlistJSPath(), "previous"));
        QVERIFY(writeAll(gfwlistTextPath(), gfwlist));
        SystemLogRecorder log;
        QVERIFY(!GeneratePACFile());
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(u'\n')));
        QCOMPARE(readAll(gfwlistJSPath()), QByteArray("previous"));
    }

    void aGFWListThatCannotBeReadStopsTheGeneration()
    {
        // A folder under the name of the list counts as present, so no default is copied over it,
        // yet it cannot be read as a file.
        QVERIFY(QDir().mkpath(gfwlistTextPath()));
        SystemLogRecorder log;
        QVERIFY(!GeneratePACFile());
        QVERIFY(log.contains(QStringLiteral("Not found gfwlist.txt")));
        QVERIFY(!QFile::exists(gfwlistJSPath()));
    }

    void aMissingBundleDefaultStopsTheGeneration_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString& name : ruleFiles)
            QTest::newRow(qPrintable(name)) << name;
    }

    void aMissingBundleDefaultStopsTheGeneration()
    {
        QFETCH(QString, name);
        // The home is new and has no copy of its own, so the generation has to look for the
        // default in the bundle.
        QVERIFY(QFile::remove(m_bundle.filePath(name)));
        SystemLogRecorder log;
        QVERIFY(!GeneratePACFile());
        QVERIFY2(log.contains(QStringLiteral("Not found the default %1 in the application bundle").arg(name)),
            qPrintable(log.lines().join(u'\n')));
        QVERIFY(!QFile::exists(gfwlistJSPath()));
        // The defaults before it in the order were copied, none after it.
        const qsizetype at = ruleFiles.indexOf(name);
        // If the missing name is at position 2, files 0 and 1 must exist while 2 and those after
        // it must not.
        for (qsizetype i = 0; i < ruleFiles.size(); ++i)
            QCOMPARE(QFile::exists(rulesFolderPath() + ruleFiles.at(i)), i < at);
    }

    void aDefaultThatIsThereAlreadyIsNotNeeded()
    {
        QVERIFY(QDir().mkpath(rulesFolderPath()));
        QVERIFY(writeAll(backchnACLPath(), "[bypass_all]\n"));
        // With the bundle copy gone, success shows that the default is looked up only for a file
        // the folder lacks.
        QVERIFY(QFile::remove(m_bundle.filePath(QStringLiteral("backchn.acl"))));
        QVERIFY(GeneratePACFile());
        QCOMPARE(readAll(backchnACLPath()), QByteArray("[bypass_all]\n"));
    }

    void aMissingTemplateStopsTheGeneration()
    {
        QVERIFY(QFile::remove(m_bundle.filePath(QStringLiteral("abp.js"))));
        SystemLogRecorder log;
        QVERIFY(!GeneratePACFile());
        QVERIFY(log.contains(QStringLiteral("Not found the PAC template abp.js in the application bundle")));
        QVERIFY(!QFile::exists(gfwlistJSPath()));
    }

    void aRulesFolderThatCannotBeMadeStopsTheGeneration()
    {
        // A plain file with the folder's name keeps the folder from being created.
        QVERIFY(writeAll(m_home->filePath(QStringLiteral(".Orvelpath")), "a file in the way"));
        SystemLogRecorder log;
        QVERIFY(!GeneratePACFile());
        QVERIFY(log.contains(QStringLiteral("Cannot create the rules folder %1").arg(rulesFolderPath())));
    }

    void aPACFileThatCannotBeWrittenIsAFailure()
    {
        // A folder at the path of the PAC file cannot be opened for writing, so only the last step
        // fails.
        QVERIFY(QDir().mkpath(gfwlistJSPath()));
        QVERIFY(!GeneratePACFile());
    }

    // A changed port, a lost folder or the loss of both chn.acl and backchn.acl leads to a new
    // generation. The loss of just one of them, or of the PAC file itself, does not.
    void regeneratePACIfNeeded_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("regenerated");
        QTest::newRow("nothing changed") << QString() << false;
        QTest::newRow("port changed") << QStringLiteral("port") << true;
        QTest::newRow("rules folder deleted") << QStringLiteral("folder") << true;
        QTest::newRow("both ACL defaults deleted") << QStringLiteral("both ACLs") << true;
        QTest::newRow("chn.acl deleted") << QStringLiteral("chn.acl") << false;
        QTest::newRow("backchn.acl deleted") << QStringLiteral("backchn.acl") << false;
        QTest::newRow("PAC file deleted") << QStringLiteral("gfwlist.js") << false;
    }

    void regeneratePACIfNeeded()
    {
        QFETCH(QString, change);
        QFETCH(bool, regenerated);
        UserDefaults& defaults = UserDefaults::standard();
        // The first check after installation always finds a changed port.
        QCOMPARE(defaults.integerForKey(ProxyKeys::LocalSocks5ListenPortOld), 0);
        // The first call generates the file and remembers the port, which gives the second call
        // below a settled state to compare with.
        RegeneratePACIfNeeded();
        QCOMPARE(defaults.integerForKey(ProxyKeys::LocalSocks5ListenPortOld), 1086);
        QCOMPARE(readProbe().port, QStringLiteral("PORT=1086 AGAIN=1086"));
        // Overwrites the fresh file with a known text; if the text is still there after the second
        // call, nothing was generated.
        QVERIFY(writeAll(gfwlistJSPath(), "marker"));

        if (change == QStringLiteral("port"))
            defaults.setInteger(2345, ProxyKeys::LocalSocks5ListenPort);
        else if (change == QStringLiteral("folder"))
            QVERIFY(QDir(rulesFolderPath()).removeRecursively());
        else if (change == QStringLiteral("both ACLs"))
            QVERIFY(QFile::remove(chnACLPath()) && QFile::remove(backchnACLPath()));
        else if (!change.isEmpty())
            QVERIFY(QFile::remove(rulesFolderPath() + change));
        RegeneratePACIfNeeded();

        // The test for existence is needed for the row that deletes the PAC file: its contents no
        // longer equal the marker, though nothing was generated.
        QCOMPARE(readAll(gfwlistJSPath()) != "marker" && QFile::exists(gfwlistJSPath()), regenerated);
        const qint64 port = defaults.integerForKey(ProxyKeys::LocalSocks5ListenPort);
        // Holds in all rows: after the port change both settings are 2345, otherwise both are
        // 1086.
        QCOMPARE(defaults.integerForKey(ProxyKeys::LocalSocks5ListenPortOld), port);
        if (regenerated) {
            // A single arg call fills both %1 markers, so port 2345 expects PORT=2345 AGAIN=2345.
            QCOMPARE(readProbe().port, QStringLiteral("PORT=%1 AGAIN=%1").arg(port));
            for (const QString& name : ruleFiles)
                QVERIFY2(QFile::exists(rulesFolderPath() + name), qPrintable(name));
        }
    }

    // The port is remembered even though no file was made, so a later call with the same port sees
    // no port change and will not try again for that reason.
    void aFailedRegenerationIsLoggedAndThePortStillKept()
    {
        QVERIFY(QFile::remove(m_bundle.filePath(QStringLiteral("abp.js"))));
        SystemLogRecorder log;
        RegeneratePACIfNeeded();
        QVERIFY(log.contains(QStringLiteral("GeneratePACFile failed!")));
        QCOMPARE(UserDefaults::standard().integerForKey(ProxyKeys::LocalSocks5ListenPortOld), 1086);
    }

private:
    // Lives as long as the test object and removes its folder at the end, so the environment
    // variable stays valid for all tests.
    QTemporaryDir m_bundle;
    // The bundle staged by the build, read before the test points the variable at the copy.
    QString m_staged = qEnvironmentVariable("ORVELPATH_BUNDLE_DIR");
    // Made by init and dropped by cleanup, so it is set only while a test runs.
    std::unique_ptr<TestHome> m_home;
};

// The tests need no GUI. The include below brings in the moc code for the class defined in this
// source file.
QTEST_GUILESS_MAIN(TestPACUtils)
#include "tst_pacutils.moc"
