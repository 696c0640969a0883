#include "JXNetwork.h"

#include "AppSettings.h"
#include "SystemSleep.h"
#include "UserDefaults.h"

namespace tunelo {

const QString JXNetwork::ReachabilityHostNameDefault = QStringLiteral("developer.echonest.com");

JXNetwork::JXNetwork(JXNetworkDelegate *delegate)
    : m_delegate(delegate)
{
    registerForNetworkNotifications();
    NotificationCenter &workspace = workspaceNotificationCenter();
    workspace.addObserver(this, WorkspaceWillSleepNotification, nullptr,
                          [this](const Notification &notification) { machineWillSleep(notification); });
    workspace.addObserver(this, WorkspaceDidWakeNotification, nullptr,
                          [this](const Notification &notification) { machineDidWake(notification); });
    observeSystemSleep();
}

JXNetwork::~JXNetwork()
{
    workspaceNotificationCenter().removeObserver(this);
    m_target.reset();
    m_delegate = nullptr;
}

QString JXNetwork::reachabilityHostName()
{
    const QString host = UserDefaults::standard().stringForKey(settings::ReachabilityHostName).trimmed();
    return host.isEmpty() ? ReachabilityHostNameDefault : host;
}

void JXNetwork::registerForNetworkNotifications()
{
    m_target = std::make_unique<ReachabilityTarget>(reachabilityHostName());
    m_target->setCallback([this](quint32 flags) { networkStatusChanged(flags); });
    m_target->scheduleWithMainLoop();
}

void JXNetwork::networkStatusChanged(quint32 flags)
{
    if (m_isSleeping || !m_delegate)
        return;
    // Only "a connection would have to be made" and "the listener has to act" mean offline; the
    // reachable bit is not asked, so a source that cannot tell leaves the listener online.
    if (flags & (reachability::ConnectionRequired | reachability::InterventionRequired)) {
        if (m_delegate->implementsDisconnectedFromInternetNotification())
            m_delegate->disconnectedFromInternetNotification();
    } else if (m_delegate->implementsConnectedToInternetNotification()) {
        m_delegate->connectedToInternetNotification();
    }
}

void JXNetwork::machineWillSleep(const Notification &)
{
    m_isSleeping = true;
    if (m_delegate && m_delegate->implementsPause())
        m_delegate->pause();
}

void JXNetwork::machineDidWake(const Notification &)
{
    // The next change report decides; the state at wake is not asked for.
    m_isSleeping = false;
}

} // namespace tunelo
