/*
 * Puts a recording Notify service on the given bus: the constructor connects and registers, each
 * call is appended to a list, and the destructor withdraws everything.
 */
#include "FakeNotificationService.h"

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

QString connectionName()
{
    // connectToBus() returns the existing connection for a known name, so each object needs a new
    // one.
    static int next = 0;
    return QStringLiteral("fake-notification-service-%1").arg(++next);
}

} // namespace

FakeNotificationService::FakeNotificationService(const QString& busAddress)
    : m_connection(QDBusConnection::connectToBus(busAddress, connectionName()))
{
    // The object comes before the service name, so a client that sees the name finds the object.
    m_registered = m_connection.isConnected()
        && m_connection.registerObject(objectPath, this, QDBusConnection::ExportAllSlots)
        && m_connection.registerService(serviceName);
}

FakeNotificationService::~FakeNotificationService()
{
    m_connection.unregisterService(serviceName);
    m_connection.unregisterObject(objectPath);
    QDBusConnection::disconnectFromBus(m_connection.name());
}

uint FakeNotificationService::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                     const QString& summary, const QString& body, const QStringList& actions,
                                     const QVariantMap& hints, int expireTimeout)
{
    calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    // Ids start at 1.
    return uint(calls.size());
}
