// The raw-socket tracer and the parsing of what comes back to it.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "measure/icmp_ping.h"
#include "measure/trace.h"

namespace korvane::measure {
namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr size_t kICMPHeader = 8;
constexpr size_t kReceiveBuffer = 1500;

// Reads a 16-bit field in network byte order, so bytes 0x12 0x34 give 0x1234. It checks no bounds:
// callers first make sure that at + 1 lies inside `p`.
uint16_t be16(std::span<const uint8_t> p, size_t at) { return static_cast<uint16_t>(p[at] << 8 | p[at + 1]); }

// The bytes after an IPv4 header at the start of `p`; nothing when `p` holds
// no whole IPv4 header.
std::optional<std::span<const uint8_t>> afterIPv4(std::span<const uint8_t> p) {
  if (p.size() < 20 || p[0] >> 4 != 4) return std::nullopt;
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24. A value under
  // 20 is malformed, and one past the end would make subspan undefined.
  const size_t ihl = static_cast<size_t>(p[0] & 0x0f) * 4;
  if (ihl < 20 || ihl > p.size()) return std::nullopt;
  return p.subspan(ihl);
}

// Sends one echo request per Probe and waits for the answer that matches it. It owns the socket,
// while `cancel` is only referenced and must outlive the tracer.
class unixTracer : public tracer {
 public:
  unixTracer(const Canceler& cancel, int fd, in_addr dst)
      : cancel_(cancel), fd_(fd), identifier_(static_cast<uint16_t>(getpid())) {
    dst_.sin_family = AF_INET;
    dst_.sin_addr = dst;
  }
  ~unixTracer() override { close(fd_); }
  // A copy would close the same descriptor twice.
  unixTracer(const unixTracer&) = delete;
  unixTracer& operator=(const unixTracer&) = delete;

  std::expected<TraceAnswer, base::Error> Probe(int ttl, base::Duration timeout) override {
    if (setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
      return std::unexpected(base::Error(std::string("measure: 设不了 IP_TTL：") + strerrordesc_np(errno)));
    }
    // A new number per probe lets awaitAnswer tell this probe's answer from a late one to an
    // earlier probe.
    ++seq_;
    const auto request = echoRequest(identifier_, seq_);
    const Deadline sent = Clock::now();
    if (sendto(fd_, request.data(), request.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&dst_),
               sizeof dst_) != static_cast<ssize_t>(request.size())) {
      // A failed or short send comes back as an empty answer, not as an error.
      return TraceAnswer{};
    }
    return awaitAnswer(sent, sent + timeout);
  }

 private:
  // Reads until an answer to the current seq_ arrives. Skipped packets do not extend the wait,
  // since each pass uses the same deadline.
  TraceAnswer awaitAnswer(Deadline sent, Deadline deadline) {
    for (;;) {
      if (!cancel_.Wait(fd_, POLLIN, deadline)) return {};
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          recvfrom(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return {};
      // A raw ICMP socket also receives messages meant for other programs, so the identifier is
      // checked here and the sequence number below.
      const auto reply = parseTraceReply(std::span(buf_).first(static_cast<size_t>(n)), identifier_);
      if (!reply || reply->Seq != seq_) continue;
      std::array<char, INET_ADDRSTRLEN> ip{};
      inet_ntop(AF_INET, &from.sin_addr, ip.data(), ip.size());
      return {.IP = ip.data(),
              .RTTMs = std::chrono::duration<double, std::milli>(Clock::now() - sent).count(),
              .Dest = reply->Type == kEchoReply};
    }
  }

  const Canceler& cancel_;
  int fd_;
  sockaddr_in dst_{};
  uint16_t identifier_;
  uint16_t seq_ = 0;
  std::array<uint8_t, kReceiveBuffer> buf_{};
};

}  // namespace

std::expected<std::unique_ptr<tracer>, base::Error> newTracer(const Canceler& cancel, in_addr dst) {
  const int fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return std::unexpected(ErrICMPUnsupported());
  return std::make_unique<unixTracer>(cancel, fd, dst);
}

// `packet` must start with its outer IPv4 header, as a raw IPv4 socket delivers it.
std::optional<TraceReply> parseTraceReply(std::span<const uint8_t> packet, uint16_t identifier) {
  const auto icmp = afterIPv4(packet);
  if (!icmp || icmp->size() < kICMPHeader) return std::nullopt;
  const uint8_t type = (*icmp)[0];
  if (type == kEchoReply) {
    if (be16(*icmp, 4) != identifier) return std::nullopt;
    return TraceReply{kEchoReply, be16(*icmp, 6)};
  }
  // Other types, destination unreachable among them, are dropped, and the caller goes on waiting.
  if (type != kTimeExceeded) return std::nullopt;
  // The router quotes the expired packet: its IPv4 header and our echo request's first 8 bytes.
  const auto quoted = afterIPv4(icmp->subspan(kICMPHeader));
  // Without IP options this takes 20 + 8 + 20 + 8 = 56 bytes in all.
  if (!quoted || quoted->size() < kICMPHeader || (*quoted)[0] != kEchoRequest) return std::nullopt;
  if (be16(*quoted, 4) != identifier) return std::nullopt;
  return TraceReply{kTimeExceeded, be16(*quoted, 6)};
}

}  // namespace korvane::measure
