/*
 * Pings a host over ICMP and condenses the round trips into loss and timing figures. PingICMP
 * fills in defaults, resolves the host and hands the target to icmpEcho, which sends one request
 * at a time and waits for its reply or time-out before the next. The round trips that come back go
 * through pingStats. A socket that cannot be opened and a run in which no request went out are
 * reported as such, not as packet loss.
 */
#include "path/icmp_ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "measure/canceler.h"
#include "path/icmp_packet.h"
#include "records/round2.h"

namespace korvane::path {
namespace {

constexpr int kDefaultCount = 4;
constexpr base::Duration kDefaultPingTimeout = std::chrono::seconds(2);
constexpr base::Duration kPause = std::chrono::milliseconds(200);
// A longer packet is cut off by recv, which does no harm: the reply checks read only the headers
// at its front.
constexpr size_t kMaxPacket = 1500;

// An ICMP socket of the target's family connected to it: the unprivileged
// datagram kind, else raw. Connecting makes a raw socket take only packets
// from the destination; a raw ICMPv6 socket also filters out every type but
// the echo reply (the kernel fills in ICMPv6 checksums on both kinds).
std::expected<int, base::Error> openICMP(const IPTarget& dst) {
  const int family = dst.Family == 6 ? AF_INET6 : AF_INET;
  const int protocol = dst.Family == 6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP;
  int fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  // The raw socket is tried after any failure of the datagram kind; only when both fail is ICMP
  // reported as unsupported.
  if (fd < 0) {
    fd = socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd >= 0 && dst.Family == 6) {
      icmp6_filter filter;
      // Block everything first, then let the one type through; the reverse order would block the
      // echo reply too.
      ICMP6_FILTER_SETBLOCKALL(&filter);
      ICMP6_FILTER_SETPASS(kICMP6EchoReply, &filter);
      setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
  }
  if (fd < 0) return std::unexpected(ErrICMPUnsupported());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&dst.Addr), dst.Len) != 0) {
    // Saved first because close may overwrite errno.
    const int e = errno;
    close(fd);
    return std::unexpected(base::Error(std::string("measure: ICMP: ") + strerrordesc_np(e)));
  }
  // The descriptor passes to the caller, who must close it.
  return fd;
}

// Waits for the reply to `seq` until `deadline`; its round trip in ms.
std::optional<double> awaitReply(const measure::Canceler& cancel, int fd, bool v6, uint16_t seq,
                                 measure::Deadline sent, measure::Deadline deadline) {
  std::array<uint8_t, kMaxPacket> buf{};
  // Packets that do not match are skipped without moving the deadline. A late reply to request 0
  // that arrives during the wait for request 1 is dropped, so request 0 stays lost.
  for (;;) {
    if (!cancel.Wait(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    // The socket may have nothing to read after all, or a signal may interrupt; neither ends the
    // wait.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Any other receive error counts as no reply to this request.
    if (n < 0) return std::nullopt;
    const auto packet = std::span(buf).first(static_cast<size_t>(n));
    if (v6 ? isEchoReply6(packet, seq) : isEchoReply(packet, seq)) {
      return std::chrono::duration<double, std::milli>(measure::Clock::now() - sent).count();
    }
  }
}

}  // namespace

// One shared object, against which PingICMP compares the error it gets from icmpEcho.
const base::Error& ErrICMPUnsupported() {
  static const base::Error err("measure: 本机不支持发送 ICMP");
  return err;
}

// Returns the round trips of the answered requests only, in sending order; a lost one leaves no
// entry.
std::expected<std::vector<double>, base::Error> icmpEcho(std::stop_token ctx, const IPTarget& target,
                                                         int count, base::Duration timeout) {
  auto fd = openICMP(target);
  if (!fd) return std::unexpected(fd.error());
  const measure::Canceler cancel(std::move(ctx));
  const bool v6 = target.Family == 6;
  // Keeps the low 16 bits of the process ID: 70000 becomes 4464.
  const auto identifier = static_cast<uint16_t>(getpid());
  std::vector<double> rtts;
  int sent = 0, sendErr = 0;
  for (int i = 0; i < count && !cancel.Canceled(); ++i) {
    const auto seq = static_cast<uint16_t>(i);
    const auto request = v6 ? echoRequest6(identifier, seq) : echoRequest(identifier, seq);
    // Taken before send, so the round trip includes the send call itself.
    const measure::Deadline at = measure::Clock::now();
    if (send(*fd, request.data(), request.size(), MSG_DONTWAIT) == static_cast<ssize_t>(request.size())) {
      ++sent;
      if (auto rtt = awaitReply(cancel, *fd, v6, seq, at, at + timeout)) rtts.push_back(*rtt);
    } else {
      sendErr = errno;
    }
    // No pause follows the last request: four requests have three pauses.
    if (i + 1 < count) cancel.SleepUntil(measure::Clock::now() + kPause);
  }
  close(*fd);
  // Failed sends are an error only if nothing went out; after one success they show up merely as
  // missing replies.
  if (sent == 0 && sendErr != 0)
    return std::unexpected(base::Error(std::string("measure: ICMP 发不出去：") + strerrordesc_np(sendErr)));
  return rtts;
}

// `count` is the number of requests asked for. With 4 and round trips of 10, 12 and 14 ms the loss
// is 25 %, the average 12 and the deviation sqrt(8 / 3), about 1.63.
records::PingResult pingStats(int count, std::span<const double> rtts) {
  records::PingResult p;
  p.Sent = count;
  p.Recv = static_cast<int>(rtts.size());
  // The cast comes before the division; in integers 1 / 4 would give 0.
  p.LossPct = count > 0 ? records::Round2(static_cast<double>(count - p.Recv) / count * 100) : 0;
  // Without replies the times keep their defaults; the average would divide by 0 and min_element
  // would have nothing to point at.
  if (rtts.empty()) return p;
  double sum = 0;
  for (double r : rtts) sum += r;
  const double avg = sum / static_cast<double>(rtts.size());
  double sq = 0;
  for (double r : rtts) sq += (r - avg) * (r - avg);
  p.MinMs = records::Round2(*std::min_element(rtts.begin(), rtts.end()));
  p.MaxMs = records::Round2(*std::max_element(rtts.begin(), rtts.end()));
  p.AvgMs = records::Round2(avg);
  p.MdevMs = records::Round2(std::sqrt(sq / static_cast<double>(rtts.size())));
  return p;
}

records::PingResult PingICMP(std::stop_token ctx, const std::string& host, int count,
                             base::Duration timeout) {
  // A count below 1 or a timeout of zero or less selects the default, so neither can ask for an
  // empty run.
  if (count < 1) count = kDefaultCount;
  if (timeout <= base::Duration::zero()) timeout = kDefaultPingTimeout;
  const auto target = ResolveTarget(host);
  if (!target) return records::PingResult{.Err = target.error().Message()};
  auto rtts = icmpEcho(std::move(ctx), *target, count, timeout);
  if (!rtts) {
    // Missing ICMP support is a flag rather than an error text, so callers can tell it from a
    // failed ping.
    if (base::Is(rtts.error(), ErrICMPUnsupported()))
      return records::PingResult{.Unsupported = true, .Family = target->Family};
    // Nothing went out: no count of lost requests, only why.
    return records::PingResult{.Err = rtts.error().Message(), .Family = target->Family};
  }
  records::PingResult p = pingStats(count, *rtts);
  p.Family = target->Family;
  return p;
}

}  // namespace korvane::path
