#include "LogTestFiles.h"
#include "proxy/AppLogger.h"
#include "proxy/LogScrubber.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

const QString gfwListMessage
    = QStringLiteral("Successfully update GFWList from https://rules.orvelpath.example/gfwlist/gfwlist.txt");

QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// A logger of its own for each test, with the console in a file, the state folder in the
// temporary home and the remote destination pointed at a loopback collector.
class LoggerFixture {
public:
    LoggerFixture(const TestHome& home, RemoteLogSettings remote)
        : consolePath(home.filePath(QStringLiteral("console.txt"))), stateFolder(home.filePath(QStringLiteral("state")))
    {
        m_console = std::fopen(consolePath.toLocal8Bit().constData(), "w");
        options.stateFolder = stateFolder;
        options.console = m_console;
        options.remote = std::move(remote);
        options.remoteTiming.sendInterval = 0ms;
    }
    ~LoggerFixture()
    {
        logger.reset();
        std::fclose(m_console);
    }
    AppLogger& make()
    {
        logger = std::make_unique<AppLogger>(options);
        return *logger;
    }
    QStringList consoleLines() const { return linesOf(consolePath); }
    QStringList fileLines() const { return linesOf(QDir(stateFolder).filePath(AppLogger::logFileName())); }

    QString consolePath;
    QString stateFolder;
    AppLogger::Options options;
    std::unique_ptr<AppLogger> logger;

private:
    std::FILE* m_console = nullptr;
};

class TestAppLogger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TestHome>();
        m_collector = std::make_unique<TestCollector>();
    }
    void cleanup()
    {
        m_collector.reset();
        m_home.reset();
    }

    void consoleLineHasTheTimeStarsLevelAndMessage_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("name");
        QTest::newRow("info") << int(LogLevel::Info) << QStringLiteral("INFO");
        QTest::newRow("warning") << int(LogLevel::Warning) << QStringLiteral("WARNING");
        QTest::newRow("error") << int(LogLevel::Error) << QStringLiteral("ERROR");
    }
    void consoleLineHasTheTimeStarsLevelAndMessage()
    {
        QFETCH(int, level);
        QFETCH(QString, name);
        LoggerFixture fixture(*m_home, testRemoteSettings(m_collector->entriesAddress()));
        AppLogger& logger = fixture.make();
        logger.log(LogLevel(level), gfwListMessage, __FILE__, Q_FUNC_INFO, __LINE__);
        QVERIFY(logger.flush());

        const QStringList lines = fixture.consoleLines();
        QCOMPARE(lines.size(), 1);
        const QRegularExpression format(
            QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] \\*{6} (\\w+) >> (.*) \\*{6}$"));
        const QRegularExpressionMatch match = format.match(lines.first());
        QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
        QCOMPARE(match.captured(2), name);
        QCOMPARE(match.captured(3), gfwListMessage);
        QCOMPARE(AppLogger::levelName(LogLevel(level)), name);
    }

    void everyCallReachesTheThreeDestinations()
    {
        LoggerFixture fixture(*m_home, testRemoteSettings(m_collector->entriesAddress()));
        AppLogger& logger = fixture.make();
        const int infoLine = __LINE__ + 1;
        logger.info(gfwListMessage, __FILE__, Q_FUNC_INFO, __LINE__);
        const int warningLine = __LINE__ + 1;
        logger.warning(QStringLiteral("Rescue data have no domain"), __FILE__, Q_FUNC_INFO, __LINE__);
        const int errorLine = __LINE__ + 1;
        logger.error(QStringLiteral("getUser failed: 500"), __FILE__, Q_FUNC_INFO, __LINE__);
        QVERIFY(logger.flush());

        const QStringList messages{
            gfwListMessage, QStringLiteral("Rescue data have no domain"), QStringLiteral("getUser failed: 500")};
        const QStringList names{QStringLiteral("INFO"), QStringLiteral("WARNING"), QStringLiteral("ERROR")};
        const QList<int> lines{infoLine, warningLine, errorLine};
        const QString function = QString::fromUtf8(Q_FUNC_INFO);

        const QStringList console = fixture.consoleLines();
        QCOMPARE(console.size(), 3);
        const QStringList file = fixture.fileLines();
        QCOMPARE(file.size(), 3);
        const QList<QJsonObject> remote = m_collector->entries();
        QCOMPARE(remote.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(console[i].endsWith(QStringLiteral(" ****** ") + names[i] + QStringLiteral(" >> ") + messages[i]
                         + QStringLiteral(" ******")),
                qPrintable(console[i]));
            const QString expectedFileTail = QStringLiteral("] [%1] [tst_applogger.cpp:%2] [%3] %4")
                                                 .arg(names[i])
                                                 .arg(lines[i])
                                                 .arg(function, messages[i]);
            QVERIFY2(file[i].endsWith(expectedFileTail), qPrintable(file[i]));
            QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "))
                         .match(file[i])
                         .hasMatch(),
                qPrintable(file[i]));
            QCOMPARE(remote[i].value(QStringLiteral("message")).toString(), messages[i]);
            QCOMPARE(remote[i].value(QStringLiteral("level")).toString(), names[i].toLower());
            QCOMPARE(remote[i].value(QStringLiteral("file")).toString(), QStringLiteral(__FILE__));
            QCOMPARE(remote[i].value(QStringLiteral("function")).toString(), function);
            QCOMPARE(remote[i].value(QStringLiteral("line")).toInt(), lines[i]);
            QVERIFY(
                QDateTime::fromString(remote[i].value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).isValid());
        }
    }

    void noDestinationCarriesATokenOrAPassword()
    {
        LoggerFixture fixture(*m_home, testRemoteSettings(m_collector->entriesAddress()));
        AppLogger& logger = fixture.make();
        const QStringList secrets{QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJ1aWQiOjQyfQ.Zm9vYmFyYmF6cXV4"),
            QStringLiteral("hunter2-pass"), QStringLiteral("0a1b2c3d4e5f-bearer")};
        logger.info(QStringLiteral("token refreshed: %1").arg(secrets[0]), __FILE__, Q_FUNC_INFO, __LINE__);
        logger.warning(QStringLiteral(R"(sign-up body {"email":"a@b.example","password":"%1"})").arg(secrets[1]),
            __FILE__, Q_FUNC_INFO, __LINE__);
        logger.error(QStringLiteral("request failed, Authorization: Bearer %1").arg(secrets[2]), __FILE__, Q_FUNC_INFO,
            __LINE__);
        QVERIFY(logger.flush());

        QStringList everything = fixture.consoleLines() + fixture.fileLines();
        for (const QJsonObject& entry : m_collector->entries())
            everything << entry.value(QStringLiteral("message")).toString();
        QCOMPARE(everything.size(), 9);
        for (const QString& line : everything) {
            QVERIFY2(line.contains(LogScrubber::mask), qPrintable(line));
            for (const QString& secret : secrets)
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }
    }

    void theLogFileRotatesWithinItsBound()
    {
        LoggerFixture fixture(*m_home, testRemoteSettings(m_collector->entriesAddress()));
        fixture.options.maxFileSize = 4096;
        fixture.options.maxRotatedFiles = 2;
        AppLogger& logger = fixture.make();
        for (int i = 0; i < 300; ++i)
            logger.info(
                QStringLiteral("message number %1 with some words to fill the line").arg(i, 3, 10, QLatin1Char('0')),
                __FILE__, Q_FUNC_INFO, __LINE__);
        QVERIFY(logger.flush());

        const QFileInfoList files
            = QDir(fixture.stateFolder).entryInfoList({QStringLiteral("Orvelpath*.log")}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 3);
        QString all;
        for (const QFileInfo& file : files) {
            QVERIFY2(file.size() <= 4096, qPrintable(file.fileName()));
            QFile f(file.filePath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            all += QString::fromUtf8(f.readAll());
        }
        QVERIFY(
            fixture.fileLines().last().endsWith(QStringLiteral("message number 299 with some words to fill the line")));
        QVERIFY(!all.contains(QStringLiteral("message number 000 ")));
        // The other destinations keep everything.
        QCOMPARE(m_collector->entries().size(), 300);
    }

    void aStateFolderThatCannotBeMadeLeavesTheOtherDestinationsWorking()
    {
        LoggerFixture fixture(*m_home, testRemoteSettings(m_collector->entriesAddress()));
        QFile blocker(fixture.stateFolder);
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        SystemLogRecorder systemLog;
        AppLogger& logger = fixture.make();
        logger.info(QStringLiteral("one"), __FILE__, Q_FUNC_INFO, __LINE__);
        logger.info(QStringLiteral("two"), __FILE__, Q_FUNC_INFO, __LINE__);
        logger.flush();

        QCOMPARE(fixture.consoleLines().size(), 2);
        QCOMPARE(m_collector->messages(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        QCOMPARE(systemLog.lines().filter(QStringLiteral("cannot open the log file")).size(), 1);
    }

    void withoutAUsableSettingTheRemoteDestinationIsOffAndSaysSoOnce_data()
    {
        QTest::addColumn<QString>("key");
        for (const QString& key : remoteSettingKeys())
            QTest::newRow(qPrintable(key)) << key;
    }
    void withoutAUsableSettingTheRemoteDestinationIsOffAndSaysSoOnce()
    {
        QFETCH(QString, key);
        RemoteLogSettings settings = testRemoteSettings(m_collector->entriesAddress());
        settingsField(settings, key).clear();
        LoggerFixture fixture(*m_home, settings);
        AppLogger& logger = fixture.make();
        logger.info(QStringLiteral("first"), __FILE__, Q_FUNC_INFO, __LINE__);
        logger.info(QStringLiteral("second"), __FILE__, Q_FUNC_INFO, __LINE__);
        QVERIFY(logger.flush());

        for (const QStringList& lines : {fixture.consoleLines(), fixture.fileLines()}) {
            QCOMPARE(lines.size(), 3);
            QCOMPARE(lines.filter(QStringLiteral("Remote log collection is off")).size(), 1);
            QVERIFY2(lines.first().contains(QStringLiteral("WARNING")) && lines.first().contains(key),
                qPrintable(lines.first()));
        }
        QCOMPARE(m_collector->entries().size(), 0);
        QCOMPARE(QDir(fixture.stateFolder).entryList(QDir::Files), QStringList{AppLogger::logFileName()});
    }

    void theStateFolderFollowsTheXdgStateHome_data()
    {
        QTest::addColumn<QString>("stateHome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QStringLiteral("/srv/state") << QStringLiteral("/srv/state/Orvelpath");
        QTest::newRow("unset") << QString() << QStringLiteral("HOME/.local/state/Orvelpath");
        QTest::newRow("relative, so ignored")
            << QStringLiteral("state") << QStringLiteral("HOME/.local/state/Orvelpath");
    }
    void theStateFolderFollowsTheXdgStateHome()
    {
        QFETCH(QString, stateHome);
        QFETCH(QString, expected);
        if (stateHome.isEmpty())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", stateHome.toUtf8());
        QCOMPARE(AppLogger::defaultStateFolder(), QString(expected).replace(QStringLiteral("HOME"), m_home->path()));
    }

private:
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<LogCollector> m_collector;
};

QTEST_GUILESS_MAIN(TestAppLogger)
#include "tst_applogger.moc"
