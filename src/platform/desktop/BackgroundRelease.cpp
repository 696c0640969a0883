/*
 * Hands shared pointers to a single worker thread, which drops them in batches. add() queues under
 * the mutex and wakes the worker; run() takes the whole queue, clears it unlocked and then signals
 * idle.
 */
#include "BackgroundRelease.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tunelo {

namespace {

class Releaser {
public:
    Releaser()
        : m_thread([this] { run(); })
    {
    }

    ~Releaser()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void add(std::shared_ptr<const void> object)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(std::move(object));
        }
        m_wake.notify_all();
    }

    void waitUntilIdle()
    {
        std::unique_lock lock(m_mutex);
        // An empty queue is not enough: a batch already taken is still being destroyed while
        // m_busy is set.
        m_idle.wait(lock, [this] { return m_pending.empty() && !m_busy; });
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || !m_pending.empty(); });
            // Quits only once the queue is empty, so the destructor's join also waits for pending
            // releases.
            if (m_pending.empty() && m_quit)
                return;
            std::deque<std::shared_ptr<const void>> batch;
            batch.swap(m_pending);
            m_busy = true;
            lock.unlock();
            // Runs destructors without the lock, so add() is not held up meanwhile.
            batch.clear();
            lock.lock();
            m_busy = false;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::shared_ptr<const void>> m_pending;
    bool m_busy = false;
    bool m_quit = false;
    // Declared last: the thread starts in the constructor and uses all members above.
    std::thread m_thread;
};

Releaser &releaser()
{
    static Releaser instance;
    return instance;
}

} // namespace

void releaseInBackground(std::shared_ptr<const void> object)
{
    if (object)
        releaser().add(std::move(object));
}

void waitForBackgroundReleases()
{
    releaser().waitUntilIdle();
}

} // namespace tunelo
