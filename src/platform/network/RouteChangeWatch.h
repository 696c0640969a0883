#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tunelo {

// Tells when the kernel's links, addresses or routes change, without polling: a route netlink
// socket that listens to their announcements and is read when the event loop finds it readable.
// Like RouteTable it watches the network namespace the constructing thread was in. Main thread.
class RouteChangeWatch {
public:
    // `changed` is called once for every batch of announcements read together.
    explicit RouteChangeWatch(std::function<void()> changed);
    ~RouteChangeWatch();
    RouteChangeWatch(const RouteChangeWatch &) = delete;
    RouteChangeWatch &operator=(const RouteChangeWatch &) = delete;

    // False when the socket could not be opened; then nothing is ever told.
    bool isWatching() const { return m_socket >= 0; }

private:
    void readAnnouncements();

    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_changed;
};

} // namespace tunelo
