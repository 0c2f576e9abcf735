// Opening the listeners of range and capture mode, and the accept loop.
#include <algorithm>
#include <cerrno>

#include <netinet/in.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/net_address.h"
#include "node/listen.h"
#include "node/net_util.h"
#include "node/orig_dst.h"
#include "node/server.h"

namespace korvane::node {
namespace {

// Errors after which the listener is fine and only the moment was bad
// (descriptor or memory exhaustion, a connection reset before accept).
bool temporary(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
      // The case values are errno numbers, so they count only in the system category; the same
      // number from another category means something else.
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

}  // namespace

// The listener is recorded under mu_ before its loop starts, and the lock is dropped before the
// spawn. The list and the coroutine each hold a share of it.
void Server::startTCP(std::shared_ptr<tcp::acceptor> ln, uint16_t port) {
  {
    std::lock_guard lock(mu_);
    tcpListeners_.push_back(ln);
  }
  spawn(ln->get_executor(), acceptLoop(ln, port));
}

void Server::startUDP(std::shared_ptr<udp::socket> sock, uint16_t port, bool capture) {
  {
    std::lock_guard lock(mu_);
    udpSockets_.push_back(sock);
  }
  spawn(sock->get_executor(), udpLoop(sock, port, capture));
}

std::expected<void, base::Error> Server::startRange() {
  const PortSet ports = cfg_.Ports.Without(cfg_.Reserved);
  if (ports.Empty()) return std::unexpected(base::Error("node: every requested port is reserved"));
  int tcpCount = 0, udpCount = 0;
  for (uint16_t port : ports.List) {
    if (auto ln = listenTCP(nextIO().get_executor(), cfg_.Bind, port); !ln) {
      logf("tcp %d: %s (skipped)", port, ln.error().Message().c_str());
    } else {
      startTCP(*ln, port);
      ++tcpCount;
    }
    if (auto sock = listenUDP(nextIO().get_executor(), cfg_.Bind, port, 0, false); !sock) {
      logf("udp %d: %s (skipped)", port, sock.error().Message().c_str());
    } else {
      startUDP(*sock, port, false);
      ++udpCount;
    }
  }
  if (tcpCount == 0 && udpCount == 0)
    return std::unexpected(base::Error("node: could not listen on any port"));
  logf("range mode: %d tcp / %d udp listeners on %s", tcpCount, udpCount, ports.String().c_str());
  return {};
}

std::expected<void, base::Error> Server::startCapture() {
  const int port = cfg_.CapturePort;
  const std::string addr = listenAddress(cfg_.Bind, port);
  auto ln = listenTCP(nextIO().get_executor(), cfg_.Bind, port);
  if (!ln) {
    return std::unexpected(base::Error::Wrap(
        base::Sprintf("capture: tcp listen %s: %s", addr.c_str(), ln.error().Message().c_str()), ln.error()));
  }
  startTCP(*ln, static_cast<uint16_t>(port));
  // One UDP socket per family: each reads its own family's original
  // destination. Without a bind address IPv4 must open and IPv6 may fail
  // (a host without IPv6); a bind address names the one family.
  // "::" serves both families, as it does for the TCP listener.
  boost::system::error_code bad;
  const auto bound = asio::ip::make_address(cfg_.Bind, bad);
  const std::string udpBind = !bad && bound.is_v6() && bound.is_unspecified() ? "" : cfg_.Bind;
  const int first = base::AddressFamily(udpBind) == 6 ? 6 : 4;
  auto sock = listenUDP(nextIO().get_executor(), udpBind, port, first, true);
  if (!sock) {
    return std::unexpected(base::Error::Wrap(
        base::Sprintf("capture: udp listen %s: %s", addr.c_str(), sock.error().Message().c_str()),
        sock.error()));
  }
  startUDP(*sock, static_cast<uint16_t>(port), true);
  if (udpBind.empty()) {
    if (auto sock6 = listenUDP(nextIO().get_executor(), udpBind, port, 6, true); sock6) {
      startUDP(*sock6, static_cast<uint16_t>(port), true);
    } else {
      logf("capture: %s (IPv6 UDP tests are not served)", sock6.error().Message().c_str());
    }
  }
  logf("capture mode: tcp+udp on :%d, serving 1-65535 minus reserved %s", port,
       cfg_.Reserved.String().c_str());
  spawn((*sock)->get_executor(), probeConntrack(static_cast<uint16_t>(port)));
  return {};
}

asio::awaitable<void> Server::probeConntrack(uint16_t capturePort) {
  // A tuple no client uses: "no entry" proves that the query works.
  sockaddr_storage local{}, client{};
  auto& l = reinterpret_cast<sockaddr_in&>(local);
  auto& c = reinterpret_cast<sockaddr_in&>(client);
  l.sin_family = c.sin_family = AF_INET;
  l.sin_addr.s_addr = c.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  l.sin_port = htons(capturePort);
  c.sin_port = htons(9);
  auto found = co_await origPortLookup_(local, client);
  if (found || base::Is(found.error(), ErrNoConntrackEntry())) co_return;
  logf(
      "capture: the original port of UDP tests cannot be read (%s; the conntrack query needs "
      "CAP_NET_ADMIN): UDP tests will report observed port 0",
      found.error().Message().c_str());
}

asio::awaitable<void> Server::acceptLoop(std::shared_ptr<tcp::acceptor> ln, uint16_t port) {
  asio::steady_timer backoff(ln->get_executor());
  auto delay = std::chrono::milliseconds(5);
  for (;;) {
    auto [ec, accepted] = co_await ln->async_accept(use_nothrow);
    if (ec) {
      // A closed server, a cancelled accept or an error outside temporary() ends this listener's
      // loop for good.
      if (closed_ || ec == asio::error::operation_aborted || !temporary(ec)) co_return;
      // Out of descriptors under a flood: wait for some to close, then go on.
      backoff.expires_after(delay);
      co_await backoff.async_wait(use_nothrow);
      // Failures in a row wait 5, 10, 20 ms and so on to 640, then 1000 each time; one successful
      // accept brings the delay back to 5.
      delay = std::min(delay * 2, std::chrono::milliseconds(1000));
      continue;
    }
    delay = std::chrono::milliseconds(5);
    // The connection moves to the next io_context as a bare descriptor: no
    // pending operation of one context then refers to a socket of another.
    tcp::socket sock(nextIO());
    {
      boost::system::error_code moved;
      // The protocol is needed by assign and must be read while `accepted` still owns the
      // descriptor. If that fails, nothing is released and `accepted` closes the connection as it
      // goes out of scope.
      const auto protocol = accepted.local_endpoint(moved).protocol();
      const int fd = moved ? -1 : accepted.release(moved);
      if (fd < 0) continue;
      sock.assign(protocol, fd, moved);
      // After the release no object owns the descriptor, so a failed assign has to close it here
      // or it leaks.
      if (moved) {
        ::close(fd);
        continue;
      }
    }
    // The listening port stands in when the original one cannot be read; the connection is still
    // served.
    uint16_t observed = port;
    if (cfg_.Mode == kModeCapture) {
      if (auto orig = originalDstPort(sock.native_handle()); orig) {
        observed = *orig;
      } else {
        logf("capture: SO_ORIGINAL_DST failed: %s", orig.error().Message().c_str());
      }
    }
    // Argument evaluation order is unspecified, so the executor is taken before the socket is
    // moved from.
    auto ex = sock.get_executor();
    spawn(ex, serveTCP(std::move(sock), observed));
  }
}

}  // namespace korvane::node
