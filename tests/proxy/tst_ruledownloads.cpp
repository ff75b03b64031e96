/*
 * Runs the rule-file downloads against a server on loopback and checks the files they leave in the
 * rules folder and the lines they log. Before each test the four list addresses in the user
 * defaults are pointed at a new RuleHost; the test sets the answers, starts a download and lets
 * the event loop run until the reply is in. The logger is made once per process, so its folder is
 * fixed before the first use and each test reads only what the log gained since its start.
 */
#include "platform/UserDefaults.h"
#include "proxy/AppLogger.h"
#include "proxy/PACUtils.h"
#include "proxy/ProxyDefaults.h"
#include "support/RecordingServer.h"
#include "support/RuleTestFiles.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>

#include <unistd.h>

namespace {

// A rule-list host on loopback: answers GET /rules/<name> with what the test set for the name.
class RuleHost {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "text/plain";
    };

    int port() const { return m_server.port(); }
    QString address(const QString& name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/rules/%2").arg(port()).arg(name);
    }

    void answer(const std::string& name, const Answer& answer)
    {
        m_server.setReply(path(name),
            RecordingServer::Reply(answer.status, QByteArray::fromStdString(answer.body),
                QByteArray::fromStdString(answer.contentType)));
    }

    int hits(const std::string& name) const
    {
        const QList<RecordingServer::Request> requests = m_server.requests();
        return int(std::count_if(requests.cbegin(), requests.cend(),
            [&name](const RecordingServer::Request& request) { return request.path == path(name); }));
    }

private:
    static QByteArray path(const std::string& name) { return "/rules/" + QByteArray::fromStdString(name); }

    RecordingServer m_server;
};

std::string fixtureText(const QString& name)
{
    return readAll(ruleFixture(name)).toStdString();
}

// Short name to the defaults key that holds the address and the file name on the host. The two ACL
// lists have a name each, while startDownloads() takes both together as acl, which is no key here.
const std::map<QString, std::pair<QString, std::string>> sources{
    {QStringLiteral("gfw"), {ProxyKeys::GFWListURL, "gfwlist.txt"}},
    {QStringLiteral("white"), {ProxyKeys::WhiteListURL, "whitelist.pac"}},
    {QStringLiteral("chn"), {ProxyKeys::ACLWhiteListURL, "chn.acl"}},
    {QStringLiteral("gfwacl"), {ProxyKeys::ACLAutoListURL, "gfwlist.acl"}},
};

void startDownloads(const QString& which)
{
    if (which == QStringLiteral("gfw"))
        UpdatePACFromGFWList();
    else if (which == QStringLiteral("white"))
        UpdatePACFromWhiteList();
    else
        DownloadACLFiles();
}

} // namespace

class TestRuleDownloads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A copy of the bundle that names no log collector, so logging stays on this machine,
        // and a log folder for the whole run: the process-wide logger is made once.
        QVERIFY(m_support.isValid());
        // Read before the variable is overwritten below with the copy's path.
        const QString built = qEnvironmentVariable("ORVELPATH_BUNDLE_DIR");
        const QString bundle = m_support.filePath(QStringLiteral("bundle"));
        QVERIFY(QDir().mkpath(bundle));
        for (const QString& name : ruleBundleFiles)
            QVERIFY2(QFile::copy(built + u'/' + name, bundle + u'/' + name), qPrintable(name));
        QVariantMap settings
            = QJsonDocument::fromJson(readAll(built + QStringLiteral("/build-settings.json"))).toVariant().toMap();
        settings.remove(QStringLiteral("LogCollectorEntriesURL"));
        QVERIFY(
            writeAll(bundle + QStringLiteral("/build-settings.json"), QJsonDocument::fromVariant(settings).toJson()));
        qputenv("ORVELPATH_BUNDLE_DIR", bundle.toUtf8());
        qputenv("XDG_STATE_HOME", m_support.filePath(QStringLiteral("state")).toUtf8());
        // First use of the logger, which takes its folder and settings from the environment; both
        // qputenv() calls must come before it. The check that follows proves that the new state
        // folder was taken up.
        m_logFile = appLogger().logFilePath();
        QVERIFY(m_logFile.startsWith(m_support.path()));
    }

    void init()
    {
        // A byte offset, taken before anything else here, so what the set-up logs counts towards
        // the test too.
        m_logStart = readAll(m_logFile).size();
        m_home = std::make_unique<TestHome>();
        registerProxyDefaults();
        m_host = std::make_unique<RuleHost>();
        for (const auto& [name, source] : sources)
            UserDefaults::standard().setString(m_host->address(QString::fromStdString(source.second)), source.first);
    }

    void cleanup()
    {
        // Also covers a test that stopped at a failed check with a download still running: the
        // reply must not come when the host is gone or write into a home that is.
        QTRY_COMPARE_WITH_TIMEOUT(RuleDownloadsInFlight(), 0, 10000);
        m_host.reset();
        m_home.reset();
    }

    void aGFWListDownloadReplacesTheListAndRebuildsThePAC()
    {
        const std::string list = fixtureText(QStringLiteral("gfwlist-lines.txt"));
        m_host->answer("gfwlist.txt", {200, list});
        UpdatePACFromGFWList();
        QTRY_COMPARE_WITH_TIMEOUT(RuleDownloadsInFlight(), 0, 10000);
        QCOMPARE(m_host->hits("gfwlist.txt"), 1);
        QCOMPARE(readAll(gfwlistTextPath()).toStdString(), list);
        const QByteArray pac = readAll(gfwlistJSPath());
        QVERIFY(pac.contains("\"||blocked.example\""));
        QVERIFY(!pac.contains("\"||google.com\""));
        QVERIFY(!loggedLine(QStringLiteral("INFO"), QStringLiteral("UpdatePACFromGFWList()"),
            QStringLiteral("Successfully update GFWList from ") + m_host->address(QStringLiteral("gfwlist.txt")))
                     .isEmpty());
    }

    void aWhiteListDownloadIsKeptAsItCame()
    {
        const std::string pac = "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n";
        m_host->answer("whitelist.pac", {200, pac, "application/x-ns-proxy-autoconfig"});
        UpdatePACFromWhiteList();
        QTRY_COMPARE_WITH_TIMEOUT(RuleDownloadsInFlight(), 0, 10000);
        QCOMPARE(readAll(whitelistPACPath()).toStdString(), pac);
        // Only the white list was fetched, yet the GFW list's PAC has to exist as well: a finished
        // download also has the PAC generated. The ACL test below expects the same.
        QVERIFY(QFile::exists(gfwlistJSPath()));
        QVERIFY(!loggedLine(QStringLiteral("INFO"), QStringLiteral("UpdatePACFromWhiteList()"),
            QStringLiteral("Successfully update WhiteList from ") + m_host->address(QStringLiteral("whitelist.pac")))
                     .isEmpty());
    }

    void downloadedACLFilesGetTheUserRules()
    {
        QVERIFY(QDir().mkpath(rulesFolderPath()));
        QVERIFY(writeAll(userRuleFilePath(), "@@||mine.example\n||theirs.example\n"));
        m_host->answer("chn.acl", {200, "[proxy_all]\n\n[bypass_list]\n1.0.1.0/24\n"});
        m_host->answer("gfwlist.acl", {200, "[bypass_all]\n\n[proxy_list]\n(^|\\.)example\\.org$\n"});
        DownloadACLFiles();
        QTRY_COMPARE_WITH_TIMEOUT(RuleDownloadsInFlight(), 0, 10000);
        // The exception rule @@||mine.example goes to the end of the chn file's bypass list as
        // ||mine\.example$, and ||theirs.example to the end of the other file's proxy list as
        // theirs\.example$. Dots are escaped and a $ closes the line because these lines are
        // patterns.
        QCOMPARE(readAll(chnACLPath()), QByteArray("[proxy_all]\n\n[bypass_list]\n1.0.1.0/24\n||mine\\.example$\n"));
        QCOMPARE(readAll(gfwlistACLPath()),
            QByteArray("[bypass_all]\n\n[proxy_list]\n(^|\\.)example\\.org$\ntheirs\\.example$\n"));
        QVERIFY(QFile::exists(gfwlistJSPath()));
    }

    void aFailedDownloadLeavesTheFilesAsTheyWere_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hostDown");

        const QByteArray page = "<html><body>Sign in to the network</body></html>";
        QTest::newRow("GFW list, not found") << QStringLiteral("gfw") << 404 << QByteArray("Not Found") << false;
        QTest::newRow("GFW list, server error") << QStringLiteral("gfw") << 500 << page << false;
        QTest::newRow("GFW list, empty body") << QStringLiteral("gfw") << 200 << QByteArray() << false;
        // A 200 is not enough. A sign-in page from a network in between arrives with that status,
        // so the body itself has to be recognised as a list.
        QTest::newRow("GFW list, a page that is no list") << QStringLiteral("gfw") << 200 << page << false;
        QTest::newRow("GFW list, host down") << QStringLiteral("gfw") << 0 << QByteArray() << true;
        QTest::newRow("white list, not found") << QStringLiteral("white") << 404 << page << false;
        QTest::newRow("white list, empty body") << QStringLiteral("white") << 204 << QByteArray() << false;
        QTest::newRow("white list, host down") << QStringLiteral("white") << 0 << QByteArray() << true;
        QTest::newRow("ACL files, server error") << QStringLiteral("acl") << 503 << page << false;
        QTest::newRow("ACL files, empty body") << QStringLiteral("acl") << 200 << QByteArray() << false;
        QTest::newRow("ACL files, host down") << QStringLiteral("acl") << 0 << QByteArray() << true;
    }

    void aFailedDownloadLeavesTheFilesAsTheyWere()
    {
        QFETCH(QString, which);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, hostDown);

        // Puts files in the rules folder first; with an empty folder there would be nothing for a
        // failed download to spoil.
        QVERIFY(GeneratePACFile());
        QMap<QString, QByteArray> before;
        // QDir sorts by name, so this list can be compared with a later one, which also shows a
        // file added or removed. The names are appended straight to rulesFolderPath(), which
        // therefore ends in a slash.
        const QStringList files = QDir(rulesFolderPath()).entryList(QDir::Files);
        for (const QString& name : files)
            before.insert(name, readAll(rulesFolderPath() + name));

        for (const char* name : {"gfwlist.txt", "whitelist.pac", "chn.acl", "gfwlist.acl"})
            m_host->answer(name, {status, body.toStdString()});
        if (hostDown) {
            // The port has to be read before the host is destroyed. After that nothing listens on
            // it, so a connection is refused.
            const int closedPort = m_host->port();
            m_host.reset();
            for (const auto& [name, source] : sources)
                UserDefaults::standard().setString(QStringLiteral("http://127.0.0.1:%1/rules/%2")
                                                       .arg(closedPort)
                                                       .arg(QString::fromStdString(source.second)),
                    source.first);
        }
        startDownloads(which);
        QTRY_COMPARE_WITH_TIMEOUT(RuleDownloadsInFlight(), 0, 10000);

        // m_host is null in the rows with the host down, so there is nothing to ask. Otherwise the
        // ACL rows make two requests, one per file, and the others one: a failure brings no second
        // try.
        if (!hostDown) {
            const int hits = m_host->hits("gfwlist.txt") + m_host->hits("whitelist.pac") + m_host->hits("chn.acl")
                + m_host->hits("gfwlist.acl");
            QCOMPARE(hits, which == QStringLiteral("acl") ? 2 : 1);
        }
        QCOMPARE(QDir(rulesFolderPath()).entryList(QDir::Files), files);
        for (const QString& name : files)
            QVERIFY2(readAll(rulesFolderPath() + name) == before.value(name), qPrintable(name));

        // The two PAC downloads say that they failed, and nothing succeeded; the ACL downloads are quiet.
        const QString line = which == QStringLiteral("gfw")
            ? loggedLine(QStringLiteral("ERROR"), QStringLiteral("UpdatePACFromGFWList()"),
                QStringLiteral("Failed to update GFWList from ") + sourceAddress(QStringLiteral("gfw")))
            : loggedLine(QStringLiteral("ERROR"), QStringLiteral("UpdatePACFromWhiteList()"),
                QStringLiteral("Failed to update WhiteList from ") + sourceAddress(QStringLiteral("white")));
        // A 2xx answer with no body is passed over in silence: 200 or 204 with nothing logs no
        // error, while 404 with Not Found does, and so does 200 with the sign-in page. For the ACL
        // rows the search above is for the white list's line, which must be missing too.
        const bool emptyAnswer = !hostDown && body.isEmpty() && status >= 200 && status < 300;
        QCOMPARE(line.isEmpty(), which == QStringLiteral("acl") || emptyAnswer);
        for (const QString& logged : loggedLines())
            QVERIFY2(!logged.contains(QStringLiteral("Successfully")), qPrintable(logged));
    }

    void theReplyIsDecodedAsTheHostDeclaresIt_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("hasText");
        QTest::addColumn<QString>("text");
        // The é is two bytes in UTF-8, c3 a9, and the single byte e9 in Latin-1, so a wrong choice
        // of decoder shows in the text.
        QTest::newRow("UTF-8 by default")
            << QByteArray("caf\xc3\xa9") << QByteArray("text/plain") << true << QStringLiteral("café");
        QTest::newRow("declared Latin-1")
            << QByteArray("caf\xe9") << QByteArray("text/plain; charset=ISO-8859-1") << true << QStringLiteral("café");
        QTest::newRow("declared, quoted")
            << QByteArray("caf\xe9") << QByteArray("text/plain; charset=\"latin1\"") << true << QStringLiteral("café");
        QTest::newRow("unknown charset reads as UTF-8")
            << QByteArray("caf\xc3\xa9") << QByteArray("text/plain; charset=x-unknown") << true
            << QStringLiteral("café");
        // In UTF-8 e9 opens a three-byte sequence that never ends here, so decoding fails and no
        // text is given, rather than one with a replacement character.
        QTest::newRow("not UTF-8 gives no text")
            << QByteArray("caf\xe9") << QByteArray("text/plain") << false << QString();
        QTest::newRow("empty body gives no text") << QByteArray() << QByteArray("text/plain") << false << QString();
    }

    void theReplyIsDecodedAsTheHostDeclaresIt()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        m_host->answer("gfwlist.txt", {200, body.toStdString(), contentType.toStdString()});
        bool done = false;
        RuleDownloadReply reply;
        QString address;
        // The callback writes to the locals through references, so they have to live until done is
        // set. No event loop runs between this call and the folder check, so the folder must have
        // been made before DownloadRuleFile() returned.
        DownloadRuleFile(ProxyKeys::GFWListURL, [&](const RuleDownloadReply& r, const QString& a) {
            reply = r;
            address = a;
            done = true;
        });
        // The rules folder is there before the answer is.
        QVERIFY(QFileInfo(rulesFolderPath()).isDir());
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        // Success does not depend on the text: in the rows without one the download still counts
        // as succeeded, and the caller finds out from the empty optional.
        QVERIFY(reply.succeeded);
        QCOMPARE(address, m_host->address(QStringLiteral("gfwlist.txt")));
        QFETCH(bool, hasText);
        QCOMPARE(reply.text.has_value(), hasText);
        if (hasText)
            QTEST(*reply.text, "text");
    }

    void anErrorStatusIsAFailureEvenWithABody()
    {
        m_host->answer("gfwlist.txt", {403, "Forbidden"});
        bool done = false;
        // Starts as a success with a text, so the checks fail unless the callback replaced both.
        RuleDownloadReply reply{true, QStringLiteral("unset")};
        DownloadRuleFile(ProxyKeys::GFWListURL, [&](const RuleDownloadReply& r, const QString&) {
            reply = r;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QVERIFY(!reply.succeeded);
        QVERIFY(!reply.text);
    }

private:
    // The lines the logger's file took since the test began.
    QStringList loggedLines() const
    {
        // The logger may still hold lines back, so they are flushed before the file is read. The
        // cut is made on bytes, before decoding, because m_logStart counts bytes.
        appLogger().flush();
        return QString::fromUtf8(readAll(m_logFile).mid(m_logStart)).split(u'\n', Qt::SkipEmptyParts);
    }

    // The logged line that ends in the message, from the function of the level; empty when none.
    QString loggedLine(const QString& level, const QString& function, const QString& message) const
    {
        // Takes the first line that fits. The message has to close the line, and as it ends in the
        // address, a line about another address does not match.
        for (const QString& line : loggedLines()) {
            if (line.contains(QStringLiteral("[") + level + u']') && line.contains(QStringLiteral("PACUtils.cpp"))
                && line.contains(function) && line.endsWith(message))
                return line;
        }
        return {};
    }

    // Takes a key of sources; another name, acl included, makes at() throw std::out_of_range.
    static QString sourceAddress(const QString& which)
    {
        return UserDefaults::standard().stringForKey(sources.at(which).first).value_or(QString());
    }

    QTemporaryDir m_support;
    QString m_logFile;
    qsizetype m_logStart = 0;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<RuleHost> m_host;
};

QTEST_GUILESS_MAIN(TestRuleDownloads)
#include "tst_ruledownloads.moc"
