/*
 * Checks that a Keychain without a usable Secret Service keeps items in memory, warns once and
 * leaves the secret in no file of the session folder. Each data row prepares one such environment
 * from private folders and, except in the first row, a private session bus. The program
 * keychain_probe then runs in that environment, and its key=value output is parsed and compared.
 * Last, the session folder is searched for the secret while it still exists.
 */
#include "support/PrivateSessionBus.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {

// NoServerAddress has the same bus as BusWithoutSecretService and differs only in the empty server
// passed to the probe. Its expected reason therefore also shows that the missing address is
// reported ahead of the missing service.
enum class Setup { NoBus, BusWithoutSecretService, LockedKeyring, NoServerAddress };

// A program started for one test row and stopped, by its own handle, when the row ends.
class RunningProgram {
public:
    RunningProgram() = default;
    // Runs as well when a failed QVERIFY leaves the test function early, so the daemon does not
    // outlive its row.
    ~RunningProgram()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // The program gets five seconds to end by itself before it is killed. The second wait lets
        // the killed process be collected before QProcess is destroyed.
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

// Splits each line at its first "=", so "text=a=b" gives the key "text" and the value "a=b". Lines
// without "=" or with nothing before it are dropped, and a repeated key keeps its last value.
QMap<QString, QString> keyValueLines(const QByteArray& output)
{
    QMap<QString, QString> values;
    for (const QByteArray& line : output.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return values;
}

QStringList filesContaining(const QString& folder, const QByteArray& needle)
{
    QStringList found;
    // The Hidden flag takes the search into dot files and dot folders, where programs commonly
    // keep their settings.
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(file.fileName());
    }
    return found;
}

} // namespace

// Lets the test table carry a Setup inside a QVariant. The macro specialises a template, so it has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class TestKeychainFallback : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsItemsInMemoryWithoutASecretService_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no session bus") << Setup::NoBus << QStringLiteral("no D-Bus session bus");
        QTest::newRow("a bus without a Secret Service")
            << Setup::BusWithoutSecretService << QStringLiteral("no Secret Service on the session bus");
        QTest::newRow("a locked default keyring")
            << Setup::LockedKeyring << QStringLiteral("the default keyring is locked");
        QTest::newRow("no server address in the build")
            << Setup::NoServerAddress << QStringLiteral("no keychain server address");
    }

    void keepsItemsInMemoryWithoutASecretService()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, reason);

        // Declared before the bus and the keyring, so the folder is deleted only after both have
        // been destroyed.
        QTemporaryDir session;
        QVERIFY(session.isValid());
        for (const char* folder : {"home", "config", "data", "cache", "state", "runtime"})
            QVERIFY(QDir(session.path()).mkpath(QString::fromLatin1(folder)));
        // A runtime folder is expected to be open to its owner alone, and programs may refuse one
        // with wider permissions.
        QVERIFY(QFile::setPermissions(session.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // Only the child processes get these values. They point the usual folders into the session
        // folder, so that files written there are covered by the final search.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), session.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), session.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), session.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), session.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), session.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), session.filePath(QStringLiteral("runtime")));
        // With no display, an unlock prompt has nowhere to open and no bus can be found through an
        // X11 session.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Names a socket that does not exist. Leaving the variable out instead would let a D-Bus
        // library look for a bus in its default places.
        QString address = QStringLiteral("unix:path=") + session.filePath(QStringLiteral("no-bus-here"));

        std::unique_ptr<PrivateSessionBus> bus;
        // Comes after the bus so that it is destroyed first and the daemon stops while its bus is
        // still there.
        RunningProgram keyring;
        // Qt keeps connections in a process-wide table by name, so a name per row prevents picking
        // up a connection to another row's bus.
        const QString connectionName
            = QStringLiteral("keychain-fallback-") + QString::fromLatin1(QTest::currentDataTag());
        if (setup != Setup::NoBus) {
            bus = std::make_unique<PrivateSessionBus>();
            QVERIFY2(!bus->address().isEmpty(), qPrintable(bus->errorString()));
            address = bus->address();
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

        if (setup == Setup::LockedKeyring) {
            keyring.process().setProcessEnvironment(environment);
            keyring.process().start(QStringLiteral("gnome-keyring-daemon"),
                {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
            QVERIFY2(keyring.process().waitForStarted(), "cannot run gnome-keyring-daemon (package gnome-keyring)");
            // With --unlock the daemon reads the keyring password from standard input, and closing
            // the channel marks its end.
            keyring.process().write("keyring-of-the-test");
            keyring.process().closeWriteChannel();

            // Connects by address, because the changed environment does not apply to the test
            // process itself.
            QDBusConnection connection = QDBusConnection::connectToBus(address, connectionName);
            QVERIFY(connection.isConnected());
            // ReadAlias answers "/" while no keyring has the alias. That answer, an error and an
            // empty reply all become an empty string, so the caller can simply ask again.
            const auto defaultKeyring = [&connection] {
                const QDBusMessage reply
                    = connection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                          QStringLiteral("/org/freedesktop/secrets"),
                                          QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"))
                        << QStringLiteral("default"));
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                    return QString();
                const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
                return path == u"/" ? QString() : path;
            };
            // A started process is not yet a ready service, so the alias is polled for up to 15
            // seconds.
            QTRY_VERIFY_WITH_TIMEOUT(!defaultKeyring().isEmpty(), 15000);
            const QString collection = defaultKeyring();
            const QDBusMessage locked
                = connection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                      QStringLiteral("/org/freedesktop/secrets"),
                                      QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"))
                    << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)}));
            QCOMPARE(locked.type(), QDBusMessage::ReplyMessage);
            // Reads the state back, since a successful reply to Lock does not prove that the
            // keyring is locked. An error reply gives false here and fails the row.
            const QDBusMessage state
                = connection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), collection,
                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
                    << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked"));
            QCOMPARE(state.arguments().value(0).value<QDBusVariant>().variant().toBool(), true);
        }
        // The local connection object is gone by now, so dropping the name lets the connection
        // close.
        QDBusConnection::disconnectFromBus(connectionName);

        // A random part makes the secret unique to this row, so a match in the folder can only
        // come from what this row ran.
        const QByteArray secret = "s3cret-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        const QString server
            = setup == Setup::NoServerAddress ? QString() : QStringLiteral("https://fallback.orvelpath.example");
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/keychain_probe"),
            {server, QStringLiteral("tst-account"), QString::fromLatin1(secret)});
        // Allows a minute, since the probe may have to wait for D-Bus calls to time out.
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        const QByteArray warnings = probe.readAllStandardError();
        const QMap<QString, QString> read = keyValueLines(probe.readAllStandardOutput());

        // Only the start is compared, which leaves room for details after the expected words.
        QVERIFY2(
            read.value(QStringLiteral("reason")).startsWith(reason), qPrintable(read.value(QStringLiteral("reason"))));
        // The probe stores, reads and removes several times, yet the fallback may be reported only
        // once.
        QCOMPARE(read.value(QStringLiteral("warnings")), QStringLiteral("1"));
        QVERIFY2(
            warnings.contains(reason.toUtf8()) && warnings.contains("in memory for this run"), warnings.constData());
        QVERIFY(!warnings.contains(secret));
        QCOMPARE(read.value(QStringLiteral("text")), QString::fromLatin1(secret));
        // The probe writes this under the same account as the text, so it also shows that a second
        // store replaces the first in memory.
        QCOMPARE(read.value(QStringLiteral("data")), QString::fromLatin1(secret + "-replaced"));
        QCOMPARE(read.value(QStringLiteral("removed")), QStringLiteral("yes"));
        QCOMPARE(read.value(QStringLiteral("removedAgain")), QStringLiteral("no"));
        QCOMPARE(read.value(QStringLiteral("afterRemove")), QStringLiteral("none"));
        // The replaced value begins with the secret, so this one search finds either of the stored
        // values.
        QCOMPARE(filesContaining(session.path(), secret), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestKeychainFallback)
#include "tst_keychain_fallback.moc"
