#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "proxy/PACUtils.h"
#include "proxy/ProxyConfHelper.h"
#include "proxy/ProxyDefaults.h"
#include "support/LoopbackPort.h"
#include "support/RuleTestFiles.h"
#include "support/TestEnvironment.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QtTest>

#include <httplib.h>

namespace {

const QByteArray kGenerated = QByteArrayLiteral("function FindProxyForURL(url, host) { return \"DIRECT\"; }\n");
const QByteArray kWhiteList = QByteArrayLiteral("function FindProxyForURL(url, host) { return \"SOCKS5 x\"; }\n");

struct Answer {
    int status = -1; // -1: no connection
    QByteArray body;
    QByteArray contentType;
};

Answer request(
    const QString& method, quint16 port, const QString& path, const QString& host = QStringLiteral("127.0.0.1"))
{
    httplib::Client client(host.toStdString(), port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const std::string target = path.toStdString();
    httplib::Result result = method == QStringLiteral("GET") ? client.Get(target)
        : method == QStringLiteral("HEAD")                   ? client.Head(target)
        : method == QStringLiteral("POST")                   ? client.Post(target, "x=1", "text/plain")
        : method == QStringLiteral("PUT")                    ? client.Put(target, "x=1", "text/plain")
        : method == QStringLiteral("DELETE")                 ? client.Delete(target)
                                                             : client.Options(target);
    if (!result)
        return {};
    return {result->status, QByteArray::fromStdString(result->body),
        QByteArray::fromStdString(result->get_header_value("Content-Type"))};
}

} // namespace

class TestPACServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TestHome>();
        registerProxyDefaults();
        m_port = freeLoopbackPort();
        QVERIFY(m_port != 0);
        UserDefaults::standard().setInteger(m_port, ProxyKeys::PacServerListenPort);
        QVERIFY(QDir().mkpath(rulesFolderPath()));
        QVERIFY(writeAll(rulesFolderPath() + QStringLiteral("gfwlist.js"), kGenerated));
        QVERIFY(writeAll(rulesFolderPath() + QStringLiteral("whitelist.pac"), kWhiteList));
    }

    void cleanup()
    {
        ProxyConfHelper::stopPACServer();
        m_home.reset();
    }

    void servesTheChosenFileAtItsPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("generated") << QStringLiteral("hi") << QStringLiteral("/proxy.pac") << kGenerated;
        QTest::newRow("white list") << QStringLiteral("whitelist.pac") << QStringLiteral("/whitelist.pac")
                                    << kWhiteList;
    }

    void servesTheChosenFileAtItsPath()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const QString url = ProxyConfHelper::startPACServer(name);
        QCOMPARE(url, QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
        const Answer answer = request(QStringLiteral("GET"), m_port, path);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, body);
        QCOMPARE(answer.contentType, QByteArrayLiteral("application/x-ns-proxy-autoconfig"));
    }

    void answersNothingElse_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("root") << QStringLiteral("GET") << QStringLiteral("/");
        QTest::newRow("file's own name") << QStringLiteral("GET") << QStringLiteral("/gfwlist.js");
        QTest::newRow("other file of the folder") << QStringLiteral("GET") << QStringLiteral("/whitelist.pac");
        QTest::newRow("dot as any character") << QStringLiteral("GET") << QStringLiteral("/proxyXpac");
        QTest::newRow("trailing slash") << QStringLiteral("GET") << QStringLiteral("/proxy.pac/");
        QTest::newRow("letter case") << QStringLiteral("GET") << QStringLiteral("/PROXY.PAC");
        QTest::newRow("longer path") << QStringLiteral("GET") << QStringLiteral("/proxy.pacx");
        QTest::newRow("HEAD") << QStringLiteral("HEAD") << QStringLiteral("/proxy.pac");
        QTest::newRow("POST") << QStringLiteral("POST") << QStringLiteral("/proxy.pac");
        QTest::newRow("PUT") << QStringLiteral("PUT") << QStringLiteral("/proxy.pac");
        QTest::newRow("DELETE") << QStringLiteral("DELETE") << QStringLiteral("/proxy.pac");
        QTest::newRow("OPTIONS") << QStringLiteral("OPTIONS") << QStringLiteral("/proxy.pac");
    }

    void answersNothingElse()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        ProxyConfHelper::startPACServer(QStringLiteral("hi"));
        const Answer answer = request(method, m_port, path);
        QCOMPARE(answer.status, 404);
        QVERIFY(!answer.body.contains("FindProxyForURL"));
        // The same server still answers its one path afterwards.
        QCOMPARE(request(QStringLiteral("GET"), m_port, QStringLiteral("/proxy.pac")).status, 200);
    }

    void listensOnTheLoopbackAddressOnly()
    {
        ProxyConfHelper::startPACServer(QStringLiteral("hi"));
        // 127.0.0.2 reaches this machine too, but a server bound to 127.0.0.1 never hears it.
        QCOMPARE(
            request(QStringLiteral("GET"), m_port, QStringLiteral("/proxy.pac"), QStringLiteral("127.0.0.2")).status,
            -1);
    }

    void aChangedFileIsSeenOnlyAfterTheNextStart()
    {
        ProxyConfHelper::startPACServer(QStringLiteral("hi"));
        const QByteArray changed = QByteArrayLiteral("function FindProxyForURL() { return \"PROXY changed\"; }");
        QVERIFY(writeAll(rulesFolderPath() + QStringLiteral("gfwlist.js"), changed));
        QCOMPARE(request(QStringLiteral("GET"), m_port, QStringLiteral("/proxy.pac")).body, kGenerated);
        QVERIFY(QFile::remove(rulesFolderPath() + QStringLiteral("gfwlist.js")));
        QCOMPARE(request(QStringLiteral("GET"), m_port, QStringLiteral("/proxy.pac")).body, kGenerated);

        QVERIFY(writeAll(rulesFolderPath() + QStringLiteral("gfwlist.js"), changed));
        ProxyConfHelper::startPACServer(QStringLiteral("hi"));
        QCOMPARE(request(QStringLiteral("GET"), m_port, QStringLiteral("/proxy.pac")).body, changed);
    }

    void aHighPortStandsInTheAddressAndIsListenedOn()
    {
        const quint16 high = freeLoopbackPort(32767);
        if (high == 0)
            QSKIP("no free port above 32767");
        UserDefaults::standard().setInteger(high, ProxyKeys::PacServerListenPort);
        // The address is the setting's text; the server listens on 127.0.0.1 whatever it says.
        UserDefaults::standard().setString(QStringLiteral("pac.host.example"), ProxyKeys::PacServerListenAddress);
        const QString url = ProxyConfHelper::startPACServer(QStringLiteral("hi"));
        QCOMPARE(url, QStringLiteral("http://pac.host.example:%1/proxy.pac").arg(high));
        QCOMPARE(request(QStringLiteral("GET"), high, QStringLiteral("/proxy.pac")).body, kGenerated);
    }

    void eachStartReplacesTheServerOnTheSamePort()
    {
        ProxyConfHelper::startPACServer(QStringLiteral("hi"));
        // A client that keeps its connection open must not keep the old server alive.
        httplib::Client lingering("127.0.0.1", m_port);
        lingering.set_keep_alive(true);
        QCOMPARE(lingering.Get("/proxy.pac")->status, 200);

        ProxyConfHelper::startPACServer(QStringLiteral("whitelist.pac"));
        QCOMPARE(request(QStringLiteral("GET"), m_port, QStringLiteral("/whitelist.pac")).body, kWhiteList);
        QCOMPARE(request(QStringLiteral("GET"), m_port, QStringLiteral("/proxy.pac")).status, 404);

        ProxyConfHelper::startPACServer(QStringLiteral("hi"));
        QCOMPARE(request(QStringLiteral("GET"), m_port, QStringLiteral("/proxy.pac")).body, kGenerated);
    }

    void stoppingFreesThePort()
    {
        ProxyConfHelper::startPACServer(QStringLiteral("hi"));
        httplib::Client idle("127.0.0.1", m_port);
        idle.set_keep_alive(true);
        QCOMPARE(idle.Get("/proxy.pac")->status, 200);

        ProxyConfHelper::stopPACServer();
        QCOMPARE(request(QStringLiteral("GET"), m_port, QStringLiteral("/proxy.pac")).status, -1);
        QVERIFY(loopbackPortIsFree(m_port));
        ProxyConfHelper::stopPACServer(); // a second stop has nothing to do
    }

    void aPortInUseIsLoggedAndLeavesNoServer()
    {
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, m_port));
        SystemLogRecorder log;
        const QString url = ProxyConfHelper::startPACServer(QStringLiteral("hi"));
        QCOMPARE(url, QStringLiteral("http://127.0.0.1:%1/proxy.pac").arg(m_port));
        QVERIFY2(
            log.lines().filter(QStringLiteral("PAC server: cannot listen on 127.0.0.1:%1").arg(m_port)).size() == 1,
            qPrintable(log.lines().join(u'\n')));
        ProxyConfHelper::stopPACServer();

        occupant.close();
        ProxyConfHelper::startPACServer(QStringLiteral("hi"));
        QCOMPARE(request(QStringLiteral("GET"), m_port, QStringLiteral("/proxy.pac")).status, 200);
    }

    void anUnreadableFileAnswers404()
    {
        QVERIFY(QFile::remove(rulesFolderPath() + QStringLiteral("gfwlist.js")));
        SystemLogRecorder log;
        const QString url = ProxyConfHelper::startPACServer(QStringLiteral("hi"));
        QCOMPARE(url, QStringLiteral("http://127.0.0.1:%1/proxy.pac").arg(m_port));
        QCOMPARE(log.lines().filter(QStringLiteral("PAC server: cannot read ")).size(), 1);
        QCOMPARE(request(QStringLiteral("GET"), m_port, QStringLiteral("/proxy.pac")).status, 404);
    }

private:
    std::unique_ptr<TestHome> m_home;
    quint16 m_port = 0;
};

QTEST_GUILESS_MAIN(TestPACServer)
#include "tst_pacserver.moc"
