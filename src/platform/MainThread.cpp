/*
 * Queues work to the application object's thread and tells whether the caller is on it.
 */
#include "MainThread.h"

#include "Log.h"

#include <QCoreApplication>
#include <QThread>

namespace tunelo {

void runOnMainThread(std::function<void()> work)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        logLine(QStringLiteral("Work for the main thread dropped: no application object"));
        return;
    }
    // Queued even on the main thread, where the work starts only after this returns.
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

bool isMainThread()
{
    QCoreApplication *application = QCoreApplication::instance();
    // False on every thread while no application object exists.
    return application && QThread::currentThread() == application->thread();
}

} // namespace tunelo
