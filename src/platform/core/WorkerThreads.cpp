/*
 * Runs queued tasks, oldest first, on threads started on demand and kept until destruction. One
 * mutex guards the queue and the counters and is released while a task runs. The destructor lets
 * the threads drain the queue before joining them.
 */
#include "WorkerThreads.h"

#include <system_error>

namespace tunelo {

WorkerThreads &WorkerThreads::shared()
{
    static WorkerThreads threads;
    return threads;
}

WorkerThreads::~WorkerThreads()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void WorkerThreads::run(std::function<void()> task, int threads)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
    // The queue already holds the new task: with one idle thread and two tasks, that thread is
    // spoken for, so another is started if allowed.
    if (m_idle >= int(m_tasks.size())) {
        lock.unlock();
        m_wake.notify_one();
        return;
    }
    if (int(m_threads.size()) < threads) {
        try {
            m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Out of threads: the queue waits for the ones there are.
        }
    }
}

void WorkerThreads::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        --m_idle;
        if (m_tasks.empty())
            return;
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

} // namespace tunelo
