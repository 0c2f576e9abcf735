/*
 * Wraps socket calls for tests: opening connections and listeners, sending and receiving whole
 * messages, and watching for a peer to hang up. TcpConnect and UdpConnect share connectTo, which
 * sets the time-outs that later bound the blocking reads and writes. Fd owns a descriptor and
 * closes it on destruction, while the transfer functions take a plain int and leave ownership with
 * the caller.
 */
#include "support/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace korvane::testsupport {
namespace {

// 2500 ms becomes 2 s and 500000 µs. Zero would mean no time-out at all to the socket options this
// feeds.
timeval toTimeval(milliseconds t) {
  return timeval{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>(t.count() % 1000 * 1000)};
}

// host:port as a socket address; IPv6 literals contain ':'.
socklen_t address(const std::string& host, int port, sockaddr_storage& out) {
  out = {};
  if (host.find(':') != std::string::npos) {
    auto& a = reinterpret_cast<sockaddr_in6&>(out);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
    return sizeof(a);
  }
  auto& a = reinterpret_cast<sockaddr_in&>(out);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  return sizeof(a);
}

Fd connectTo(const std::string& host, int port, int type, milliseconds timeout) {
  sockaddr_storage addr;
  const socklen_t len = address(host, port, addr);
  Fd fd(socket(addr.ss_family, type, 0));
  if (!fd) return {};
  const timeval tv = toTimeval(timeout);
  // Set before connect, because on Linux the send time-out also bounds the connection attempt.
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return {};
  return fd;
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this check, moving an Fd onto itself would close the descriptor it is meant to keep.
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

int Fd::release() { return std::exchange(fd_, -1); }

Fd TcpConnect(const std::string& host, int port, milliseconds timeout) {
  return connectTo(host, port, SOCK_STREAM, timeout);
}

Fd UdpConnect(const std::string& host, int port, milliseconds timeout) {
  Fd fd = connectTo(host, port, SOCK_DGRAM, timeout);
  if (fd) {
    // 4 MiB, so bursts of datagrams are less likely to be dropped before the test reads them.
    // Forcing the size needs a privilege; the result is ignored, so without it the socket keeps
    // its default buffer.
    const int size = 4 << 20;
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
  }
  return fd;
}

void SetReadTimeout(int fd, milliseconds timeout) {
  const timeval tv = toTimeval(timeout);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

bool SendAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process. A send may take just part of the bytes, hence the loop.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

bool SendText(int fd, std::string_view text) {
  return SendAll(fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::optional<std::vector<uint8_t>> RecvExact(int fd, size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t got = 0; got < n;) {
    const ssize_t r = recv(fd, out.data() + got, n - got, 0);
    // Bytes read before a failure are discarded with the buffer. For n = 0 the loop never runs and
    // the result is an empty vector, not nullopt.
    if (r <= 0) return std::nullopt;
    got += static_cast<size_t>(r);
  }
  return out;
}

int64_t RecvAll(int fd) {
  std::vector<uint8_t> buf(1 << 20);
  int64_t total = 0;
  for (;;) {
    const ssize_t r = recv(fd, buf.data(), buf.size(), 0);
    // End of stream, time-out and error all end here, so the count alone does not tell them apart.
    if (r <= 0) return total;
    total += r;
  }
}

std::string RecvText(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::optional<std::vector<uint8_t>> RecvDatagram(int fd) {
  std::vector<uint8_t> buf(65536);
  const ssize_t r = recv(fd, buf.data(), buf.size(), 0);
  // Zero is a valid result here, unlike on a stream: an empty datagram gives an empty vector.
  if (r < 0) return std::nullopt;
  buf.resize(static_cast<size_t>(r));
  return buf;
}

int LocalPort(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
}

Fd TcpListen(int port, int backlog) {
  // Close-on-exec keeps a program started by the test from inheriting the listener and holding its
  // port open.
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd.get(), backlog) != 0)
    return Fd();
  return fd;
}

bool PeerClosed(int fd, milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::vector<uint8_t> sink(64 * 1024);
  for (;;) {
    const ssize_t n = recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
    // Pending data must be drained first, since end of stream becomes visible only after it.
    if (n > 0) continue;
    const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // The result is not needed: the next recv finds out whether data, a close or nothing came.
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

}  // namespace korvane::testsupport
