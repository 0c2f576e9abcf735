/*
 * Asks the kernel's connection tracking table, over netlink, which port a UDP client first sent
 * to. ConntrackOrigPort has conntrackRequest build the query from the reply direction of the flow,
 * sends it, waits for an answer and passes that to parseConntrackReply, which digs the port out of
 * the original direction. Msg writes the nested attributes and find reads them back; both copy
 * headers with memcpy rather than cast into the byte buffer.
 */
#include "node/conntrack.h"

#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "node/net_util.h"

namespace korvane::node {
namespace {

// A netlink message under construction: attributes appended, nests closed.
struct Msg {
  std::vector<uint8_t> buf;

  // Appends one attribute and returns its offset. The stored length leaves out the padding, while
  // the buffer grows to a multiple of 4: a 2-byte port has length 6 but takes 8 bytes, the last
  // two zeroed by resize.
  size_t put(uint16_t type, const void* data, size_t len) {
    const size_t at = buf.size();
    nlattr a{static_cast<uint16_t>(NLA_HDRLEN + len), type};
    buf.resize(at + NLA_ALIGN(NLA_HDRLEN + len));
    std::memcpy(buf.data() + at, &a, sizeof(a));
    if (len > 0) std::memcpy(buf.data() + at + NLA_HDRLEN, data, len);
    return at;
  }
  size_t open(uint16_t type) { return put(type | NLA_F_NESTED, nullptr, 0); }
  // Takes an offset, not a pointer, because buf may move as it grows. The length written covers
  // all that was appended since open, so an inner nest must be filled before its outer one is
  // closed.
  void close(size_t at) {
    const auto len = static_cast<uint16_t>(buf.size() - at);
    std::memcpy(buf.data() + at, &len, sizeof(len));
  }
};

// The attribute of `type` among those in `attrs`, or an empty span.
std::span<const uint8_t> find(std::span<const uint8_t> attrs, uint16_t type) {
  while (attrs.size() >= NLA_HDRLEN) {
    nlattr a;
    std::memcpy(&a, attrs.data(), sizeof(a));
    // A length below the header size would make the subtraction below wrap, and a length of 0
    // would keep the loop from advancing.
    if (a.nla_len < NLA_HDRLEN || a.nla_len > attrs.size()) break;
    // The mask drops the nested and byte-order flags, which share the type field.
    if ((a.nla_type & NLA_TYPE_MASK) == type) return attrs.subspan(NLA_HDRLEN, a.nla_len - NLA_HDRLEN);
    // The last attribute may come without its padding, so the step is capped at what is left.
    attrs = attrs.subspan(std::min<size_t>(NLA_ALIGN(a.nla_len), attrs.size()));
  }
  return {};
}

base::Error sysError(int err) { return base::Error(std::string("node: conntrack: ") + std::strerror(err)); }

}  // namespace

const base::Error& ErrNoConntrackEntry() {
  static const base::Error err("node: conntrack: no entry for this client");
  return err;
}

std::vector<uint8_t> conntrackRequest(const sockaddr_storage& local, const sockaddr_storage& client) {
  const int family = local.ss_family;
  if ((family != AF_INET && family != AF_INET6) || client.ss_family != family) return {};
  const bool v6 = family == AF_INET6;
  const auto& l4 = reinterpret_cast<const sockaddr_in&>(local);
  const auto& c4 = reinterpret_cast<const sockaddr_in&>(client);
  const auto& l6 = reinterpret_cast<const sockaddr_in6&>(local);
  const auto& c6 = reinterpret_cast<const sockaddr_in6&>(client);
  Msg m;
  // Leaves room for both headers, which are filled in last because the total length is known only
  // then: 72 bytes for IPv4, made of 16 + 4 for the headers and 52 for the reply tuple.
  m.buf.resize(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg)));
  const size_t reply = m.open(CTA_TUPLE_REPLY);
  const size_t ip = m.open(CTA_TUPLE_IP);
  if (v6) {
    // Source is the node and destination the client, as the tuple describes the reply. Addresses
    // and ports are copied as they stand, already in network byte order.
    m.put(CTA_IP_V6_SRC, &l6.sin6_addr, 16);
    m.put(CTA_IP_V6_DST, &c6.sin6_addr, 16);
  } else {
    m.put(CTA_IP_V4_SRC, &l4.sin_addr, 4);
    m.put(CTA_IP_V4_DST, &c4.sin_addr, 4);
  }
  m.close(ip);
  const size_t proto = m.open(CTA_TUPLE_PROTO);
  const uint8_t udp = IPPROTO_UDP;
  m.put(CTA_PROTO_NUM, &udp, 1);
  m.put(CTA_PROTO_SRC_PORT, v6 ? &l6.sin6_port : &l4.sin_port, 2);
  m.put(CTA_PROTO_DST_PORT, v6 ? &c6.sin6_port : &c4.sin_port, 2);
  m.close(proto);
  m.close(reply);
  nlmsghdr h{static_cast<uint32_t>(m.buf.size()), (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET,
             NLM_F_REQUEST | NLM_F_ACK, 1, 0};
  std::memcpy(m.buf.data(), &h, sizeof(h));
  const nfgenmsg g{static_cast<uint8_t>(family), NFNETLINK_V0, 0};
  std::memcpy(m.buf.data() + NLMSG_HDRLEN, &g, sizeof(g));
  return m.buf;
}

std::expected<uint16_t, base::Error> parseConntrackReply(std::span<const uint8_t> reply) {
  if (reply.size() < NLMSG_HDRLEN) return std::unexpected(base::Error("node: conntrack: short answer"));
  nlmsghdr h;
  std::memcpy(&h, reply.data(), sizeof(h));
  // Trusts neither length alone: the header's claim is capped at the bytes received.
  const size_t len = std::min<size_t>(h.nlmsg_len, reply.size());
  if (h.nlmsg_type == NLMSG_ERROR) {
    nlmsgerr e{};
    if (len >= NLMSG_HDRLEN + sizeof(e.error))
      std::memcpy(&e.error, reply.data() + NLMSG_HDRLEN, sizeof(e.error));
    if (e.error == -ENOENT) return std::unexpected(ErrNoConntrackEntry());
    // An error of 0 is a bare acknowledgement, or a message too short to hold a code; neither
    // brings an entry, so it becomes EPROTO.
    return std::unexpected(sysError(e.error < 0 ? -e.error : EPROTO));
  }
  const size_t attrsAt = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg));
  // Also keeps the subtraction in the next step from wrapping.
  if (len < attrsAt) return std::unexpected(base::Error("node: conntrack: short answer"));
  const auto attrs = reply.subspan(attrsAt, len - attrsAt);
  // find on an empty span gives an empty span, so a missing level at any depth ends in the size
  // check below.
  const auto port = find(find(find(attrs, CTA_TUPLE_ORIG), CTA_TUPLE_PROTO), CTA_PROTO_DST_PORT);
  if (port.size() < 2) return std::unexpected(base::Error("node: conntrack: entry without a port"));
  // The port is in network byte order: bytes 0x14 0x51 give 5201.
  return static_cast<uint16_t>(port[0] << 8 | port[1]);
}

// The addresses come by value because an awaitable starts only when awaited, when a caller's
// references might be gone.
boost::asio::awaitable<std::expected<uint16_t, base::Error>> ConntrackOrigPort(sockaddr_storage local,
                                                                               sockaddr_storage client) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto req = conntrackRequest(local, client);
  if (req.empty())
    co_return std::unexpected(base::Error("node: conntrack: mixed or unknown address families"));
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_NETFILTER);
  if (fd < 0) co_return std::unexpected(sysError(errno));
  const auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor nl(ex, fd);  // closes fd
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
    co_return std::unexpected(sysError(errno));
  // The kernel usually answers within the send; the wait is for when it does not.
  boost::asio::steady_timer timer(ex, kConntrackWait);
  std::vector<uint8_t> buf(8192);
  // Reads first and waits only when nothing is there. The timer is set once outside the loop, so
  // repeated wake-ups share one time limit.
  for (;;) {
    const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n >= 0) co_return parseConntrackReply(std::span<const uint8_t>(buf).first(static_cast<size_t>(n)));
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) co_return std::unexpected(sysError(errno));
    auto ready = co_await (nl.async_wait(boost::asio::posix::stream_descriptor::wait_read, use_nothrow) ||
                           timer.async_wait(use_nothrow));
    // Index 0 is the socket's wait; otherwise the timer finished first.
    if (ready.index() != 0) co_return std::unexpected(sysError(ETIMEDOUT));
  }
}

}  // namespace korvane::node
