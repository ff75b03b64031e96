/*
 * Delivers notifications and checks where they end up. With a FakeNotificationService on the
 * private session bus they arrive there; without one they go to the fallback if it is set, and
 * otherwise to the system log. The bus is shared by all cases, but the service lives only inside
 * the case that needs it, so the others find none. Results are awaited with QTRY_COMPARE, which
 * keeps the event loop running until they arrive or time runs out.
 */
#include "platform/UserNotifications.h"
#include "support/FakeNotificationService.h"
#include "support/PrivateSessionBus.h"
#include "support/TestEnvironment.h"

#include <QtTest>

#include <memory>

class TestUserNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateSessionBus>();
        // A skip in initTestCase() skips every case of the class, so a machine without a bus gives
        // no false failures.
        if (m_bus->address().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no private session bus: ") + m_bus->errorString()));
    }
    void cleanupTestCase() { m_bus.reset(); }

    void deliveredToTheNotificationService_data()
    {
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<QString>("expectedBody");

        QTest::newRow("text only") << QString() << true
                                   << QStringLiteral("发送到http://feed的请求失败，请检查您的网络");
        // The call has a summary and a body but no field for a subtitle, so it becomes the first
        // line of the body.
        QTest::newRow("subtitle on its own line")
            << QStringLiteral("Sub") << true << QStringLiteral("Sub\n发送到http://feed的请求失败，请检查您的网络");
        QTest::newRow("no sound") << QString() << false
                                  << QStringLiteral("发送到http://feed的请求失败，请检查您的网络");
    }

    void deliveredToTheNotificationService()
    {
        QFETCH(QString, subtitle);
        QFETCH(bool, sound);
        QFETCH(QString, expectedBody);

        FakeNotificationService service(m_bus->address());
        // If the name were not taken yet, the notification would go to the log and not to this
        // service.
        QVERIFY(service.isRegistered());
        SystemLogRecorder log;

        UserNotifications::deliver({QStringLiteral("请求失败"), subtitle,
                                    QStringLiteral("发送到http://feed的请求失败，请检查您的网络"), sound});
        QTRY_COMPARE(service.calls.size(), 1);

        const FakeNotificationService::Call call = service.calls.first();
        QCOMPARE(call.appName, QStringLiteral("Orvelpath"));
        // Zero asks for a new notification and does not replace an earlier one.
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.summary, QStringLiteral("请求失败"));
        QCOMPARE(call.body, expectedBody);
        // -1 leaves it to the notification service how long the message stays.
        QCOMPARE(call.expireTimeout, -1);
        QCOMPARE(call.hints.contains(QStringLiteral("sound-name")), sound);
        QVERIFY(log.lines().isEmpty());
    }

    void withoutAServiceTheSystemLogGetsALine()
    {
        SystemLogRecorder log;
        UserNotifications::deliver({QStringLiteral("Title"), QStringLiteral("Sub"), QStringLiteral("Text"), true});
        QTRY_COMPARE(log.lines().size(), 1);
        // Title, subtitle and text are joined with " - " on a single line.
        const QString line = log.lines().first();
        QVERIFY2(line.contains(QStringLiteral("Title - Sub - Text")), qPrintable(line));
    }

    void aFallbackOfTheShellReplacesTheLogLine()
    {
        SystemLogRecorder log;
        QList<UserNotification> received;
        const UserNotifications::Fallback previous
            = UserNotifications::setFallback([&received](const UserNotification& n) { received << n; });
        UserNotifications::deliver({QStringLiteral("Title"), QString(), QStringLiteral("Text"), true});
        QTRY_COMPARE(received.size(), 1);
        // The lambda refers to the local list, so the former fallback is put back while that list
        // still exists.
        UserNotifications::setFallback(previous);
        QCOMPARE(received.first().informativeText, QStringLiteral("Text"));
        // A fallback takes the place of the log line; a message never goes to both here.
        QVERIFY(log.lines().isEmpty());
    }

private:
    std::unique_ptr<PrivateSessionBus> m_bus;
};

QTEST_GUILESS_MAIN(TestUserNotifications)
#include "tst_usernotifications.moc"
