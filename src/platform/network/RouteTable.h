#pragma once

#include <QHostAddress>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

struct nlmsghdr;

namespace tunelo {

// The kernel's routing table, asked through a route netlink socket: would a packet for an address
// leave on a link that can carry it now? The kernel answers within the call, so no question waits
// for the network. The socket is opened by the constructor, so the table asked is the one of the
// network namespace the constructing thread was in.
class RouteTable {
public:
    RouteTable();
    ~RouteTable();
    RouteTable(const RouteTable &) = delete;
    RouteTable &operator=(const RouteTable &) = delete;

    // False when no route netlink socket could be opened (a sandbox); then every answer is none.
    bool isReadable() const { return m_socket >= 0; }

    // Whether the kernel routes the address to this machine itself, or out over a link that is up
    // and has a carrier. None when the table cannot be asked.
    std::optional<bool> routesTo(const QHostAddress &address);
    // Whether some table holds a default route, of either family, out over such a link (not the
    // loopback one). None when the table cannot be asked.
    std::optional<bool> hasDefaultRoute();

private:
    using MessageHandler = std::function<void(const nlmsghdr *message)>;
    // Sends the request and hands every answer to it to the handler. The kernel's error code (0 for
    // none), or none when the socket failed or the answer did not come.
    std::optional<int> exchange(nlmsghdr *request, const MessageHandler &handler);
    // Whether the link is up, has a carrier and is not the loopback link (unless that is allowed).
    std::optional<bool> linkCarries(int index, bool loopbackAllowed);
    // Whether one of the links a route goes out over is up with a carrier; none when a link
    // cannot be asked.
    std::optional<bool> anyLinkCarries(const std::vector<int> &links, bool loopbackAllowed);

    int m_socket = -1;
    quint32 m_sequence = 0;
};

} // namespace tunelo
