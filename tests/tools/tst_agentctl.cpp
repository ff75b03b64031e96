/*
 * Drives the agentctl program from outside: a test writes a property list, mostly with a small
 * shell script as its program, runs load, unload, reload or status on it, and checks exit status,
 * error text, logs and living processes. The command-line test alone calls the conversion code
 * directly. The private helpers write the scripts and lists, run agentctl and poll for results.
 * Scripts run beside the test, so what they write is awaited with eventually() and not read
 * straight after load.
 */
#include "agentctl/AgentJob.h"
#include "agentctl/SystemdUnit.h"
#include "platform/PropertyList.h"
#include "support/AgentRuntime.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

// agentctl on its own, with small shell programs as agents, under its own supervisor.

namespace {

// What one agentctl run gave. The status of -1 stands for a run that crashed, did not start or
// took too long.
struct Outcome
{
    int status = -1;
    QString error;
};

// The Label that writeAgent() puts into its lists and the key for looking up process ids. The
// lists spelled out by hand below use the same text and must change with it.
const QString kLabel = QStringLiteral("test.agent");

} // namespace

class TestAgentctl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and each data row, so all of them begin with empty folders.
    // The home comes first, because the agentctl processes started later inherit the variables it
    // sets.
    void init()
    {
        m_home = std::make_unique<TestHome>();
        m_runtime = std::make_unique<AgentRuntime>();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup()
    {
        // The runtime goes first, while the scripts, the lists and the temporary home are still
        // there; the home goes last, since its end restores HOME.
        m_runtime.reset();
        m_dir.reset();
        m_home.reset();
    }

    // Each row pairs a property list with the exact command expected from it. The lists are
    // compared entry by entry, so the order of the options counts too.
    void systemdRunCommandLine_data()
    {
        QTest::addColumn<QVariantMap>("plist");
        QTest::addColumn<QStringList>("command");
        // The part both rows share. The label serves as the description and, with .service added,
        // as the unit's name.
        const QStringList head{QStringLiteral("systemd-run"), QStringLiteral("--user"), QStringLiteral("--quiet"),
                               QStringLiteral("--collect"), QStringLiteral("--unit=app.orvel.Orvelpath.local.service"),
                               QStringLiteral("--description=app.orvel.Orvelpath.local")};
        const QString support = QStringLiteral("/home/u/Library/Application Support/Orvelpath/");
        // KeepAlive becomes Restart=always, and the log paths become append: properties, which
        // keep earlier output. The folder with a space stays a single argument without quotes,
        // because the command is a list and not a shell line.
        QTest::newRow("the ss-local agent")
            << QVariantMap{{QStringLiteral("Label"), QStringLiteral("app.orvel.Orvelpath.local")},
                           {QStringLiteral("WorkingDirectory"), support},
                           {QStringLiteral("KeepAlive"), true},
                           {QStringLiteral("StandardOutPath"), QStringLiteral("/home/u/Library/Logs/ss-local.log")},
                           {QStringLiteral("StandardErrorPath"), QStringLiteral("/home/u/Library/Logs/ss-local.log")},
                           {QStringLiteral("ProgramArguments"),
                            QStringList{support + QStringLiteral("ss-local"), QStringLiteral("-c"),
                                        QStringLiteral("ss-local-config.json"), QStringLiteral("--acl"),
                                        QStringLiteral("/home/u/.Orvelpath/chn.acl")}},
                           {QStringLiteral("EnvironmentVariables"),
                            QVariantMap{{QStringLiteral("DYLD_LIBRARY_PATH"), support}}}}
            << head + QStringList{
                   QStringLiteral("--property=Restart=always"),
                   QStringLiteral("--property=RestartSec=1"),
                   QStringLiteral("--property=TimeoutStopSec=3"),
                   QStringLiteral("--working-directory=") + support,
                   QStringLiteral("--setenv=DYLD_LIBRARY_PATH=") + support,
                   QStringLiteral("--property=StandardOutput=append:/home/u/Library/Logs/ss-local.log"),
                   QStringLiteral("--property=StandardError=append:/home/u/Library/Logs/ss-local.log"),
                   QStringLiteral("--"),
                   support + QStringLiteral("ss-local"),
                   QStringLiteral("-c"),
                   QStringLiteral("ss-local-config.json"),
                   QStringLiteral("--acl"),
                   QStringLiteral("/home/u/.Orvelpath/chn.acl"),
               };
        // Without KeepAlive the unit gets Restart=no, and without log paths it gets no output
        // properties. The relative bin/prog is joined to the working directory as /srv/a
        // b/bin/prog, and the empty last argument must be kept, not dropped.
        QTest::newRow("no keep-alive, no logs, relative program")
            << QVariantMap{{QStringLiteral("Label"), QStringLiteral("app.orvel.Orvelpath.local")},
                           {QStringLiteral("WorkingDirectory"), QStringLiteral("/srv/a b")},
                           {QStringLiteral("ProgramArguments"), QStringList{QStringLiteral("bin/prog"), QString()}}}
            << head + QStringList{QStringLiteral("--property=Restart=no"), QStringLiteral("--property=RestartSec=1"),
                                  QStringLiteral("--property=TimeoutStopSec=3"),
                                  QStringLiteral("--working-directory=/srv/a b"), QStringLiteral("--"),
                                  QStringLiteral("/srv/a b/bin/prog"), QString()};
    }
    void systemdRunCommandLine()
    {
        QFETCH(QVariantMap, plist);
        QFETCH(QStringList, command);
        const Result<AgentJob> job = agentJobFromDictionary(plist);
        // The message may be built even when the check passes, so error() is asked for only when
        // there is no job.
        QVERIFY2(job, qPrintable(job ? QString() : job.error()));
        QCOMPARE(systemdRunCommand(*job), command);
    }

    // Each row spoils the list in one way. The error of load must contain the text in mentions, so
    // a row cannot pass by failing for some other reason.
    void badPropertyListsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("mentions");
        // Without a readable label, unload and reload fail too; with one, they find nothing loaded.
        QTest::addColumn<bool>("labelReadable");
        // Wraps the entries in a full property list, so a row spells out only the keys it is
        // about. The stated return type makes a real QByteArray even where concatenation is set to
        // be lazy.
        const auto agent = [](const QByteArray& entries) -> QByteArray {
            return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + entries + "</dict></plist>";
        };
        const QByteArray label = "<key>Label</key><string>test.agent</string>";
        const QByteArray program = "<key>ProgramArguments</key><array><string>/bin/sh</string></array>";
        // With empty content the test writes no file, so the path leads to nothing.
        QTest::newRow("no file") << QByteArray() << QStringLiteral("cannot read") << false;
        QTest::newRow("not XML") << QByteArray("{ Label = x; }") << QStringLiteral("line 1") << false;
        QTest::newRow("not a dictionary") << QByteArray("<plist><array/></plist>") << QStringLiteral("no dictionary") << false;
        QTest::newRow("no label") << agent(program) << QStringLiteral("\"Label\"") << false;
        // This label is present but refused, so it counts as not readable.
        QTest::newRow("label with a slash") << agent("<key>Label</key><string>../x</string>" + program)
                                            << QStringLiteral("plain name") << false;
        // From this row on the label is good and the fault lies elsewhere, so only load is
        // refused.
        QTest::newRow("no program") << agent(label) << QStringLiteral("\"ProgramArguments\"") << true;
        QTest::newRow("empty program list") << agent(label + "<key>ProgramArguments</key><array/>")
                                            << QStringLiteral("names no program") << true;
        QTest::newRow("argument not a text")
            << agent(label + "<key>ProgramArguments</key><array><string>/bin/sh</string><integer>1</integer></array>")
            << QStringLiteral("other than texts") << true;
        // The text "yes" is not taken for true; the value has to be a boolean.
        QTest::newRow("keep-alive as text") << agent(label + program + "<key>KeepAlive</key><string>yes</string>")
                                            << QStringLiteral("\"KeepAlive\"") << true;
        QTest::newRow("environment as list")
            << agent(label + program + "<key>EnvironmentVariables</key><array/>") << QStringLiteral("\"EnvironmentVariables\"") << true;
        // This list and the next are well formed; they are refused for what the file system lacks.
        QTest::newRow("missing program")
            << agent(label + "<key>ProgramArguments</key><array><string>/no/such/program</string></array>")
            << QStringLiteral("/no/such/program is missing") << true;
        QTest::newRow("missing working directory")
            << agent(label + program + "<key>WorkingDirectory</key><string>/no/such/folder</string>")
            << QStringLiteral("/no/such/folder does not exist") << true;
    }
    void badPropertyListsAreRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, mentions);
        QFETCH(bool, labelReadable);
        const QString path = m_dir->filePath(QStringLiteral("agent.plist"));
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // The list is tried with load first; the loop then runs unload and reload on the same
        // file.
        const Outcome loaded = agentctl({QStringLiteral("load"), path});
        QVERIFY(loaded.status != 0);
        QVERIFY2(loaded.error.contains(mentions), qPrintable(loaded.error));
        for (const QString& command : {QStringLiteral("unload"), QStringLiteral("reload")}) {
            const Outcome outcome = agentctl({command, path});
            // Nothing was loaded, so with a readable label both commands say so and end with 0.
            // Without one they cannot tell which agent is meant and fail with the same text as
            // load.
            QCOMPARE(outcome.status == 0, labelReadable);
            QVERIFY2(outcome.error.contains(labelReadable ? QStringLiteral("not loaded") : mentions),
                     qPrintable(outcome.error));
        }
        // A refused load must not leave a record of an agent behind.
        QVERIFY(QDir(m_runtime->folder()).entryList({QStringLiteral("*.pid")}).isEmpty());
    }

    void unloadOfAnAgentThatIsNotLoaded()
    {
        // A valid list that could be loaded, so the answers below come from the agent's state and
        // not from a faulty list.
        const QString plist = writeAgent(program(QStringLiteral("exec sleep 100\n")));
        for (const QString& command : {QStringLiteral("unload"), QStringLiteral("reload")}) {
            const Outcome outcome = agentctl({command, plist});
            QCOMPARE(outcome.status, 0);
            QVERIFY2(outcome.error.contains(QStringLiteral("not loaded")), qPrintable(outcome.error));
        }
        // Also shows that reload does not act as a load when there is nothing to replace.
        QVERIFY(!m_runtime->pids(kLabel));
        // Unlike unload and reload, status tells "not loaded" by its exit code, 2.
        QCOMPARE(agentctl({QStringLiteral("status"), plist}).status, 2);
    }

    void theProgramRunsAsTheListSays()
    {
        // The spaces in the folder, the greeting and the argument show that each value reaches the
        // script in one piece.
        const QString folder = m_dir->filePath(QStringLiteral("work dir"));
        QVERIFY(QDir().mkpath(folder));
        // The logs folder does not exist yet, so agentctl has to make it for the output to arrive.
        const QString log = m_dir->filePath(QStringLiteral("logs/agent.log"));
        // exec puts sleep in the shell's place, so the program keeps running under the same
        // process id.
        const QString plist = writeAgent(program(QStringLiteral("echo \"out $PWD $GREETING $1\"\necho err >&2\nexec sleep 100\n")),
                                         {{QStringLiteral("WorkingDirectory"), folder},
                                          {QStringLiteral("StandardOutPath"), log},
                                          {QStringLiteral("StandardErrorPath"), log},
                                          {QStringLiteral("EnvironmentVariables"),
                                           QVariantMap{{QStringLiteral("GREETING"), QStringLiteral("hello there")}}}},
                                         {QStringLiteral("first arg")});
        QCOMPARE(agentctl({QStringLiteral("load"), plist}).status, 0);
        // The script writes err last and both streams share the file, so once it is there the
        // first line is complete.
        QVERIFY(eventually([&] { return readAll(log).contains("err\n"); }));
        QVERIFY(readAll(log).startsWith(QByteArray("out " + folder.toUtf8() + " hello there first arg\n")));

        // A second run appends to the log.
        QCOMPARE(agentctl({QStringLiteral("unload"), plist}).status, 0);
        QCOMPARE(agentctl({QStringLiteral("load"), plist}).status, 0);
        QVERIFY(eventually([&] { return readAll(log).count("err\n") == 2; }));
    }

    void aSecondLoadStartsNothing()
    {
        const QString plist = writeAgent(program(QStringLiteral("exec sleep 100\n")));
        QCOMPARE(agentctl({QStringLiteral("load"), plist}).status, 0);
        // Read straight after load without polling, so load must have recorded both processes by
        // the time it returns.
        const std::optional<AgentRuntime::Pids> first = m_runtime->pids(kLabel);
        QVERIFY(first && processAlive(first->supervisor) && processAlive(first->program));
        const Outcome second = agentctl({QStringLiteral("load"), plist});
        QCOMPARE(second.status, 0);
        const std::optional<AgentRuntime::Pids> after = m_runtime->pids(kLabel);
        QVERIFY(after);
        // Unchanged ids show that the second load, though it succeeds, neither replaced nor
        // restarted the agent.
        QCOMPARE(after->supervisor, first->supervisor);
        QCOMPARE(after->program, first->program);
        // Finds a second supervisor even if it never reached the recorded ids.
        QCOMPARE(supervisorsOf(plist), 1);
    }

    void unloadLeavesNoProcessBehind_data()
    {
        QTest::addColumn<QString>("script");
        // wait keeps the shell running for as long as its background child does.
        QTest::newRow("ends on TERM") << QStringLiteral("sleep 100 &\nwait\n");
        // Ignored by the shell and its child alike: both are killed after the grace time.
        QTest::newRow("ignores TERM") << QStringLiteral("trap '' TERM\nsleep 100 &\nwhile :; do wait; done\n");
    }
    void unloadLeavesNoProcessBehind()
    {
        QFETCH(QString, script);
        const QString childFile = m_dir->filePath(QStringLiteral("child"));
        // Adds a line after the one ending in "&" that saves the child's id: "sleep 100 &", "wait"
        // becomes "sleep 100 &", "echo $! > '.../child'", "wait".
        const QString plist =
            writeAgent(program(script.replace(QStringLiteral("&\n"), QStringLiteral("&\necho $! > '") + childFile +
                                                                          QStringLiteral("'\n"))));
        QCOMPARE(agentctl({QStringLiteral("load"), plist}).status, 0);
        const std::optional<AgentRuntime::Pids> pids = m_runtime->pids(kLabel);
        QVERIFY(pids);
        // echo ends the number with a newline, so a file that ends in one holds the whole id.
        QVERIFY(eventually([&] { return readAll(childFile).endsWith('\n'); }));
        const pid_t child = pid_t(readAll(childFile).trimmed().toInt());
        // Shows that the child did run, so that its absence later says something about unload.
        QVERIFY(processAlive(child));

        const Outcome unloaded = agentctl({QStringLiteral("unload"), plist});
        QCOMPARE(unloaded.status, 0);
        // unload returns once everything is gone.
        QVERIFY(!processAlive(pids->supervisor));
        QVERIFY(!processAlive(pids->program));
        // The script started this process, not agentctl, so ending only the program itself would
        // not be enough.
        QVERIFY(!processAlive(child));
        QVERIFY(!m_runtime->pids(kLabel));
    }

    void keepAliveStartsTheProgramAgain()
    {
        const QString starts = m_dir->filePath(QStringLiteral("starts"));
        const QString log = m_dir->filePath(QStringLiteral("agent.log"));
        // Each start adds one line and ends at once with 3, so the lines count the starts.
        const QString plist = writeAgent(program(QStringLiteral("echo $$ >> '") + starts + QStringLiteral("'\nexit 3\n")),
                                         {{QStringLiteral("StandardErrorPath"), log}});
        QCOMPARE(agentctl({QStringLiteral("load"), plist}).status, 0);
        // The third start comes after waits of 1 s and 2 s, at least 3 s in all, which leaves too
        // little of the usual 5 s.
        QVERIFY(eventually([&] { return readAll(starts).count('\n') >= 3; }, 15000));
        // The script writes nothing to standard error, so these lines come from the supervisor,
        // which shares the agent's log. They also show the wait growing from one restart to the
        // next.
        QVERIFY(readAll(log).contains("exited with status 3; starting it again in 1 s"));
        QVERIFY(readAll(log).contains("exited with status 3; starting it again in 2 s"));
        QCOMPARE(agentctl({QStringLiteral("unload"), plist}).status, 0);
    }

    void withoutKeepAliveAnEndedProgramStaysDown()
    {
        const QString log = m_dir->filePath(QStringLiteral("agent.log"));
        // The KeepAlive given here replaces the true that writeAgent() sets by default.
        const QString plist = writeAgent(program(QStringLiteral("exit 4\n")),
                                         {{QStringLiteral("KeepAlive"), false}, {QStringLiteral("StandardErrorPath"), log}});
        QCOMPARE(agentctl({QStringLiteral("load"), plist}).status, 0);
        // Awaited first, because before the program has ended the missing restart message below
        // would prove nothing.
        QVERIFY(eventually([&] { return readAll(log).contains("exited with status 4"); }));
        QVERIFY(!readAll(log).contains("starting it again"));
        // Still loaded until it is unloaded.
        const std::optional<AgentRuntime::Pids> pids = m_runtime->pids(kLabel);
        QVERIFY(pids && processAlive(pids->supervisor));
        QCOMPARE(agentctl({QStringLiteral("unload"), plist}).status, 0);
        QVERIFY(!processAlive(pids->supervisor));
    }

    void aKilledSupervisorTakesItsProgramAlong()
    {
        const QString plist = writeAgent(program(QStringLiteral("exec sleep 100\n")));
        QCOMPARE(agentctl({QStringLiteral("load"), plist}).status, 0);
        const std::optional<AgentRuntime::Pids> pids = m_runtime->pids(kLabel);
        QVERIFY(pids);
        // SIGKILL cannot be caught, so the supervisor gets no chance to stop its program, which
        // must end all the same.
        QCOMPARE(::kill(pids->supervisor, SIGKILL), 0);
        QVERIFY(eventually([&] { return !processAlive(pids->program); }));
        // The stale pid file does not count as loaded.
        QCOMPARE(agentctl({QStringLiteral("load"), plist}).status, 0);
        const std::optional<AgentRuntime::Pids> again = m_runtime->pids(kLabel);
        // A new supervisor id tells a real start from the record the killed one left.
        QVERIFY(again && again->supervisor != pids->supervisor && processAlive(again->program));
    }

    void reloadRestartsWithTheCurrentList()
    {
        const QString log = m_dir->filePath(QStringLiteral("agent.log"));
        const QString script = program(QStringLiteral("echo \"greeting $GREETING\"\nexec sleep 100\n"));
        // Rewrites the same list file for the same script and changes only the greeting, so the
        // log shows which list a run was started from.
        const auto withGreeting = [&](const QString& greeting) {
            return writeAgent(script, {{QStringLiteral("StandardOutPath"), log},
                                       {QStringLiteral("EnvironmentVariables"),
                                        QVariantMap{{QStringLiteral("GREETING"), greeting}}}});
        };
        const QString plist = withGreeting(QStringLiteral("one"));
        QCOMPARE(agentctl({QStringLiteral("load"), plist}).status, 0);
        const std::optional<AgentRuntime::Pids> before = m_runtime->pids(kLabel);
        QVERIFY(before);

        // The path stays the one in plist, so the result is not needed. The running agent still
        // has the old greeting until reload.
        withGreeting(QStringLiteral("two"));
        QCOMPARE(agentctl({QStringLiteral("reload"), plist}).status, 0);
        const std::optional<AgentRuntime::Pids> after = m_runtime->pids(kLabel);
        // A new id shows that the program was started afresh, since a running process cannot take
        // on a changed environment.
        QVERIFY(after && after->program != before->program && processAlive(after->program));
        QVERIFY(!processAlive(before->program));
        QVERIFY(eventually([&] { return readAll(log).contains("greeting two\n"); }));

        // A list that cannot run leaves the running agent alone.
        QFile broken(plist);
        // WriteOnly alone also empties the file, so nothing of the longer list is left behind the
        // shorter one.
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The label matches the running agent but the program is absent, so reload finds the agent
        // and must refuse the list before stopping anything.
        broken.write("<plist><dict><key>Label</key><string>test.agent</string></dict></plist>");
        broken.close();
        QVERIFY(agentctl({QStringLiteral("reload"), plist}).status != 0);
        QVERIFY(processAlive(after->program));
        // unload needs no more than the label, so it works with the broken list too.
        QCOMPARE(agentctl({QStringLiteral("unload"), plist}).status, 0);
        QVERIFY(!processAlive(after->program));
    }

    void aRuntimeFolderOthersCanWriteIsRefused()
    {
        // Made here before agentctl runs, so that load meets a folder whose permissions are
        // already wrong.
        QVERIFY(QDir().mkpath(m_runtime->folder()));
        // In Qt's flags each hex digit stands for one class, owner, user, group and others, and 7
        // means read, write and execute. Here group and others may write.
        QVERIFY(QFile::setPermissions(m_runtime->folder(), QFileDevice::Permissions(0x7777)));
        const Outcome outcome = agentctl({QStringLiteral("load"), writeAgent(program(QStringLiteral("exec sleep 100\n")))});
        QVERIFY(outcome.status != 0);
        QVERIFY2(outcome.error.contains(QStringLiteral("not a folder of this user alone")), qPrintable(outcome.error));
    }

private:
    // Runs agentctl to its end and waits at most 30 s. A run that overstays is killed and gives
    // the default Outcome with no error text; a crash gives -1 with what it wrote to standard
    // error.
    Outcome agentctl(const QStringList& arguments)
    {
        QProcess process;
        process.start(agentctlPath(), arguments);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

    // Writes a shell script with the given body and returns its path, or an empty string when the
    // file cannot be opened.
    QString program(const QString& body)
    {
        // Static, so the numbers go on through the whole run, and a second script in a test never
        // overwrites one that may still be running.
        static int count = 0;
        const QString path = m_dir->filePath(QStringLiteral("program-%1.sh").arg(++count));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("#!/bin/sh\n" + body.toUtf8());
        // Closing writes out the buffered text, so the script is complete before anything runs it.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // Writes a list for the program and returns its path, or an empty string on failure. The file
    // name is fixed, so a second call in a test replaces the first list, which the reload test
    // relies on.
    QString writeAgent(const QString& programPath, const QVariantMap& extra = {}, const QStringList& arguments = {})
    {
        QVariantMap agent{{QStringLiteral("Label"), kLabel},
                          {QStringLiteral("KeepAlive"), true},
                          {QStringLiteral("ProgramArguments"), QStringList{programPath} + arguments}};
        // insert() replaces a key that is already there, so extra wins over the defaults above.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            agent.insert(it.key(), it.value());
        const QString path = m_dir->filePath(QStringLiteral("agent.plist"));
        if (!PropertyList::writeFile(path, agent))
            return {};
        return path;
    }

    // Supervisors of this plist that run now, found by their command line.
    static int supervisorsOf(const QString& plist)
    {
        int count = 0;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString& entry : entries) {
            bool isPid = false;
            // Folders in /proc that are no processes, such as sys, fail the conversion and are
            // skipped.
            const pid_t pid = pid_t(entry.toInt(&isPid));
            if (!isPid || !processAlive(pid))
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            // Linux ends each argument in cmdline with a NUL, so the needle matches whole
            // arguments: supervise, directly followed by this plist's path. The length of 11 is
            // given because the text begins with a NUL, where a plain C string would end.
            QByteArray needle("\0supervise\0", 11);
            needle += plist.toUtf8() + '\0';
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
                ++count;
        }
        return count;
    }

    // Gives empty bytes while the file does not exist yet, so a poll simply tries again.
    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Polls until the condition holds or the time is up. The condition comes before the deadline
    // in each round, so it is tried at least once and once more after the last wait.
    static bool eventually(const std::function<bool()>& done, int milliseconds = 5000)
    {
        QDeadlineTimer deadline(milliseconds);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            // Events are still handled during this wait, unlike in a plain sleep.
            QTest::qWait(20);
        }
        return true;
    }

    // These are pointers so that init() can make them anew for each test and cleanup() can end
    // them in a chosen order.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<AgentRuntime> m_runtime;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Makes a main() with a QCoreApplication, so the tests need no display. The moc output is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestAgentctl)
#include "tst_agentctl.moc"
