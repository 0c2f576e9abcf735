#pragma once
// Plain blocking sockets for tests, every call bounded by a time-out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::testsupport {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

using std::chrono::milliseconds;

// A connected TCP socket to host:port (IPv4 or IPv6 literal) whose reads and
// writes time out after `timeout`; an empty Fd when the connection failed.
Fd TcpConnect(const std::string& host, int port, milliseconds timeout = std::chrono::seconds(5));
// A UDP socket connected to host:port, reads timing out after `timeout`.
Fd UdpConnect(const std::string& host, int port, milliseconds timeout = std::chrono::seconds(2));
// Changes the read time-out of a socket.
void SetReadTimeout(int fd, milliseconds timeout);

bool SendAll(int fd, std::span<const uint8_t> bytes);
bool SendText(int fd, std::string_view text);
// Exactly n bytes, or nothing on time-out, error or end of stream.
std::optional<std::vector<uint8_t>> RecvExact(int fd, size_t n);
// Reads until end of stream or error; returns the byte count.
int64_t RecvAll(int fd);
// Everything the peer sends until it closes (or a read times out).
std::string RecvText(int fd);
// One datagram (up to 65536 bytes), or nothing on time-out.
std::optional<std::vector<uint8_t>> RecvDatagram(int fd);

// A TCP socket listening on 127.0.0.1:port (0 picks a free one) that nobody
// accepts from: the kernel completes up to `backlog` connections, which then
// stay silent, as a server that never answers.
Fd TcpListen(int port = 0, int backlog = 1024);
// Whether the peer ends the connection (end of stream or reset) within
// `wait`; whatever arrives before is read and dropped.
bool PeerClosed(int fd, milliseconds wait);

// The local port a socket is bound to.
int LocalPort(int fd);

}  // namespace korvane::testsupport
