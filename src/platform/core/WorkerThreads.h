#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tunelo {

// A few threads kept for work cut into pieces (a large document read at once), so that each
// piece does not pay for a thread's start. Idle threads wait without waking up. Nothing waits
// for a task to start: whoever needs its result must be able to do the work itself when no
// thread has taken it yet.
class WorkerThreads {
public:
    static WorkerThreads &shared();

    WorkerThreads() = default;
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads &) = delete;
    WorkerThreads &operator=(const WorkerThreads &) = delete;

    // Runs `task` on one of at most `threads` threads, as soon as one is free. When no thread
    // can be started, the task stays queued for the threads there are (perhaps none).
    void run(std::function<void()> task, int threads);

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    int m_idle = 0;
    bool m_stopping = false;
};

} // namespace tunelo
