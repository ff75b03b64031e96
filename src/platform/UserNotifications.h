#pragma once

#include <QString>

#include <functional>

struct UserNotification
{
    QString title;
    QString subtitle;
    QString informativeText;
    // The desktop's default sound for a new message.
    bool playsDefaultSound = true;
};

// The desktop's user notifications, over org.freedesktop.Notifications on the session bus. Every
// notification is handed to the service, also while the client is the active application; the
// service decides nothing about that. When no service answers (no session bus, no owner of the
// name, an error or no reply), the fallback gets the notification instead: by default a line in
// the system log. Call on the main thread: the service's answer arrives through its event loop.
class UserNotifications
{
public:
    static void deliver(const UserNotification& notification);

    using Fallback = std::function<void(const UserNotification&)>;
    // Replaces the fallback (the application shell may show a tray message); an empty one
    // restores the log line. Returns the previous fallback.
    static Fallback setFallback(Fallback fallback);
};
