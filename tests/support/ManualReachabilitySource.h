#pragma once

#include "Reachability.h"

#include <QHash>

#include <optional>

namespace tunelo::test {

// A reachability source driven by hand: no verdict until a test gives one, so that no window made
// by a test starts web requests unasked. setFlags() reports to every scheduled target at once.
class ManualReachabilitySource : public ReachabilitySource {
public:
    std::optional<quint32> flagsForHost(const QString &hostName) override
    {
        askedHosts.append(hostName);
        return m_flags;
    }

    void setFlags(std::optional<quint32> flags)
    {
        m_flags = flags;
        reachabilityChanged();
    }
    std::optional<quint32> flags() const { return m_flags; }

    QStringList askedHosts;

private:
    std::optional<quint32> m_flags;
};

// Installs a fresh manual source for the life of the value and puts the previous one back.
class ScopedManualReachability {
public:
    ScopedManualReachability()
    {
        auto source = std::make_unique<ManualReachabilitySource>();
        m_source = source.get();
        m_previous = setReachabilitySource(std::move(source));
    }
    ~ScopedManualReachability() { setReachabilitySource(std::move(m_previous)); }
    ScopedManualReachability(const ScopedManualReachability &) = delete;
    ScopedManualReachability &operator=(const ScopedManualReachability &) = delete;

    ManualReachabilitySource *operator->() const { return m_source; }

private:
    ManualReachabilitySource *m_source;
    std::unique_ptr<ReachabilitySource> m_previous;
};

} // namespace tunelo::test
