#pragma once

#include "JXNetworkDelegate.h"
#include "NotificationCenter.h"
#include "Reachability.h"

#include <QString>
#include <QtGlobal>

#include <memory>

namespace tunelo {

// Watches whether the web host the application talks to can be reached, and the machine's sleep
// and wake, and tells its delegate. While the machine sleeps, reachability reports are dropped:
// interfaces that go down for the night say nothing about the network. Main thread only.
class JXNetwork {
public:
    // The reachability host name when the setting holds none.
    static const QString ReachabilityHostNameDefault;

    // Starts watching at once; the first verdict comes a turn of the event loop later. The
    // delegate is not owned and must outlive the watcher.
    explicit JXNetwork(JXNetworkDelegate *delegate);
    ~JXNetwork();
    JXNetwork(const JXNetwork &) = delete;
    JXNetwork &operator=(const JXNetwork &) = delete;

    void machineDidWake(const Notification &notification);
    void machineWillSleep(const Notification &notification);
    void networkStatusChanged(quint32 flags);
    void registerForNetworkNotifications();

    bool isSleeping() const { return m_isSleeping; }
    JXNetworkDelegate *delegate() const { return m_delegate; }
    // The host watched: the setting "ReachabilityHostName", else the default.
    static QString reachabilityHostName();

private:
    bool m_isSleeping = false;
    JXNetworkDelegate *m_delegate;
    std::unique_ptr<ReachabilityTarget> m_target;
};

} // namespace tunelo
