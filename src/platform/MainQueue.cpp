#include "MainQueue.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

void MainQueue::async(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void MainQueue::after(std::chrono::milliseconds delay, std::function<void()> work)
{
    // Timers belong to the thread that starts them, so hop to the main thread first.
    async([delay, work = std::move(work)]() mutable {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
    });
}

void BackgroundQueue::async(std::function<void()> work)
{
    QThreadPool::globalInstance()->start(std::move(work));
}
