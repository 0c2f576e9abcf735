#include "node/listen.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fstream>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

#include "node/net_util.h"
#include "node/orig_dst.h"

namespace korvane::node {
namespace {

namespace ip = boost::asio::ip;
using boost::system::error_code;

// UDP tests need room for bursts: 4 MiB keeps loopback sends loss-free.
constexpr int kUDPBuffer = 4 << 20;

struct BindAddr {
  ip::address Addr;
  bool DualStack = false;
};

// `family` 4 or 6 keeps an empty bind to that family; 0 takes both.
std::expected<BindAddr, base::Error> bindAddress(std::string_view bind, int family, const char* net,
                                                 int port) {
  if (bind.empty()) {
    if (family == 4) return BindAddr{ip::address_v4::any()};
    return BindAddr{ip::address_v6::any(), family == 0};
  }
  error_code ec;
  auto addr = ip::make_address(std::string(bind), ec);
  if (ec) {
    return std::unexpected(
        base::Error(base::Sprintf("listen %s %s: bad bind address", net, listenAddress(bind, port).c_str())));
  }
  return BindAddr{addr};
}

base::Error listenError(const char* net, std::string_view bind, int port, const char* step,
                        const error_code& ec) {
  // The step tells apart failures on the same address; a taken port, for example, ends in "bind:
  // Address already in use".
  return base::Error(base::Sprintf("listen %s %s: %s: %s", net, listenAddress(bind, port).c_str(), step,
                                   ec.message().c_str()));
}

void setBuffers(int fd) {
  // The forcing variants pass the system limit when running as root.
  for (auto [force, plain] : {std::pair{SO_RCVBUFFORCE, SO_RCVBUF}, std::pair{SO_SNDBUFFORCE, SO_SNDBUF}}) {
    // Forcing needs CAP_NET_ADMIN; the plain option is silently capped at the system limit.
    // Neither outcome is reported, since the socket also works with smaller buffers.
    if (setsockopt(fd, SOL_SOCKET, force, &kUDPBuffer, sizeof(kUDPBuffer)) != 0) {
      setsockopt(fd, SOL_SOCKET, plain, &kUDPBuffer, sizeof(kUDPBuffer));
    }
  }
}

// An empty bind means both families; a host without IPv6 falls back to IPv4.
template <class Socket, class Protocol>
error_code openSocket(Socket& s, BindAddr& b, Protocol v4, Protocol v6) {
  error_code ec;
  s.open(b.Addr.is_v4() ? v4 : v6, ec);
  if (ec && b.DualStack) {
    b = BindAddr{ip::address_v4::any()};
    s.open(v4, ec);
  }
  // Must come before bind. The system default may be v6-only, which would shut out IPv4 peers.
  if (!ec && b.DualStack) s.set_option(ip::v6_only(false), ec);
  return ec;
}

// How often this network namespace's kernel sends a SYN-ACK again; unknown
// counts as the kernel's default, 5.
int synAckRetries() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_synack_retries");
  int n = 5;
  in >> n;
  return in ? n : 5;
}

// A SYN's source address is as much a claim as a UDP one, and the kernel, not
// the node, answers it: by default with a SYN-ACK sent 6 times in 31 s toward
// an address that never answers, 6 times the SYN's bytes. The listener asks
// for one retransmission (a client that lost it sends its SYN again and gets
// another), unless the system is set to fewer.
error_code limitSynAckRetries(int fd) {
  static const int retries = synAckRetries();
  if (retries <= 1) return {};
  const int once = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_SYNCNT, &once, sizeof once) == 0) return {};
  return error_code(errno, boost::system::system_category());
}

}  // namespace

std::expected<std::shared_ptr<ip::tcp::acceptor>, base::Error> listenTCP(
    const boost::asio::any_io_executor& ex, std::string_view bind, int port) {
  auto b = bindAddress(bind, 0, "tcp", port);
  if (!b) return std::unexpected(b.error());
  auto ln = std::make_shared<ip::tcp::acceptor>(ex);
  if (auto ec = openSocket(*ln, *b, ip::tcp::v4(), ip::tcp::v6()); ec) {
    return std::unexpected(listenError("tcp", bind, port, "socket", ec));
  }
  error_code ec;
  ln->set_option(ip::tcp::acceptor::reuse_address(true), ec);
  if (ec = limitSynAckRetries(ln->native_handle()); ec) {
    return std::unexpected(listenError("tcp", bind, port, "setsockopt", ec));
  }
  if (ln->bind({b->Addr, static_cast<uint16_t>(port)}, ec); ec) {
    return std::unexpected(listenError("tcp", bind, port, "bind", ec));
  }
  if (ln->listen(4096, ec); ec) return std::unexpected(listenError("tcp", bind, port, "listen", ec));
  return ln;
}

std::expected<std::shared_ptr<ip::udp::socket>, base::Error> listenUDP(const boost::asio::any_io_executor& ex,
                                                                       std::string_view bind, int port,
                                                                       int family, bool origDst) {
  const char* net = family == 4 ? "udp4" : family == 6 ? "udp6" : "udp";
  auto b = bindAddress(bind, family, net, port);
  if (!b) return std::unexpected(b.error());
  if ((family == 4 && !b->Addr.is_v4()) || (family == 6 && !b->Addr.is_v6())) {
    return std::unexpected(base::Error(base::Sprintf("listen %s %s: bind address of the other family", net,
                                                     listenAddress(bind, port).c_str())));
  }
  auto sock = std::make_shared<ip::udp::socket>(ex);
  if (auto ec = openSocket(*sock, *b, ip::udp::v4(), ip::udp::v6()); ec) {
    return std::unexpected(listenError(net, bind, port, "socket", ec));
  }
  const int fd = sock->native_handle();
  setBuffers(fd);
  error_code ec;
  // An IPv6-only socket leaves IPv4 to its own socket on the same port.
  if (family == 6) sock->set_option(ip::v6_only(true), ec);
  const int on = 1;
  const bool v6 = b->Addr.is_v6();
  if (!ec && origDst &&
      setsockopt(fd, v6 ? SOL_IPV6 : SOL_IP, v6 ? kIPv6OrigDstAddr : kIPOrigDstAddr, &on, sizeof(on)) != 0) {
    ec = error_code(errno, boost::system::system_category());
  }
  if (ec) return std::unexpected(listenError(net, bind, port, "setsockopt", ec));
  if (sock->bind({b->Addr, static_cast<uint16_t>(port)}, ec); ec) {
    return std::unexpected(listenError(net, bind, port, "bind", ec));
  }
  sock->non_blocking(true, ec);
  return sock;
}

}  // namespace korvane::node
