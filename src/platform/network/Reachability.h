#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace tunelo {

// The bits of a reachability verdict, with the values the original reachability flags have: a
// listener of a verdict may keep comparing against these numbers.
namespace reachability {
constexpr quint32 Reachable = 1u << 1;            // 2
constexpr quint32 ConnectionRequired = 1u << 2;   // 4: no connection now; one would have to be made
constexpr quint32 InterventionRequired = 1u << 4; // 16: the listener has to act (a password, a switch)
} // namespace reachability

// Where reachability verdicts come from: by default the system's network information, in tests a
// source driven by hand. A source answers on the main thread; when its verdicts may have changed it
// calls reachabilityChanged().
class ReachabilitySource {
public:
    virtual ~ReachabilitySource() = default;
    // The flags for the host now; none while the source has no verdict yet (then nothing is reported).
    virtual std::optional<quint32> flagsForHost(const QString &hostName) = 0;
};

// The source every target asks. The first use without an installed source makes the system's.
ReachabilitySource &reachabilitySource();
// Installs a source (null: the system's again, made on next use) and returns the one it replaces.
std::unique_ptr<ReachabilitySource> setReachabilitySource(std::unique_ptr<ReachabilitySource> source);
// Every scheduled target asks its source again and reports. Main thread only.
void reachabilityChanged();
// The same for the targets of one host name only.
void reachabilityChanged(const QString &hostName);

// The system's source. A host is reachable when the kernel has a route to it over a link that is
// up and has a carrier (a name is resolved off the main thread; until it resolves, and when it
// does not, a default route stands for the route to it) and NetworkManager, when it runs, does not
// say the machine is offline. It reports a host only when its verdict changes. Its sockets are
// opened by the constructor, in the network namespace of the constructing thread.
class SystemReachabilitySource : public ReachabilitySource {
public:
    SystemReachabilitySource();
    ~SystemReachabilitySource() override;
    std::optional<quint32> flagsForHost(const QString &hostName) override;

    // The flags for QNetworkInformation's verdict (its Reachability value as an integer).
    static quint32 flagsForNetworkReachability(int reachability);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The watch on one host name: once scheduled, it reports the host's flags on the main thread a
// turn of the event loop later and again at every change, until it is unscheduled or destroyed.
class ReachabilityTarget {
public:
    using Callback = std::function<void(quint32 flags)>;

    explicit ReachabilityTarget(const QString &hostName);
    ~ReachabilityTarget();
    ReachabilityTarget(const ReachabilityTarget &) = delete;
    ReachabilityTarget &operator=(const ReachabilityTarget &) = delete;

    QString hostName() const { return m_hostName; }
    void setCallback(Callback callback);
    void scheduleWithMainLoop();
    void unschedule();
    bool isScheduled() const { return m_scheduled; }

    // Asks the source now and calls the callback when there is a verdict.
    void report();

private:
    QString m_hostName;
    Callback m_callback;
    bool m_scheduled = false;
    // Lets a report queued for a later turn see that the target is gone.
    std::shared_ptr<ReachabilityTarget *> m_alive;
};

} // namespace tunelo
