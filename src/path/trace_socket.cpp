// The raw-socket tracer.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "path/icmp_packet.h"
#include "path/icmp_ping.h"
#include "path/trace.h"

namespace korvane::path {
namespace {

constexpr size_t kReceiveBuffer = 1500;

class unixTracer : public tracer {
 public:
  unixTracer(const measure::Canceler& cancel, int fd, in_addr dst)
      : cancel_(cancel), fd_(fd), identifier_(static_cast<uint16_t>(getpid())) {
    dst_.sin_family = AF_INET;
    dst_.sin_addr = dst;
  }
  ~unixTracer() override { close(fd_); }
  unixTracer(const unixTracer&) = delete;
  unixTracer& operator=(const unixTracer&) = delete;

  std::expected<TraceAnswer, base::Error> Probe(int ttl, base::Duration timeout) override {
    if (setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
      return std::unexpected(base::Error(std::string("measure: 设不了 IP_TTL：") + strerrordesc_np(errno)));
    }
    ++seq_;
    const auto request = echoRequest(identifier_, seq_);
    const measure::Deadline sent = measure::Clock::now();
    if (sendto(fd_, request.data(), request.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&dst_),
               sizeof dst_) != static_cast<ssize_t>(request.size())) {
      return TraceAnswer{};
    }
    return awaitAnswer(sent, sent + timeout);
  }

 private:
  TraceAnswer awaitAnswer(measure::Deadline sent, measure::Deadline deadline) {
    for (;;) {
      if (!cancel_.Wait(fd_, POLLIN, deadline)) return {};
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          recvfrom(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return {};
      const auto reply = parseTraceReply(std::span(buf_).first(static_cast<size_t>(n)), identifier_);
      if (!reply || reply->Seq != seq_) continue;
      std::array<char, INET_ADDRSTRLEN> ip{};
      inet_ntop(AF_INET, &from.sin_addr, ip.data(), ip.size());
      return {.IP = ip.data(),
              .RTTMs = std::chrono::duration<double, std::milli>(measure::Clock::now() - sent).count(),
              .Dest = reply->Type == kICMPEchoReply};
    }
  }

  const measure::Canceler& cancel_;
  int fd_;
  sockaddr_in dst_{};
  uint16_t identifier_;
  uint16_t seq_ = 0;
  std::array<uint8_t, kReceiveBuffer> buf_{};
};

}  // namespace

std::expected<std::unique_ptr<tracer>, base::Error> newTracer(const measure::Canceler& cancel, in_addr dst) {
  const int fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return std::unexpected(ErrICMPUnsupported());
  return std::make_unique<unixTracer>(cancel, fd, dst);
}

}  // namespace korvane::path
