#include "Reachability.h"

#include "Log.h"
#include "MainThread.h"
#include "RouteChangeWatch.h"
#include "RouteTable.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInformation>
#include <QObject>
#include <QTimer>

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

void reachabilityChanged(const QString &hostName)
{
    const std::vector<ReachabilityTarget *> targets = scheduledTargets();
    for (ReachabilityTarget *target : targets) {
        const auto &now = scheduledTargets();
        if (std::find(now.begin(), now.end(), target) != now.end() && target->hostName() == hostName)
            target->report();
    }
}

// --- The system's source

namespace {

constexpr quint32 kOffline = reachability::ConnectionRequired | reachability::InterventionRequired;

// A link going down, or a network coming up, is announced as a burst of changes to links,
// addresses and routes; the table is asked again once the burst has passed, so that a route
// replaced by deleting and adding it again is not reported as a moment offline.
constexpr int kSettleMilliseconds = 250;

bool isOffline(quint32 flags)
{
    return flags & kOffline;
}

// Each side only sees a lack of its own: the routes know nothing of a captive portal or a
// connection NetworkManager found to go nowhere, NetworkManager nothing of the one host.
// So the host is reachable only when neither says it is not.
quint32 combinedFlags(std::optional<bool> routeToHost, std::optional<quint32> networkManager)
{
    quint32 offline = 0;
    if (routeToHost && !*routeToHost)
        offline |= reachability::ConnectionRequired;
    if (networkManager && isOffline(*networkManager))
        offline |= *networkManager;
    return offline ? offline : reachability::Reachable;
}

} // namespace

struct SystemReachabilitySource::Private {
    struct Host {
        QList<QHostAddress> addresses;
        bool isAddress = false; // the name is an address itself: there is nothing to look up
        bool lookingUp = false;
        std::optional<quint32> answered;
    };

    QObject context;
    QTimer settle;
    QHash<QString, Host> hosts;
    QNetworkInformation *networkManager = nullptr;
    std::unique_ptr<RouteTable> routes;
    std::unique_ptr<RouteChangeWatch> watch;

    std::optional<bool> routeTo(const Host &host)
    {
        if (!routes)
            return std::nullopt;
        if (host.addresses.isEmpty())
            return routes->hasDefaultRoute();
        bool known = false;
        for (const QHostAddress &address : host.addresses) {
            const std::optional<bool> route = routes->routesTo(address);
            if (route && *route)
                return true;
            known = known || route.has_value();
        }
        return known ? std::optional<bool>(false) : std::nullopt;
    }

    quint32 flags(const Host &host)
    {
        std::optional<quint32> managerFlags;
        if (networkManager)
            managerFlags = flagsForNetworkReachability(int(networkManager->reachability()));
        return combinedFlags(routeTo(host), managerFlags);
    }

    void lookUp(const QString &name)
    {
        hosts[name].lookingUp = true;
        // The answer comes on the main thread; the lookup itself runs on Qt's resolver threads.
        QHostInfo::lookupHost(name, &context, [this, name](const QHostInfo &info) {
            const auto host = hosts.find(name);
            if (host == hosts.end())
                return;
            host->lookingUp = false;
            // A failed lookup (offline, most likely) keeps the addresses known before.
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
                return;
            host->addresses = info.addresses();
            judgeAgain(false);
        });
    }

    // Asks again for every host that was asked for, and reports those whose verdict changed. After
    // a change of the network, a name is looked up again when it has no addresses yet or when its
    // host has just become reachable (a new network may give other addresses).
    void judgeAgain(bool networkChanged)
    {
        QStringList changed;
        QStringList toLookUp;
        for (auto host = hosts.begin(); host != hosts.end(); ++host) {
            const quint32 now = flags(*host);
            const bool cameOnline = host->answered && isOffline(*host->answered) && !isOffline(now);
            if (networkChanged && !host->isAddress && !host->lookingUp && (host->addresses.isEmpty() || cameOnline))
                toLookUp << host.key();
            if (host->answered != now) {
                host->answered = now;
                changed << host.key();
            }
        }
        for (const QString &name : std::as_const(toLookUp))
            lookUp(name);
        for (const QString &name : std::as_const(changed))
            reachabilityChanged(name);
    }
};

SystemReachabilitySource::SystemReachabilitySource()
    : d(std::make_unique<Private>())
{
    d->routes = std::make_unique<RouteTable>();
    if (!d->routes->isReadable()) {
        logLine(QStringLiteral("The routing table cannot be read: routes do not decide reachability"));
        d->routes.reset();
    }
    if (!QCoreApplication::instance())
        return;

    d->settle.setSingleShot(true);
    d->settle.setInterval(kSettleMilliseconds);
    QObject::connect(&d->settle, &QTimer::timeout, &d->context, [this] { d->judgeAgain(true); });
    if (d->routes) {
        // A burst does not push the verdict further away: the first change of it starts the wait.
        d->watch = std::make_unique<RouteChangeWatch>([this] {
            if (!d->settle.isActive())
                d->settle.start();
        });
        if (!d->watch->isWatching())
            logLine(QStringLiteral("Route changes cannot be watched: reachability is judged at start only"));
    }

    // Only NetworkManager's backend is asked. The others (GLib's network monitor) judge well at
    // start, but on a machine without NetworkManager never report a change, so their verdict would
    // stay as it was at start.
    if (QNetworkInformation::loadBackendByName(QStringLiteral("networkmanager"))) {
        QNetworkInformation *information = QNetworkInformation::instance();
        if (information && information->backendName().compare(QStringLiteral("networkmanager"), Qt::CaseInsensitive) == 0)
            d->networkManager = information;
    }
    if (d->networkManager)
        QObject::connect(d->networkManager, &QNetworkInformation::reachabilityChanged, &d->context,
                         [this] { d->judgeAgain(true); }, Qt::QueuedConnection);
    else if (!d->routes)
        logLine(QStringLiteral("No routing table and no NetworkManager: the network counts as reachable"));
}

SystemReachabilitySource::~SystemReachabilitySource() = default;

std::optional<quint32> SystemReachabilitySource::flagsForHost(const QString &hostName)
{
    if (!d->hosts.contains(hostName)) {
        Private::Host fresh;
        QHostAddress address;
        if (address.setAddress(hostName)) {
            fresh.isAddress = true;
            fresh.addresses = {address};
        }
        d->hosts.insert(hostName, fresh);
        if (!fresh.isAddress && QCoreApplication::instance())
            d->lookUp(hostName);
    }
    Private::Host &entry = d->hosts[hostName];
    entry.answered = d->flags(entry);
    return entry.answered;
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
