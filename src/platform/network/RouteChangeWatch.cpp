/*
 * Turns the kernel's link, address and route announcements into one plain callback: the
 * constructor joins the multicast groups and ties the socket to a notifier, whose activation
 * empties the socket before calling back.
 */
#include "RouteChangeWatch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace tunelo {

RouteChangeWatch::RouteChangeWatch(std::function<void()> changed)
    : m_changed(std::move(changed))
{
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_socket < 0)
        return;
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(m_socket, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(m_socket);
        // Makes isWatching() false and keeps the destructor from closing the same descriptor
        // number twice.
        m_socket = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { readAnnouncements(); });
}

RouteChangeWatch::~RouteChangeWatch()
{
    // The notifier must go before its descriptor is closed, or the event loop would still be
    // watching a closed, perhaps reused, number.
    m_notifier.reset();
    if (m_socket >= 0)
        ::close(m_socket);
}

void RouteChangeWatch::readAnnouncements()
{
    // What an announcement says is not read: the table is asked afresh, which also covers the
    // announcements the kernel dropped when they came faster than they were read (ENOBUFS).
    char buffer[16 * 1024];
    bool heard = false;
    for (;;) {
        const ssize_t received = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received > 0 || (received < 0 && errno == ENOBUFS)) {
            heard = true;
            continue;
        }
        if (received < 0 && errno == EINTR)
            continue;
        // Ends the drain, normally on EAGAIN: with three announcements queued, the fourth recv
        // stops here and m_changed runs once, not three times.
        break;
    }
    if (heard && m_changed)
        m_changed();
}

} // namespace tunelo
