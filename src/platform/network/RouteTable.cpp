#include "RouteTable.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tunelo {

namespace {

// The kernel queues its answer while the request is being sent, and the next part of a listing
// while the previous one is read: the wait is a safety net, not something that happens.
constexpr int kAnswerWaitMilliseconds = 200;
// A listing comes in parts of at most 32 KiB.
constexpr size_t kReceiveBufferSize = 64 * 1024;

constexpr unsigned kUnusableNextHop = RTNH_F_DEAD | RTNH_F_LINKDOWN;

// The kernel aligns every message, attribute and next hop to four bytes.
constexpr size_t aligned(size_t length)
{
    return (length + 3) & ~size_t(3);
}
constexpr size_t kHeaderLength = aligned(sizeof(nlmsghdr));
constexpr size_t kAttributeHeaderLength = aligned(sizeof(rtattr));

// A request to the kernel: the header, one fixed body and attributes.
class Request {
public:
    Request(unsigned short type, unsigned short flags)
    {
        nlmsghdr header {};
        header.nlmsg_len = kHeaderLength;
        header.nlmsg_type = type;
        header.nlmsg_flags = flags;
        std::memcpy(m_bytes, &header, sizeof header);
    }

    template<typename Body>
    void append(const Body &body) { appendBytes(&body, sizeof body); }

    void appendAttribute(unsigned short type, const void *data, size_t length)
    {
        rtattr attribute {};
        attribute.rta_type = type;
        attribute.rta_len = static_cast<unsigned short>(kAttributeHeaderLength + length);
        appendBytes(&attribute, sizeof attribute);
        appendBytes(data, length);
    }

    nlmsghdr *header() { return reinterpret_cast<nlmsghdr *>(m_bytes); }

private:
    void appendBytes(const void *data, size_t length)
    {
        const size_t at = header()->nlmsg_len;
        Q_ASSERT(at + aligned(length) <= sizeof m_bytes);
        std::memcpy(m_bytes + at, data, length);
        header()->nlmsg_len = static_cast<quint32>(at + aligned(length));
    }

    alignas(nlmsghdr) char m_bytes[128] {};
};

// The fixed body of a message, or null when the message is too short to hold one.
template<typename Body>
const Body *bodyOf(const nlmsghdr *message)
{
    if (message->nlmsg_len < kHeaderLength + sizeof(Body))
        return nullptr;
    return reinterpret_cast<const Body *>(reinterpret_cast<const char *>(message) + kHeaderLength);
}

// Walks the attributes in [data, data + length) as the kernel wrote them; one that runs past the
// end stops the walk.
template<typename Visit>
void forEachAttribute(const char *data, size_t length, Visit visit)
{
    size_t offset = 0;
    while (offset + sizeof(rtattr) <= length) {
        rtattr attribute;
        std::memcpy(&attribute, data + offset, sizeof attribute);
        if (attribute.rta_len < kAttributeHeaderLength || attribute.rta_len > length - offset)
            return;
        visit(attribute.rta_type, data + offset + kAttributeHeaderLength, attribute.rta_len - kAttributeHeaderLength);
        offset += aligned(attribute.rta_len);
    }
}

template<typename Visit>
void forEachRouteAttribute(const nlmsghdr *message, Visit visit)
{
    const size_t start = kHeaderLength + aligned(sizeof(rtmsg));
    if (message->nlmsg_len < start)
        return;
    forEachAttribute(reinterpret_cast<const char *>(message) + start, message->nlmsg_len - start, visit);
}

// The links a route leaves on, leaving out next hops the kernel marks dead or without carrier.
// A route given by a next-hop object alone names no link: -1 stands for "cannot tell".
std::vector<int> outgoingLinks(const nlmsghdr *message)
{
    std::vector<int> links;
    bool namesNextHops = false;
    forEachRouteAttribute(message, [&](unsigned short type, const char *data, size_t length) {
        if (type == RTA_OIF && length >= sizeof(int)) {
            namesNextHops = true;
            int index;
            std::memcpy(&index, data, sizeof index);
            links.push_back(index);
        } else if (type == RTA_MULTIPATH) {
            namesNextHops = true;
            size_t offset = 0;
            while (offset + sizeof(rtnexthop) <= length) {
                rtnexthop hop;
                std::memcpy(&hop, data + offset, sizeof hop);
                if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > length - offset)
                    break;
                if (!(hop.rtnh_flags & kUnusableNextHop))
                    links.push_back(hop.rtnh_ifindex);
                offset += aligned(hop.rtnh_len);
            }
        }
    });
    if (!namesNextHops)
        links.push_back(-1);
    return links;
}

} // namespace

RouteTable::RouteTable()
{
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_socket < 0)
        return;
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    if (::bind(m_socket, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

RouteTable::~RouteTable()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

std::optional<int> RouteTable::exchange(nlmsghdr *request, const MessageHandler &handler)
{
    if (m_socket < 0)
        return std::nullopt;
    const bool listing = request->nlmsg_flags & NLM_F_DUMP;
    request->nlmsg_seq = ++m_sequence;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(m_socket, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(request->nlmsg_len))
        return std::nullopt;

    std::vector<char> buffer(kReceiveBufferSize);
    const QDeadlineTimer deadline(kAnswerWaitMilliseconds);
    for (;;) {
        iovec part {buffer.data(), buffer.size()};
        msghdr header {};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        ssize_t received = ::recvmsg(m_socket, &header, MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return std::nullopt;
            pollfd readable {m_socket, POLLIN, 0};
            const int wait = int(deadline.remainingTime());
            if (wait <= 0 || ::poll(&readable, 1, wait) <= 0)
                return std::nullopt;
            continue;
        }
        if (header.msg_flags & MSG_TRUNC)
            return std::nullopt;
        // Walked by hand: the kernel's walking macros cast in the old style.
        const char *data = buffer.data();
        size_t offset = 0;
        while (offset + sizeof(nlmsghdr) <= size_t(received)) {
            const auto *message = reinterpret_cast<const nlmsghdr *>(data + offset);
            if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size_t(received) - offset)
                return std::nullopt;
            offset += aligned(message->nlmsg_len);
            // An answer to an earlier question that was given up on.
            if (message->nlmsg_seq != request->nlmsg_seq)
                continue;
            if (message->nlmsg_type == NLMSG_DONE)
                return 0;
            if (message->nlmsg_type == NLMSG_ERROR) {
                const nlmsgerr *error = bodyOf<nlmsgerr>(message);
                return error ? std::optional<int>(error->error) : std::nullopt;
            }
            handler(message);
            if (!listing)
                return 0;
        }
    }
}

std::optional<bool> RouteTable::linkCarries(int index, bool loopbackAllowed)
{
    Request request(RTM_GETLINK, NLM_F_REQUEST);
    ifinfomsg link {};
    link.ifi_family = AF_UNSPEC;
    link.ifi_index = index;
    request.append(link);
    std::optional<unsigned> flags;
    const std::optional<int> error = exchange(request.header(), [&](const nlmsghdr *message) {
        if (const ifinfomsg *answer = bodyOf<ifinfomsg>(message); answer && message->nlmsg_type == RTM_NEWLINK)
            flags = answer->ifi_flags;
    });
    if (!error)
        return std::nullopt;
    // A link that went away since the route was read carries nothing.
    if (*error != 0 || !flags)
        return false;
    if ((*flags & IFF_LOOPBACK) && !loopbackAllowed)
        return false;
    // IFF_RUNNING is the link's operational state: it goes with the carrier (a cable, an
    // associated wireless link), which the kernel keeps routes over when it is lost.
    return (*flags & IFF_UP) && (*flags & IFF_RUNNING);
}

std::optional<bool> RouteTable::anyLinkCarries(const std::vector<int> &links, bool loopbackAllowed)
{
    for (const int link : links) {
        // A route that names no link (a next-hop object alone) cannot be told apart: it counts.
        if (link < 0)
            return true;
        const std::optional<bool> carries = linkCarries(link, loopbackAllowed);
        if (!carries || *carries)
            return carries;
    }
    return false;
}

std::optional<bool> RouteTable::routesTo(const QHostAddress &address)
{
    Request request(RTM_GETROUTE, NLM_F_REQUEST);
    rtmsg route {};
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4) {
        const quint32 networkOrder = qToBigEndian(ipv4);
        route.rtm_family = AF_INET;
        route.rtm_dst_len = 32;
        request.append(route);
        request.appendAttribute(RTA_DST, &networkOrder, sizeof networkOrder);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR ipv6 = address.toIPv6Address();
        route.rtm_family = AF_INET6;
        route.rtm_dst_len = 128;
        request.append(route);
        request.appendAttribute(RTA_DST, ipv6.c, sizeof ipv6.c);
    } else {
        return false;
    }

    std::optional<unsigned char> type;
    unsigned flags = 0;
    std::vector<int> links;
    const std::optional<int> error = exchange(request.header(), [&](const nlmsghdr *message) {
        const rtmsg *answer = bodyOf<rtmsg>(message);
        if (!answer || message->nlmsg_type != RTM_NEWROUTE)
            return;
        type = answer->rtm_type;
        flags = answer->rtm_flags;
        links = outgoingLinks(message);
    });
    if (!error)
        return std::nullopt;
    // "Network is unreachable" and its kin: no route.
    if (*error != 0 || !type)
        return false;
    if (*type == RTN_LOCAL)
        return true;
    if (*type != RTN_UNICAST || (flags & kUnusableNextHop))
        return false;
    return anyLinkCarries(links, true);
}

std::optional<bool> RouteTable::hasDefaultRoute()
{
    Request request(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP);
    rtmsg everyFamily {};
    everyFamily.rtm_family = AF_UNSPEC;
    request.append(everyFamily);

    // The links are asked once the listing is over: the socket answers one question at a time.
    std::vector<int> links;
    const std::optional<int> error = exchange(request.header(), [&](const nlmsghdr *message) {
        const rtmsg *route = bodyOf<rtmsg>(message);
        if (!route || message->nlmsg_type != RTM_NEWROUTE)
            return;
        if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST || (route->rtm_flags & kUnusableNextHop))
            return;
        const std::vector<int> out = outgoingLinks(message);
        links.insert(links.end(), out.begin(), out.end());
    });
    if (!error || *error != 0)
        return std::nullopt;
    return anyLinkCarries(links, false);
}

} // namespace tunelo
