/*
 * Posts to a NotificationCenter and checks the delivery: observers run before post() returns, in
 * the order they were added, and only for the name they asked for. Two of the cases change the set
 * of observers from inside a running post. Each case has its own center and records calls in
 * locals captured by reference, so nothing carries over.
 */
#include "platform/NotificationCenter.h"

#include <QtTest>

class TestNotificationCenter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deliversSynchronouslyInRegistrationOrder()
    {
        NotificationCenter center;
        QStringList calls;
        center.addObserver(QStringLiteral("A"), [&](const Notification& n) {
            calls << QStringLiteral("first:") + n.userInfo.value(QStringLiteral("k")).toString();
        });
        center.addObserver(QStringLiteral("B"), [&](const Notification&) { calls << QStringLiteral("other"); });
        center.addObserver(QStringLiteral("A"), [&](const Notification& n) { calls << QStringLiteral("second:") + n.name; });

        center.post(QStringLiteral("A"), {{QStringLiteral("k"), QStringLiteral("v")}});
        QCOMPARE(calls, QStringList({QStringLiteral("first:v"), QStringLiteral("second:A")}));
    }

    void removedObserversAreNotCalled()
    {
        NotificationCenter center;
        int calls = 0;
        // Declared before the first lambda, which captures it by reference, and filled in once
        // both observers exist; a post before that would remove token 0 instead.
        NotificationCenter::Token second = 0;
        center.addObserver(QStringLiteral("A"), [&](const Notification&) {
            ++calls;
            center.removeObserver(second); // removed during the post: skipped in this post too
        });
        second = center.addObserver(QStringLiteral("A"), [&](const Notification&) { calls += 100; });
        center.post(QStringLiteral("A"));
        QCOMPARE(calls, 1);
        center.post(QStringLiteral("A"));
        QCOMPARE(calls, 2);
    }

    void anObserverMayPostAndAddObservers()
    {
        NotificationCenter center;
        QStringList calls;
        center.addObserver(QStringLiteral("A"), [&](const Notification&) {
            calls << QStringLiteral("A");
            // Registered while "A" is being delivered, so it has to wait for a later post;
            // otherwise the list would also hold "late".
            center.addObserver(QStringLiteral("A"), [&](const Notification&) { calls << QStringLiteral("late"); });
            center.post(QStringLiteral("B"));
        });
        center.addObserver(QStringLiteral("B"), [&](const Notification&) { calls << QStringLiteral("B"); });
        center.post(QStringLiteral("A"));
        QCOMPARE(calls, QStringList({QStringLiteral("A"), QStringLiteral("B")}));
    }
};

QTEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_notificationcenter.moc"
