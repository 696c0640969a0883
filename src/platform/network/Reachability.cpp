/*
 * Reports to scheduled targets whether their hosts can be reached. A target asks the installed
 * source anew at each report, so a source swapped in by setReachabilitySource() also serves
 * targets scheduled earlier. When a source sees a change, reachabilityChanged() walks the shared
 * list and each target passes its flags to its callback. The list and the installed source are
 * statics without a lock, so they rely on being used from the main thread.
 */
#include "Reachability.h"

#include "Log.h"
#include "MainThread.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QObject>

#include <algorithm>
#include <vector>

namespace tunelo {

namespace {

std::unique_ptr<ReachabilitySource> &installedSource()
{
    static std::unique_ptr<ReachabilitySource> source;
    return source;
}

// The scheduled targets; touched on the main thread only.
std::vector<ReachabilityTarget *> &scheduledTargets()
{
    static std::vector<ReachabilityTarget *> targets;
    return targets;
}

} // namespace

ReachabilitySource &reachabilitySource()
{
    std::unique_ptr<ReachabilitySource> &source = installedSource();
    if (!source)
        source = std::make_unique<SystemReachabilitySource>();
    return *source;
}

std::unique_ptr<ReachabilitySource> setReachabilitySource(std::unique_ptr<ReachabilitySource> source)
{
    // The caller becomes the owner of the old source. The swap reports nothing by itself;
    // scheduled targets meet the new source at their next report.
    std::unique_ptr<ReachabilitySource> previous = std::move(installedSource());
    installedSource() = std::move(source);
    return previous;
}

void reachabilityChanged()
{
    // A callback may unschedule targets (or schedule new ones): walk a copy, and skip the gone.
    const std::vector<ReachabilityTarget *> targets = scheduledTargets();
    for (ReachabilityTarget *target : targets) {
        // Looked up afresh for each target, comparing addresses only, so a target destroyed by an
        // earlier callback is never dereferenced. One scheduled during the walk is not in the copy
        // and gets its first report from scheduleWithMainLoop().
        const auto &now = scheduledTargets();
        if (std::find(now.begin(), now.end(), target) != now.end())
            target->report();
    }
}

// --- The system's source

struct SystemReachabilitySource::Private {
    QNetworkInformation *information = nullptr;
    // The receiver of the change signal: destroyed with the source, it ends the connection and
    // drops calls still queued.
    QObject context;
};

SystemReachabilitySource::SystemReachabilitySource()
    : d(std::make_unique<Private>())
{
    // Without an application object information stays null, and flagsForHost() then answers
    // Reachable for as long as this source lives.
    if (!QCoreApplication::instance())
        return;
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        d->information = QNetworkInformation::instance();
    if (!d->information) {
        logLine(QStringLiteral("No network information backend: the network counts as reachable"));
        return;
    }
    QObject::connect(d->information, &QNetworkInformation::reachabilityChanged, &d->context,
                     [] { reachabilityChanged(); }, Qt::QueuedConnection);
}

SystemReachabilitySource::~SystemReachabilitySource() = default;

std::optional<quint32> SystemReachabilitySource::flagsForHost(const QString &)
{
    if (!d->information)
        return reachability::Reachable;
    return flagsForNetworkReachability(int(d->information->reachability()));
}

// Online gives 2, Disconnected 4, and Local or Site 2 | 4 = 6. The Reachable bit alone therefore
// does not mean the web can be reached; ConnectionRequired has to be looked at too.
quint32 SystemReachabilitySource::flagsForNetworkReachability(int value)
{
    switch (QNetworkInformation::Reachability(value)) {
    case QNetworkInformation::Reachability::Online:
        return reachability::Reachable;
    case QNetworkInformation::Reachability::Disconnected:
        return reachability::ConnectionRequired;
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
        // The local network answers, a host on the web does not.
        return reachability::Reachable | reachability::ConnectionRequired;
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    // A backend that cannot tell must not keep the listener offline.
    return 0;
}

// --- Targets

ReachabilityTarget::ReachabilityTarget(const QString &hostName)
    : m_hostName(hostName)
    , m_alive(std::make_shared<ReachabilityTarget *>(this))
{
}

ReachabilityTarget::~ReachabilityTarget()
{
    // The shared list holds raw pointers, so a target must leave it before it is gone.
    unschedule();
}

void ReachabilityTarget::setCallback(Callback callback)
{
    m_callback = std::move(callback);
}

void ReachabilityTarget::scheduleWithMainLoop()
{
    // A second entry in the list would make the target report twice at every change.
    if (m_scheduled)
        return;
    m_scheduled = true;
    scheduledTargets().push_back(this);
    // The first verdict comes on a later turn, once whoever scheduled the target has finished.
    runOnMainThread([alive = std::weak_ptr<ReachabilityTarget *>(m_alive)] {
        // The weak pointer no longer locks once the target is destroyed, and isScheduled() catches
        // one that was unscheduled in the meantime.
        if (const auto target = alive.lock(); target && (*target)->isScheduled())
            (*target)->report();
    });
}

void ReachabilityTarget::unschedule()
{
    if (!m_scheduled)
        return;
    m_scheduled = false;
    auto &targets = scheduledTargets();
    targets.erase(std::remove(targets.begin(), targets.end(), this), targets.end());
}

void ReachabilityTarget::report()
{
    const std::optional<quint32> flags = reachabilitySource().flagsForHost(m_hostName);
    // No flags means the source has no verdict yet, and the callback is left alone until a later
    // report.
    if (flags && m_callback)
        m_callback(*flags);
}

} // namespace tunelo
