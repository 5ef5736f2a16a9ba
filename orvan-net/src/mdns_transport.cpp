/*
 * Carries mDNS datagrams between the network and the code that encodes and decodes them. The
 * interfaces picked by served_interfaces() go to Socket::open(), which joins the multicast group
 * on each; from then on an interface index ties everything together. receive() tells on which
 * index a packet came in, send() multicasts on a given index, and reply() goes back to a packet's
 * sender. IPv4 is required, while IPv6 runs beside it when it can be set up. Sending reports no
 * errors.
 */
#include "mdns_transport.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "orvan/net/socket_address.hpp"

namespace orvan::net::mdns {

namespace {

constexpr const char* GROUP = "224.0.0.251";
constexpr const char* GROUP6 = "ff02::fb";

// Reads errno, so it has to run before another call can overwrite it.
std::string error_text(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

}  // namespace

std::vector<Interface> served_interfaces(const std::vector<std::string>& only) {
  ifaddrs* list = nullptr;
  // A failure looks like having no interfaces, which open() turns into its error.
  if (getifaddrs(&list) != 0) return {};
  // The system lists one entry per address, so an interface with two addresses comes up twice; the
  // map gathers them under its name.
  std::map<std::string, Interface> found;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An entry may come without an address, so the pointer is tested before its family is read.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST)) continue;
    std::string name = i->ifa_name;
    bool named = std::find(only.begin(), only.end(), name) != only.end();
    if (!only.empty() && !named) continue;
    // Loopback is served only when the caller names it; an empty list means all the others.
    if ((i->ifa_flags & IFF_LOOPBACK) && !named) continue;
    Interface& it = found[name];
    it.name = name;
    it.index = if_nametoindex(i->ifa_name);
    if (i->ifa_addr->sa_family == AF_INET) {
      std::array<std::uint8_t, 4> a{};
      std::memcpy(a.data(), &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      it.ipv4.push_back(a);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      std::array<std::uint8_t, 16> a{};
      std::memcpy(a.data(), &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
      it.ipv6.push_back(a);
    }
  }
  freeifaddrs(list);
  std::vector<Interface> out;
  for (auto& [name, it] : found)
    if (!it.ipv4.empty()) out.push_back(std::move(it));
  return out;
}

namespace {

// The IPv6 socket, none when the system has no IPv6 or it cannot be set up.
core::UniqueFd open_ipv6(const std::vector<Interface>& interfaces) {
  core::UniqueFd socket(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int fd = socket.get();
  if (fd < 0) return core::UniqueFd();
  int one = 1;
  int hops = 255;
  int buffer = 1 << 20;
  sockaddr_in6 bound{};
  bound.sin6_family = AF_INET6;
  bound.sin6_port = htons(PORT);
  bound.sin6_addr = in6addr_any;
  // These three may fail without harm to the basics, so their results are not looked at; the ones
  // below are needed.
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &one, sizeof one);
  // IPV6_V6ONLY has to be set before the bind: otherwise this socket would also claim IPv4 on the
  // port the IPv4 socket already holds. IPV6_RECVPKTINFO gives receive() the interface index.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0 ||
      setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one) != 0 ||
      setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0)
    return core::UniqueFd();
  bool joined = false;
  for (const Interface& i : interfaces) {
    ipv6_mreq join{};
    inet_pton(AF_INET6, GROUP6, &join.ipv6mr_multiaddr);
    join.ipv6mr_interface = i.index;
    // The call stands first so that it runs for every interface; with `joined ||` in front, the
    // loop would stop joining after the first success.
    joined = setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join) == 0 || joined;
  }
  // One joined interface is enough here, while for IPv4 each join must succeed.
  if (!joined) return core::UniqueFd();
  return socket;
}

}  // namespace

std::expected<Socket, std::string> Socket::open(std::vector<Interface> interfaces) {
  if (interfaces.empty())
    return std::unexpected("no interface with an IPv4 address takes multicast");
  core::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int fd = socket.get();
  if (fd < 0) return std::unexpected(error_text("socket"));
  auto fail = [](std::string_view what) -> std::expected<Socket, std::string> {
    return std::unexpected(error_text(what));
  };
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail("SO_REUSEADDR");
  // Other responders on this computer hold the same port; every one gets each multicast.
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  // receive() learns the interface from this, and without it no packet could be matched to a
  // served one, so failure ends the opening.
  if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) return fail("IP_PKTINFO");
  // Room for a burst of answers from a busy network.
  int buffer = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  int ttl = 255;
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
    return fail("IP_MULTICAST_TTL");
  // Lets other programs on this computer hear us. Our own packets come back too, so a reader has
  // to cope with them.
  unsigned char loop = 1;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(PORT);
  bound.sin_addr.s_addr = htonl(INADDR_ANY);
  // The address-sharing options must be set by now, or the bind fails when another responder
  // already has the port.
  if (bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) return fail("bind 5353");
  for (const Interface& i : interfaces) {
    ip_mreqn join{};
    inet_pton(AF_INET, GROUP, &join.imr_multiaddr);
    join.imr_ifindex = static_cast<int>(i.index);
    // EADDRINUSE means the group is already joined on that interface, which is just as good.
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0 &&
        errno != EADDRINUSE)
      return fail(fmt::format("joining the group on {}", i.name));
  }
  // An invalid descriptor is a normal result and leaves the socket on IPv4 alone.
  core::UniqueFd socket6 = open_ipv6(interfaces);
  return Socket(std::move(socket), std::move(socket6), std::move(interfaces));
}

// A lost datagram is what multicast DNS expects: the next announcement or query repeats it.
void Socket::send(const std::vector<std::uint8_t>& bytes, unsigned interface) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, GROUP, &to.sin_addr);
  to.sin_port = htons(PORT);
  ip_mreqn out{};
  out.imr_ifindex = static_cast<int>(interface);
  // The outgoing interface is a setting of the socket and not of the datagram, so it is set before
  // each send. Two threads sending at once could swap each other's interface.
  setsockopt(fd_.get(), IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
  (void)::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (!fd6_.valid()) return;
  sockaddr_in6 to6{};
  to6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, GROUP6, &to6.sin6_addr);
  to6.sin6_port = htons(PORT);
  // The group address is link-local and exists on every link, so the scope says which one is
  // meant.
  to6.sin6_scope_id = interface;
  setsockopt(fd6_.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &interface, sizeof interface);
  (void)::sendto(fd6_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&to6), sizeof to6);
}

void Socket::reply(const std::vector<std::uint8_t>& bytes, const Packet& to) {
  if (to.ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, to.sender.c_str(), &a.sin6_addr);
    a.sin6_port = htons(to.sender_port);
    // A link-local sender can be reached only through the interface its packet came in on.
    a.sin6_scope_id = to.interface;
    if (fd6_.valid())
      (void)::sendto(fd6_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&a), sizeof a);
    return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, to.sender.c_str(), &a.sin_addr);
  a.sin_port = htons(to.sender_port);
  (void)::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&a), sizeof a);
}

std::optional<Packet> Socket::receive(std::chrono::milliseconds wait) {
  // Without IPv6 the second entry is left out of the count and not polled. The wait is clamped
  // because poll() takes a negative timeout as "wait forever": a deadline missed by 5 ms must give
  // 0 and not -5.
  pollfd p[2] = {{fd_.get(), POLLIN, 0}, {fd6_.get(), POLLIN, 0}};
  int count = fd6_.valid() ? 2 : 1;
  if (::poll(p, static_cast<nfds_t>(count),
             static_cast<int>(std::max<std::int64_t>(0, wait.count()))) <= 0)
    return std::nullopt;
  // When both sockets are readable IPv4 goes first; the IPv6 packet stays queued for the next
  // call.
  const bool six = !(p[0].revents & POLLIN);
  Packet packet;
  packet.ipv6 = six;
  // A longer datagram is cut to this size; after the read the buffer shrinks to what arrived.
  packet.bytes.resize(9000);
  sockaddr_storage from{};
  iovec io{packet.bytes.data(), packet.bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  // poll() can report a datagram that the kernel then discards, so the read must not block.
  ssize_t got = ::recvmsg(six ? fd6_.get() : fd_.get(), &m, MSG_DONTWAIT);
  if (got < 0) return std::nullopt;
  packet.bytes.resize(static_cast<std::size_t>(got));
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      // Copied out because the control data need not be aligned for the struct.
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      packet.interface = static_cast<unsigned>(info.ipi_ifindex);
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      packet.interface = info.ipi6_ifindex;
    }
  }
  if (auto sender = ip_port_of(from)) {
    packet.sender = std::move(sender->ip);
    packet.sender_port = sender->port;
  }
  // Packets from an interface this side does not serve are not its business.
  bool served = std::any_of(interfaces_.begin(), interfaces_.end(),
                            [&](const Interface& i) { return i.index == packet.interface; });
  // The packet is still returned, but empty, so a caller has to check the bytes and not only
  // whether there is a packet.
  if (!served) packet.bytes.clear();
  return packet;
}

}  // namespace orvan::net::mdns
