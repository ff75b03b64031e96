#include "proxy/LaunchAgentUtils.h"
#include "proxy/ProxyDefaults.h"
#include "proxy/ServerProfileManager.h"
#include "platform/Crypto.h"
#include "platform/UserDefaults.h"
#include "support/AgentRuntime.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <httplib.h>

#include <signal.h>

#include <mutex>
#include <thread>

// The two agents for real: Debian's ss-server on a loopback port, our ss-local and privoxy in
// front of it under agentctl's supervisor, and a local HTTP server behind it all. ss-server sends
// its connections out from 127.0.0.3, so the HTTP server can tell that a request came the whole
// way through.

namespace {

using namespace LaunchAgents;

const QString kServerOutbound = QStringLiteral("127.0.0.3");

// An HTTP server on a loopback port that echoes what it is sent and notes who sent it.
class EchoServer
{
public:
    EchoServer()
    {
        m_server.Post("/echo", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_mutex);
                m_peers.push_back(request.remote_addr);
            }
            response.set_content("echo:" + request.body, "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~EchoServer()
    {
        m_server.stop();
        m_thread.join();
    }
    int port() const { return m_port; }
    std::string lastPeer()
    {
        std::lock_guard lock(m_mutex);
        return m_peers.empty() ? std::string() : m_peers.back();
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_peers;
    int m_port = 0;
};

} // namespace

class TestLocalProxyAgents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_ssServer = QStandardPaths::findExecutable(QStringLiteral("ss-server"));
        QVERIFY2(!m_ssServer.isEmpty(), "ss-server (Debian's shadowsocks-libev) is not installed");
    }

    void init()
    {
        m_home = std::make_unique<TestHome>();
        m_runtime = std::make_unique<AgentRuntime>();
        registerProxyDefaults();
        UserDefaults& defaults = UserDefaults::standard();
        m_socksPort = freeLoopbackPort();
        m_httpPort = freeLoopbackPort();
        QVERIFY(m_socksPort && m_httpPort && m_socksPort != m_httpPort);
        defaults.setInteger(m_socksPort, ProxyKeys::LocalSocks5ListenPort);
        defaults.setInteger(m_httpPort, ProxyKeys::LocalHTTPListenPort);
        defaults.setString(RunningModeValue::Global, ProxyKeys::ShadowsocksRunningMode);
        defaults.setBool(true, ProxyKeys::ShadowsocksOn);

        const std::optional<QByteArray> secret = Crypto::randomBytes(16);
        QVERIFY(secret);
        const QString password = QString::fromLatin1(secret->toHex());
        const quint16 serverPort = freeLoopbackPort();
        QVERIFY(serverPort);
        m_server = std::make_unique<QProcess>();
        m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server->start(m_ssServer, {QStringLiteral("-s"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                     QString::number(serverPort), QStringLiteral("-k"), password,
                                     QStringLiteral("-m"), QStringLiteral("chacha20-ietf-poly1305"),
                                     QStringLiteral("-b"), kServerOutbound});
        QVERIFY(m_server->waitForStarted(5000));
        m_echo = std::make_unique<EchoServer>();
        QVERIFY(m_echo->port() > 0);

        auto profile = std::make_shared<ServerProfile>();
        profile->serverHost = QStringLiteral("127.0.0.1");
        profile->serverPort = serverPort;
        profile->method = QStringLiteral("chacha20-ietf-poly1305");
        profile->password = password;
        profile->ssrProtocol = QStringLiteral("origin");
        profile->ssrObfs = QStringLiteral("plain");
        ServerProfileManager& store = ServerProfileManager::shared();
        store.profiles = {profile};
        store.activeProfileId = profile->uuid;
    }

    void cleanup()
    {
        stopSSLocalAgent();
        stopPrivoxyAgent();
        m_runtime.reset();
        if (m_server) {
            m_server->kill();
            m_server->waitForFinished(5000);
        }
        m_server.reset();
        m_echo.reset();
        ServerProfileManager::shared().profiles.clear();
        m_home.reset();
    }

    void requestsReachTheServerThroughBothAgents()
    {
        bringUp();
        QVERIFY(roundTrip(QNetworkProxy::Socks5Proxy, m_socksPort));
        QVERIFY(roundTrip(QNetworkProxy::HttpProxy, m_httpPort));
    }

    void aKilledSSLocalIsStartedAgain()
    {
        bringUp();
        QVERIFY(roundTrip(QNetworkProxy::Socks5Proxy, m_socksPort));
        const std::optional<AgentRuntime::Pids> before = m_runtime->pids(SSLocalLabel);
        QVERIFY(before && processAlive(before->program));

        QCOMPARE(::kill(before->program, SIGKILL), 0);
        QVERIFY(eventually([&] { return roundTripOnce(QNetworkProxy::Socks5Proxy, m_socksPort); }, 5000));
        const std::optional<AgentRuntime::Pids> after = m_runtime->pids(SSLocalLabel);
        QVERIFY(after);
        QCOMPARE(after->supervisor, before->supervisor);
        QVERIFY(after->program != before->program);
        QVERIFY(roundTrip(QNetworkProxy::HttpProxy, m_httpPort));
    }

    void theStopScriptsLeaveNothingRunning()
    {
        bringUp();
        const std::optional<AgentRuntime::Pids> ssLocal = m_runtime->pids(SSLocalLabel);
        const std::optional<AgentRuntime::Pids> privoxy = m_runtime->pids(PrivoxyLabel);
        QVERIFY(ssLocal && privoxy);

        for (int round = 0; round < 2; ++round) {
            SystemLogRecorder log;
            stopSSLocalAgent();
            stopPrivoxyAgent();
            QVERIFY(log.contains(QStringLiteral("Stop ss-local succeeded.")));
            QVERIFY(log.contains(QStringLiteral("Stop privoxy succeeded.")));
            for (const pid_t pid : {ssLocal->supervisor, ssLocal->program, privoxy->supervisor, privoxy->program})
                QVERIFY2(!processAlive(pid), qPrintable(QString::number(pid)));
            QVERIFY(!m_runtime->pids(SSLocalLabel));
            QVERIFY(!m_runtime->pids(PrivoxyLabel));
        }
        QVERIFY(!roundTripOnce(QNetworkProxy::Socks5Proxy, m_socksPort));
    }

    void withoutAProfileSSLocalStopsAndPrivoxyKeepsRunning()
    {
        bringUp();
        const std::optional<AgentRuntime::Pids> ssLocal = m_runtime->pids(SSLocalLabel);
        const std::optional<AgentRuntime::Pids> privoxy = m_runtime->pids(PrivoxyLabel);
        QVERIFY(ssLocal && privoxy);
        const QByteArray privoxyConfig = readAll(privoxyConfigPath());

        ServerProfileManager::shared().profiles.clear();
        refreshSSLocalService();
        QVERIFY(!QFile::exists(ssLocalConfigPath()));
        QVERIFY(!processAlive(ssLocal->program));
        QVERIFY(!processAlive(ssLocal->supervisor));
        const std::optional<AgentRuntime::Pids> privoxyAfter = m_runtime->pids(PrivoxyLabel);
        QVERIFY(privoxyAfter);
        QCOMPARE(privoxyAfter->program, privoxy->program);
        QVERIFY(processAlive(privoxy->program));
        QCOMPARE(readAll(privoxyConfigPath()), privoxyConfig);
    }

    void withHttpOffPrivoxyStops()
    {
        bringUp();
        const std::optional<AgentRuntime::Pids> privoxy = m_runtime->pids(PrivoxyLabel);
        QVERIFY(privoxy);

        UserDefaults::standard().setBool(false, ProxyKeys::LocalHTTPOn);
        refreshSSLocalService();
        QVERIFY(!QFile::exists(privoxyConfigPath()));
        QVERIFY(!processAlive(privoxy->program));
        QVERIFY(!processAlive(privoxy->supervisor));
        QVERIFY(!m_runtime->pids(PrivoxyLabel));
        // ss-local, reloaded by the same sync, carries requests still.
        QVERIFY(roundTrip(QNetworkProxy::Socks5Proxy, m_socksPort));
    }

private:
    // What the client does when the user connects: the profile is saved, the agents' files are
    // brought in line (twice: a first sync only writes the new property lists), and both agents
    // are started.
    void bringUp()
    {
        installSSLocalBinaries();
        installPrivoxyBinaries();
        ServerProfileManager::shared().saveProfiles();
        SystemLogRecorder log;
        refreshSSLocalService();
        refreshSSLocalService();
        startSSLocalAgent();
        startPrivoxyAgent();
        QVERIFY(log.contains(QStringLiteral("Start ss-local succeeded.")));
        QVERIFY(log.contains(QStringLiteral("Start privoxy succeeded.")));
        QVERIFY(log.contains(QStringLiteral("reload privoxy succeeded.")));
        QVERIFY(!log.contains(QStringLiteral("Start ss-local failed.")));
        QVERIFY(!log.contains(QStringLiteral("Start privoxy failed.")));
    }

    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool eventually(const std::function<bool()>& done, int milliseconds)
    {
        QDeadlineTimer deadline(milliseconds);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(100);
        }
        return true;
    }

    // A program that was just started needs a moment before it listens.
    bool roundTrip(QNetworkProxy::ProxyType type, quint16 port)
    {
        return eventually([&] { return roundTripOnce(type, port); }, 10000);
    }

    // One POST of random bytes through the proxy: true when the echo came back byte for byte and
    // the HTTP server saw it arrive from ss-server.
    bool roundTripOnce(QNetworkProxy::ProxyType type, quint16 port)
    {
        const std::optional<QByteArray> body = Crypto::randomBytes(8192);
        if (!body)
            return false;
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy(type, QStringLiteral("127.0.0.1"), port));
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/echo").arg(m_echo->port())));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        request.setTransferTimeout(3000);
        std::unique_ptr<QNetworkReply> reply(network.post(request, *body));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(5000))
            return false;
        return reply->error() == QNetworkReply::NoError && reply->readAll() == QByteArray("echo:") + *body &&
               m_echo->lastPeer() == kServerOutbound.toStdString();
    }

    QString m_ssServer;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<AgentRuntime> m_runtime;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<EchoServer> m_echo;
    quint16 m_socksPort = 0;
    quint16 m_httpPort = 0;
};

QTEST_GUILESS_MAIN(TestLocalProxyAgents)
#include "tst_localproxyagents.moc"
