// The raw-socket tracer, over ICMP or ICMPv6.
#include <arpa/inet.h>
#include <netinet/icmp6.h>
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

// A longer datagram is cut to this size by recvfrom.
constexpr size_t kReceiveBuffer = 1500;

// What differs between the families: the hop option, the request, the
// parser. A raw ICMP socket hands over the IPv4 header; an ICMPv6 one only
// the message.
struct traceFamily {
  int level, hopOption;
  const char* hopName;
  std::array<uint8_t, 16> (*request)(uint16_t, uint16_t);
  std::optional<TraceReply> (*parse)(std::span<const uint8_t>, uint16_t);
};
constexpr traceFamily kTrace4{IPPROTO_IP, IP_TTL, "IP_TTL", echoRequest, parseTraceReply};
constexpr traceFamily kTrace6{IPPROTO_IPV6, IPV6_UNICAST_HOPS, "IPV6_UNICAST_HOPS", echoRequest6,
                              parseTraceReply6};

// Handles one probe at a time: Probe sends a request under a new sequence number, and awaitAnswer
// reads until a reply carries that number. It owns the descriptor but only refers to the canceler,
// which must outlive it.
class unixTracer : public tracer {
 public:
  // Every family but 6 is treated as IPv4, the same test newTracer uses to open the socket, so
  // options and parser fit the descriptor.
  unixTracer(const measure::Canceler& cancel, int fd, const IPTarget& dst)
      : cancel_(cancel),
        fd_(fd),
        dst_(dst),
        family_(dst.Family == 6 ? kTrace6 : kTrace4),
        identifier_(static_cast<uint16_t>(getpid())) {}
  ~unixTracer() override { close(fd_); }
  // A copy would close the same descriptor a second time.
  unixTracer(const unixTracer&) = delete;
  unixTracer& operator=(const unixTracer&) = delete;

  std::expected<TraceAnswer, base::Error> Probe(int ttl, base::Duration timeout) override {
    // The hop limit belongs to the socket, not the packet, so it has to be set before each send.
    if (setsockopt(fd_, family_.level, family_.hopOption, &ttl, sizeof ttl) != 0) {
      return std::unexpected(
          base::Error(std::string("measure: 设不了 ") + family_.hopName + "：" + strerrordesc_np(errno)));
    }
    ++seq_;
    const auto request = family_.request(identifier_, seq_);
    const measure::Deadline sent = measure::Clock::now();
    // A request that cannot be sent gives an empty answer, so walkHops counts it as lost and goes
    // on instead of ending the trace.
    if (sendto(fd_, request.data(), request.size(), MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&dst_.Addr),
               dst_.Len) != static_cast<ssize_t>(request.size())) {
      return TraceAnswer{};
    }
    return awaitAnswer(sent, sent + timeout);
  }

 private:
  // The deadline is a fixed point in time, so unrelated packets that arrive meanwhile do not
  // lengthen the wait.
  TraceAnswer awaitAnswer(measure::Deadline sent, measure::Deadline deadline) {
    for (;;) {
      if (!cancel_.Wait(fd_, POLLIN, deadline)) return {};
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          recvfrom(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      // Being woken without a datagram, or interrupted by a signal, is no answer: wait again for
      // the time that is left.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return {};
      const auto reply = family_.parse(std::span(buf_).first(static_cast<size_t>(n)), identifier_);
      // A raw socket also sees ICMP traffic meant for other processes, and late answers to earlier
      // probes. If probe 4 timed out and its reply arrives while probe 5 waits, 4 differs from 5
      // and the reply is dropped.
      if (!reply || reply->Seq != seq_) continue;
      // Both parsers must report an echo reply as kICMPEchoReply, or the walk would not recognise
      // the destination.
      return {.IP = senderText(from),
              .RTTMs = std::chrono::duration<double, std::milli>(measure::Clock::now() - sent).count(),
              .Dest = reply->Type == kICMPEchoReply};
    }
  }

  static std::string senderText(const sockaddr_storage& from) {
    std::array<char, INET6_ADDRSTRLEN> ip{};
    if (from.ss_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, ip.data(), ip.size());
    } else {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, ip.data(), ip.size());
    }
    return ip.data();
  }

  const measure::Canceler& cancel_;
  int fd_;
  IPTarget dst_;
  traceFamily family_;
  // The low 16 bits of the process ID: 70000 becomes 4464.
  uint16_t identifier_;
  uint16_t seq_ = 0;
  std::array<uint8_t, kReceiveBuffer> buf_{};
};

}  // namespace

std::expected<std::unique_ptr<tracer>, base::Error> newTracer(const measure::Canceler& cancel,
                                                              const IPTarget& dst) {
  const bool v6 = dst.Family == 6;
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        v6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP);
  if (fd < 0) return std::unexpected(ErrICMPUnsupported());
  if (v6) {
    // Only answers to echo requests: neighbour discovery and router
    // advertisements stay out of the receive buffer.
    icmp6_filter filter;
    // Blocking everything has to come first, as it would wipe out the two types let through below.
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(kICMP6EchoReply, &filter);
    ICMP6_FILTER_SETPASS(kICMP6TimeExceeded, &filter);
    // The result is not checked because the filter only spares work: awaitAnswer passes over
    // unrelated packets itself.
    setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  }
  // From here the tracer owns the descriptor and closes it.
  return std::make_unique<unixTracer>(cancel, fd, dst);
}

}  // namespace korvane::path
