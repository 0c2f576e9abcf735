#include "path/icmp_ping.h"

#include <arpa/inet.h>
#include <netdb.h>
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
constexpr size_t kMaxPacket = 1500;

// An ICMP socket connected to `dst`: the unprivileged datagram kind, else raw.
// Connecting makes a raw socket take only packets from the destination.
std::expected<int, base::Error> openICMP(const in_addr& dst) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return std::unexpected(ErrICMPUnsupported());
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = dst;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    const int e = errno;
    close(fd);
    return std::unexpected(base::Error(std::string("measure: ICMP: ") + strerrordesc_np(e)));
  }
  return fd;
}

// Waits for the reply to `seq` until `deadline`; its round trip in ms.
std::optional<double> awaitReply(const measure::Canceler& cancel, int fd, uint16_t seq,
                                 measure::Deadline sent, measure::Deadline deadline) {
  std::array<uint8_t, kMaxPacket> buf{};
  for (;;) {
    if (!cancel.Wait(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return std::nullopt;
    if (isEchoReply(std::span(buf).first(static_cast<size_t>(n)), seq)) {
      return std::chrono::duration<double, std::milli>(measure::Clock::now() - sent).count();
    }
  }
}

}  // namespace

const base::Error& ErrICMPUnsupported() {
  static const base::Error err("measure: 本机不支持发送 ICMP");
  return err;
}

std::expected<in_addr, base::Error> resolve4(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return v4;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return std::unexpected(base::Error("measure: ICMP 目前只支持 IPv4"));
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return v4;
  }
  addrinfo* list = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), nullptr, nullptr, &list); rc != 0) {
    return std::unexpected(base::Error("lookup " + host + ": " + gai_strerror(rc)));
  }
  std::optional<in_addr> found;
  for (const addrinfo* ai = list; ai != nullptr && !found; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) found = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
  }
  freeaddrinfo(list);
  if (!found) return std::unexpected(base::Error("measure: 没有解析到 IPv4 地址"));
  return *found;
}

std::expected<std::vector<double>, base::Error> icmpEcho(std::stop_token ctx, const std::string& host,
                                                         int count, base::Duration timeout) {
  auto dst = resolve4(host);
  if (!dst) return std::unexpected(dst.error());
  auto fd = openICMP(*dst);
  if (!fd) return std::unexpected(fd.error());
  const measure::Canceler cancel(std::move(ctx));
  const auto identifier = static_cast<uint16_t>(getpid());
  std::vector<double> rtts;
  for (int i = 0; i < count && !cancel.Canceled(); ++i) {
    const auto seq = static_cast<uint16_t>(i);
    const auto request = echoRequest(identifier, seq);
    const measure::Deadline sent = measure::Clock::now();
    if (send(*fd, request.data(), request.size(), MSG_DONTWAIT) == static_cast<ssize_t>(request.size())) {
      if (auto rtt = awaitReply(cancel, *fd, seq, sent, sent + timeout)) rtts.push_back(*rtt);
    }
    if (i + 1 < count) cancel.SleepUntil(measure::Clock::now() + kPause);
  }
  close(*fd);
  return rtts;
}

records::PingResult pingStats(int count, std::span<const double> rtts) {
  records::PingResult p;
  p.Sent = count;
  p.Recv = static_cast<int>(rtts.size());
  p.LossPct = count > 0 ? records::Round2(static_cast<double>(count - p.Recv) / count * 100) : 0;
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
  if (count < 1) count = kDefaultCount;
  if (timeout <= base::Duration::zero()) timeout = kDefaultPingTimeout;
  auto rtts = icmpEcho(std::move(ctx), host, count, timeout);
  if (!rtts) {
    if (base::Is(rtts.error(), ErrICMPUnsupported())) return records::PingResult{.Unsupported = true};
    records::PingResult p = pingStats(count, {});
    p.Err = rtts.error().Message();
    return p;
  }
  return pingStats(count, *rtts);
}

}  // namespace korvane::path
