/*
 * Sends notifications to the desktop's service over D-Bus without waiting for the answer, and
 * passes them to a fallback when that fails. With no session bus the fallback runs inside
 * deliver() itself; an error reply or timeout reaches it later, from the event loop. The fallback
 * function is shared by the process under a mutex, and while it is empty a system-log line takes
 * its place.
 */
#include "UserNotifications.h"

#include "Bundle.h"
#include "SystemLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMutex>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// A service that takes longer than this to answer is treated as absent.
constexpr int replyTimeoutMs = 5000;

QMutex& fallbackMutex()
{
    static QMutex mutex;
    return mutex;
}

UserNotifications::Fallback& fallbackFunction()
{
    static UserNotifications::Fallback fallback;
    return fallback;
}

void runFallback(const UserNotification& notification, const QString& reason)
{
    // Copied under the lock and called outside it, so a fallback may call setFallback() or
    // deliver() without a deadlock.
    UserNotifications::Fallback fallback;
    {
        QMutexLocker lock(&fallbackMutex());
        fallback = fallbackFunction();
    }
    if (fallback) {
        fallback(notification);
        return;
    }
    // Empty parts are skipped so that no stray separators appear: title "Done" and text "3 files"
    // without a subtitle give "Done - 3 files".
    QStringList parts{notification.title};
    if (!notification.subtitle.isEmpty())
        parts << notification.subtitle;
    if (!notification.informativeText.isEmpty())
        parts << notification.informativeText;
    SystemLog::log(QStringLiteral("User notification (%1): %2").arg(reason, parts.join(QStringLiteral(" - "))));
}

QString applicationName()
{
    const QString name = Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    return name.isEmpty() ? QStringLiteral("Orvelpath") : name;
}

} // namespace

void UserNotifications::deliver(const UserNotification& notification)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        runFallback(notification, QStringLiteral("no session bus"));
        return;
    }

    // The service has a summary and a body only; a subtitle becomes the body's first line.
    QString body = notification.informativeText;
    if (!notification.subtitle.isEmpty())
        body = notification.subtitle + QLatin1Char('\n') + body;
    QVariantMap hints;
    if (notification.playsDefaultSound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));

    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The explicit uint and int matter, since D-Bus matches calls by argument type. Here 0 asks
    // for a new notification instead of replacing one, the empty text and list mean no icon and no
    // actions, and -1 leaves the display time to the service.
    call << applicationName() << uint(0) << QString() << notification.title << body << QStringList() << hints
         << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, replyTimeoutMs));
    // The handler captures a copy of the notification, because the caller's object may be gone
    // when the answer comes. The watcher has no parent and is released by the handler, on success
    // and on error alike.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [notification](QDBusPendingCallWatcher* finished) {
                         const QDBusPendingReply<uint> reply = *finished;
                         if (reply.isError())
                             runFallback(notification, reply.error().name());
                         finished->deleteLater();
                     });
}

UserNotifications::Fallback UserNotifications::setFallback(Fallback fallback)
{
    QMutexLocker lock(&fallbackMutex());
    return std::exchange(fallbackFunction(), std::move(fallback));
}
