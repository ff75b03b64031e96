#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A session bus of the test's own: a dbus-daemon listening on a socket in a temporary folder, with
// no activatable services, so a test may own well-known names (org.freedesktop.Notifications)
// without meeting another test's. It points DBUS_SESSION_BUS_ADDRESS at itself: make it before
// the first use of QDBusConnection::sessionBus(), which keeps its first address for the run.
class PrivateSessionBus
{
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when dbus-daemon could not be started; errorString() says why.
    QString address() const { return m_address; }
    QString errorString() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QByteArray m_previousAddress;
};
