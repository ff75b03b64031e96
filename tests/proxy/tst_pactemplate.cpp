/*
 * Checks which addresses go through the proxy by running generated and bundled PAC files in node
 * and comparing the answers with tables of expected results. The set-up writes the automatic-mode
 * file into a temporary home with port 4321, asks node about a whole table in one run, and keeps
 * the answers by row name. The data-driven tests then only look their answer up, so they start no
 * process of their own. The last test replaces the user rules and the generated file in that same
 * home, so a test that needs the original file has to run before it.
 */
#include "platform/UserDefaults.h"
#include "proxy/PACUtils.h"
#include "proxy/ProxyDefaults.h"
#include "support/RuleTestFiles.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

// The PAC files run in node, as a PAC engine runs them: the automatic-mode file made from the
// real GFW list, and the white-list file of the bundle.

namespace {

// One question to the PAC file and its expected answer. The name is both the data tag and the key
// of the stored answers, so it must be unique within its table: two equal names would leave one
// hash entry and fail the size check in initTestCase.
struct Row {
    const char* name;
    const char* url;
    const char* host;
    // True expects the full proxy string, false expects exactly DIRECT.
    bool proxied;
};

// Answers of the automatic mode on the real list and the sample user rules.
const Row automaticRows[] = {
    {"listed domain", "https://google.com/", "google.com", true},
    {"subdomain of a listed domain", "https://www.google.com/", "www.google.com", true},
    {"deeper subdomain with a path", "https://mail.google.com/mail/u/0/", "mail.google.com", true},
    {"letter case is ignored", "https://WWW.GOOGLE.COM/", "WWW.GOOGLE.COM", true},
    {"a port after the host", "https://www.google.com:8443/", "www.google.com", true},
    {"user name in the address", "http://user@www.google.com/", "www.google.com", true},
    {"single-label rule names a top-level domain", "https://blog.google/", "blog.google", true},
    {"exception inside a listed domain", "https://dl.google.com/", "dl.google.com", false},
    {"exception with a path", "https://fonts.googleapis.com/css", "fonts.googleapis.com", false},
    {"listed domain beside its exception", "https://gov.tw/", "gov.tw", true},
    {"other subdomain beside an exception", "https://data.gov.tw/", "data.gov.tw", true},
    {"exception for one subdomain", "https://www.gov.tw/", "www.gov.tw", false},
    {"wildcard exception spares the domain itself", "https://tokenplus.app/", "tokenplus.app", true},
    {"wildcard exception covers subdomains", "https://api.tokenplus.app/", "api.tokenplus.app", false},
    {"exception for www", "https://www.typepad.com/", "www.typepad.com", false},
    {"blog beside the www exception", "https://blog.typepad.com/", "blog.typepad.com", true},
    {"look-alike with a prefix", "https://notgoogle.com/", "notgoogle.com", false},
    {"listed domain inside a longer host", "https://google.com.evil.example/", "google.com.evil.example", false},
    {"listed name with a longer top-level domain", "https://youtube.community/", "youtube.community", false},
    {"look-alike of twitter", "https://mytwitter.com/", "mytwitter.com", false},
    {"video site", "https://www.youtube.com/", "www.youtube.com", true},
    {"short domain", "https://t.co/", "t.co", true},
    {"punycode domain", "https://xn--11xs86f.icu/", "xn--11xs86f.icu", true},
    {"wikipedia", "https://en.wikipedia.org/", "en.wikipedia.org", true},
    {"github", "https://github.com/", "github.com", true},
    {"github content", "https://raw.githubusercontent.com/", "raw.githubusercontent.com", true},
    {"country-code second level", "https://www.bbc.co.uk/news", "www.bbc.co.uk", true},
    {"bare second level", "https://co.uk/", "co.uk", false},
    {"listed IP literal over http", "http://85.17.73.31/", "85.17.73.31", true},
    {"listed IP literal over https", "https://85.17.73.31/", "85.17.73.31", false},
    {"listed IP literal, port before the path", "http://85.17.73.31:8080/", "85.17.73.31", false},
    {"unlisted IP literal", "https://8.8.8.8/", "8.8.8.8", false},
    {"loopback address", "http://127.0.0.1:8080/", "127.0.0.1", false},
    {"IPv6 loopback", "http://[::1]/", "::1", false},
    {"private address", "https://192.168.1.1/", "192.168.1.1", false},
    {"plain name localhost", "http://localhost/", "localhost", false},
    {"plain name", "http://intranet/", "intranet", false},
    {"start rule with its path", "http://www.dmm.com/netgame/top", "www.dmm.com", true},
    {"start rule, other path", "http://www.dmm.com/", "www.dmm.com", false},
    {"start rule, other scheme", "https://www.dmm.com/netgame", "www.dmm.com", false},
    {"start rule with a folder", "http://viu.tv/ch/123", "viu.tv", true},
    {"start rule, site root", "http://viu.tv/", "viu.tv", false},
    {"start rule, path letter case", "http://www.skype.com/zh-Hant/", "www.skype.com", true},
    {"start rule, other language", "http://www.skype.com/en/", "www.skype.com", false},
    {"regular expression", "https://foo.blogspot.com/", "foo.blogspot.com", true},
    {"regular expression ignores labels", "https://notablogspot.net/", "notablogspot.net", true},
    {"regular expression needs a prefix", "https://blogspot.example/", "blogspot.example", false},
    {"wildcard in a domain rule", "http://cdn3.i-scmp.com/", "cdn3.i-scmp.com", true},
    {"wildcard domain, bare domain", "https://i-scmp.com/", "i-scmp.com", false},
    {"wildcard domain, other subdomain", "https://img.i-scmp.com/", "img.i-scmp.com", false},
    {"wildcard in a start rule", "http://a.pimg.tw/pic.jpg", "a.pimg.tw", true},
    {"wildcard start rule, other scheme", "https://a.pimg.tw/", "a.pimg.tw", false},
    {"wildcard start rule, bare domain", "http://pimg.tw/", "pimg.tw", false},
    {"wildcard before a digit", "http://forum2.bahamut.com.tw/", "forum2.bahamut.com.tw", true},
    {"wildcard before a digit, no digit", "http://forum.bahamut.com.tw/", "forum.bahamut.com.tw", false},
    {"wildcard start rule for any blog", "http://someone.wordpress.com/", "someone.wordpress.com", true},
    {"any blog over https", "https://someone.wordpress.com/", "someone.wordpress.com", false},
    {"one listed blog", "https://chinaview.wordpress.com/", "chinaview.wordpress.com", true},
    {"wildcard host and a long path", "http://humanities.uchicago.edu/faculty/ywang/history/",
        "humanities.uchicago.edu", true},
    {"wildcard host, other path", "http://humanities.uchicago.edu/", "humanities.uchicago.edu", false},
    {"wildcards in the path", "https://addons.mozilla.org/en-US/firefox/addon/ublock-origin/", "addons.mozilla.org",
        true},
    {"path rule, other path", "https://addons.mozilla.org/en-US/firefox/", "addons.mozilla.org", false},
    {"plain text rule", "http://www.aolnews.com/", "www.aolnews.com", true},
    {"plain text anywhere in the address", "http://search.example/?q=www.aolnews.com", "search.example", true},
    {"rule with a trailing blank matches nothing", "https://neodb.social/", "neodb.social", false},
    {"Chinese search engine", "https://www.baidu.com/", "www.baidu.com", false},
    {"Chinese shop", "https://www.jd.com/", "www.jd.com", false},
    {"Chinese portal", "https://www.qq.com/", "www.qq.com", false},
    {"China top-level domain", "https://example.cn/", "example.cn", false},
    {"other unlisted site", "https://www.microsoft.com/", "www.microsoft.com", false},
};

const Row whiteListRows[] = {
    {"domain in China", "https://jd.com/", "jd.com", false},
    {"subdomain of a domain in China", "https://item.jd.com/", "item.jd.com", false},
    {"China top-level domain", "https://www.gov.cn/", "www.gov.cn", false},
    {"look-alike of a listed domain", "https://notjd.com/", "notjd.com", true},
    {"letter case and a final dot", "https://WWW.BAIDU.COM./", "WWW.BAIDU.COM.", false},
    {"site abroad", "https://www.google.com/", "www.google.com", true},
    {"plain name", "http://printer/", "printer", false},
    {"mDNS name", "http://nas.local/", "nas.local", false},
    {"private address", "http://192.168.1.3/", "192.168.1.3", false},
    {"shared address space", "http://100.64.0.1/", "100.64.0.1", false},
    {"just outside the private range", "http://172.32.0.1/", "172.32.0.1", true},
    {"public address", "https://8.8.8.8/", "8.8.8.8", true},
    {"IPv6 loopback", "http://[::1]/", "::1", false},
    {"IPv6 unique local", "http://[fd12:3456::1]/", "fd12:3456::1", false},
    {"IPv6 public", "http://[2001:db8::1]/", "2001:db8::1", true},
};

// Gives the path of the node program, or an empty string if the search path has none. initTestCase
// checks for the empty string before anything calls runNode.
QString nodeProgram()
{
    // The order is a preference: nodejs is tried only where no program is called node.
    for (const char* name : {"node", "nodejs"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

// The script is read from the source tree, so the test needs that tree when it runs and not only
// when it is built.
QString evaluator()
{
    return sourceDir() + QStringLiteral("/tests/proxy/pac/evaluate-pac.js");
}

// Runs the evaluator; its standard output as JSON.
QJsonDocument runNode(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess node;
    // The script comes first, then the mode word (answer or agree) with its own arguments.
    node.start(nodeProgram(), QStringList{evaluator()} + arguments);
    // Failures here and below come back as an empty document. Its array and object are empty too,
    // so callers notice them by checking sizes or counts.
    if (!node.waitForStarted())
        return {};
    node.write(input);
    // Ends the script's standard input once the written data is out. A script that reads to the
    // end of its input would otherwise wait until the time limit.
    node.closeWriteChannel();
    // The limit is 60 seconds for the whole run, not for one address. The exit status is tested
    // before the exit code because the code means nothing after a crash.
    if (!node.waitForFinished(60000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
        qWarning().noquote() << "node failed:" << node.readAllStandardError();
        return {};
    }
    // Output that is not valid JSON also ends as an empty document.
    return QJsonDocument::fromJson(node.readAllStandardOutput());
}

// Asks about a whole table in one node run, with N taken from the array itself. Replies are
// matched to rows by position, so the script must answer in the order of the cases.
template <std::size_t N> QHash<QString, QString> answers(const QString& pac, const Row (&rows)[N])
{
    QJsonArray cases;
    for (const Row& row : rows)
        cases.append(QJsonArray{QString::fromUtf8(row.url), QString::fromUtf8(row.host)});
    const QJsonArray results = runNode({QStringLiteral("answer"), pac}, QJsonDocument(cases).toJson()).array();
    QHash<QString, QString> byName;
    // Stops at the shorter of the two lengths. With 15 rows and 14 replies the hash holds 14
    // entries, which the size check of the caller reports.
    for (std::size_t i = 0; i < N && qsizetype(i) < results.size(); ++i)
        byName.insert(QString::fromUtf8(rows[i].name), results.at(qsizetype(i)).toString());
    return byName;
}

// Makes one data row for each table row. The tag is the same text that answers() uses as its key,
// which is how a test finds its result.
template <std::size_t N> void addRows(const Row (&rows)[N])
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("proxied");
    for (const Row& row : rows)
        QTest::newRow(row.name) << QString::fromUtf8(row.url) << row.proxied;
}

// The port must match the one initTestCase stores before it generates the file. A PAC answer is
// tried from left to right, so DIRECT is the last resort.
const QString proxyAnswer = QStringLiteral("SOCKS5 127.0.0.1:4321; SOCKS 127.0.0.1:4321; DIRECT");

} // namespace

// Qt Test runs the slots in the order of their declaration. That order matters here, because
// userRulesComeBeforeTheList overwrites files that the agreement test reads.
class TestPACTemplate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Does the slow work once. A failure here makes Qt Test skip the test functions, so they never
    // run against missing answers.
    void initTestCase()
    {
        QVERIFY2(!nodeProgram().isEmpty(), "node is needed (the Debian package nodejs)");
        // The home comes first because the rules folder lies inside it.
        m_home = std::make_unique<TestHome>();
        registerProxyDefaults();
        // Has to be stored before the generation, which writes the port into the file. A value
        // other than the default 1086 shows that the setting is really used.
        UserDefaults::standard().setInteger(4321, ProxyKeys::LocalSocks5ListenPort);
        QVERIFY(GeneratePACFile());
        m_automatic = answers(gfwlistJSPath(), automaticRows);
        // Catches a failed node run, a short reply and a repeated row name alike.
        QCOMPARE(m_automatic.size(), qsizetype(std::size(automaticRows)));
        m_whiteList = answers(whitelistPACPath(), whiteListRows);
        QCOMPARE(m_whiteList.size(), qsizetype(std::size(whiteListRows)));
    }

    // Lets go of the temporary home after the last test instead of waiting for the test object to
    // be destroyed.
    void cleanupTestCase() { m_home.reset(); }

    void automaticMode_data() { addRows(automaticRows); }

    void automaticMode()
    {
        // A tag without a stored answer would give an empty string, which equals neither expected
        // text and so fails.
        QFETCH(bool, proxied);
        QCOMPARE(m_automatic.value(QString::fromUtf8(QTest::currentDataTag())),
            proxied ? proxyAnswer : QStringLiteral("DIRECT"));
    }

    void whiteListMode_data() { addRows(whiteListRows); }

    void whiteListMode()
    {
        QFETCH(bool, proxied);
        // The white-list file is served as it stands, with the default port.
        QCOMPARE(m_whiteList.value(QString::fromUtf8(QTest::currentDataTag())),
            proxied ? QStringLiteral("SOCKS5 127.0.0.1:1086; SOCKS 127.0.0.1:1086; DIRECT") : QStringLiteral("DIRECT"));
    }

    // Lets the script compare the generated template with a plain linear matcher over 10000 hosts
    // and report the hosts where they differ.
    void theTemplateAgreesWithTheLinearMatcher()
    {
        const QJsonObject result
            = runNode({QStringLiteral("agree"), gfwlistJSPath(), whitelistPACPath(), QStringLiteral("10000")}).object();
        // Comes before the check for disagreements because a failed run has none either. Its empty
        // object gives 0 hosts and stops the test here.
        QCOMPARE(result.value(QStringLiteral("hosts")).toInt(), 10000);
        const int proxied = result.value(QStringLiteral("proxied")).toInt();
        // Agreement says little if nearly all hosts get the same answer, so both outcomes must be
        // well represented: 1001 to 8999 proxied hosts pass.
        QVERIFY2(proxied > 1000 && proxied < 9000, qPrintable(QString::number(proxied)));
        const QJsonArray disagreements = result.value(QStringLiteral("disagreements")).toArray();
        QVERIFY2(disagreements.isEmpty(), QJsonDocument(disagreements).toJson().constData());
    }

    // Writes its own user rules and generates the file again in the shared home. The answers
    // stored earlier are not touched.
    void userRulesComeBeforeTheList()
    {
        // One rule of each kind: an exception, a domain, a leading dot, an address start and a
        // regular expression that does not compile. The last one must not disable the others.
        QVERIFY(writeAll(userRuleFilePath(),
            "@@||www.youtube.com\n"
            "||example.org\n"
            ".sub.example\n"
            "|http://plain.example/only-this\n"
            "/([unclosed/\n"));
        QVERIFY(GeneratePACFile());
        const Row rows[] = {
            {"user exception beats the list", "https://www.youtube.com/", "www.youtube.com", false},
            {"rest of the listed domain", "https://m.youtube.com/", "m.youtube.com", true},
            {"user domain", "https://example.org/", "example.org", true},
            {"user domain's subdomain", "https://www.example.org/", "www.example.org", true},
            {"dot rule spares the domain", "https://sub.example/", "sub.example", false},
            {"dot rule covers subdomains", "https://a.sub.example/", "a.sub.example", true},
            {"user start rule", "http://plain.example/only-this/x", "plain.example", true},
            {"user start rule, other path", "http://plain.example/", "plain.example", false},
            {"a broken expression leaves the rest working", "https://www.google.com/", "www.google.com", true},
        };
        // Needs a new node run, because m_automatic was filled from the file before this change.
        const QHash<QString, QString> got = answers(gfwlistJSPath(), rows);
        for (const Row& row : rows) {
            // The loop has no data tags, so the row name serves as the failure message.
            QVERIFY2(got.value(QString::fromUtf8(row.name)) == (row.proxied ? proxyAnswer : QStringLiteral("DIRECT")),
                row.name);
        }
    }

private:
    std::unique_ptr<TestHome> m_home;
    // Both hashes map a row name to the PAC answer and are filled once, in initTestCase.
    QHash<QString, QString> m_automatic;
    QHash<QString, QString> m_whiteList;
};

// Runs without a GUI application. The moc output is included below because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestPACTemplate)
#include "tst_pactemplate.moc"
