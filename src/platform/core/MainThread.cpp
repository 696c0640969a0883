#include "MainThread.h"

#include "Log.h"

#include <QCoreApplication>
#include <QThread>

#include <deque>
#include <mutex>

namespace tunelo {

namespace {

// Work waits in a queue of our own, guarded by a plain mutex, and the main loop is only woken
// to drain it. Handing the work itself through Qt's event queue would work as well, but thread
// checkers cannot see that queue's ordering and would report every hand-over as a race.
struct MainThreadQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
    bool wakeUpPosted = false;
};

MainThreadQueue &queue()
{
    static MainThreadQueue instance;
    return instance;
}

void drain()
{
    MainThreadQueue &q = queue();
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(q.mutex);
            if (q.pending.empty()) {
                q.wakeUpPosted = false;
                return;
            }
            work = std::move(q.pending.front());
            q.pending.pop_front();
        }
        work();
    }
}

} // namespace

void runOnMainThread(std::function<void()> work)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        logLine(QStringLiteral("Work for the main thread dropped: no application object"));
        return;
    }
    MainThreadQueue &q = queue();
    bool wake = false;
    {
        std::lock_guard lock(q.mutex);
        q.pending.push_back(std::move(work));
        wake = !q.wakeUpPosted;
        q.wakeUpPosted = true;
    }
    if (wake)
        QMetaObject::invokeMethod(application, &drain, Qt::QueuedConnection);
}

bool isMainThread()
{
    QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace tunelo
