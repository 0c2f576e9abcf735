/*
 * Sends padded pings from a connected UDP socket that refuses to fragment, to find which packet
 * sizes reach a host and come back answered. ProbeMTU dials the host, turns fragmentation off,
 * notes the local interface's MTU and passes a udpProber to searchMTU, which picks the sizes and
 * fills the result. Fragmentation has to be off before the first probe, or oversized probes could
 * arrive in pieces and count as fitting. ProbeMTU owns the socket and closes it; the prober only
 * borrows it.
 */
#include "path/mtu.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "measure/classify.h"
#include "measure/options.h"
#include "path/ip_target.h"
#include "proto/frames.h"

namespace korvane::path {
namespace {

constexpr base::Duration kDefaultMTUTimeout = std::chrono::milliseconds(900);
constexpr size_t kAnswerBuffer = 512;

// A UDP socket connected to the address the client's resolver picks for
// host, of either family.
std::expected<std::pair<int, int>, base::Error> dialUDP(const std::string& host, int port) {
  const std::string where = host + ":" + std::to_string(port);
  auto target = ResolveTarget(host, port);
  if (!target) return std::unexpected(base::Error("dial udp " + where + ": " + target.error().Message()));
  const int fd = socket(target->Addr.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // errno is saved at once, because the close below may overwrite it before the message is built.
  int err = fd < 0 ? errno : 0;
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&target->Addr), target->Len) != 0) err = errno;
  if (err == 0) return std::pair{fd, target->Family};
  if (fd >= 0) close(fd);
  return std::unexpected(base::Error("dial udp " + where + ": " + measure::sysError(err).Message()));
}

// Sets "do not fragment": IPv4's DF bit, IPv6's refusal to fragment at the
// source. The kernel then refuses datagrams larger than the path MTU it knows
// instead of fragmenting them.
std::expected<void, base::Error> setDF(int fd, int family) {
  if (family == 6) {
    const int mode = IPV6_PMTUDISC_DO, on = 1;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &mode, sizeof mode) != 0)
      return std::unexpected(
          base::Error(std::string("measure: 设不了 IPV6_MTU_DISCOVER：") + strerrordesc_np(errno)));
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_DONTFRAG, &on, sizeof on) != 0)
      return std::unexpected(
          base::Error(std::string("measure: 设不了 IPV6_DONTFRAG：") + strerrordesc_np(errno)));
    return {};
  }
  const int mode = IP_PMTUDISC_DO;
  if (setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode) == 0) return {};
  return std::unexpected(
      base::Error(std::string("measure: 设不了 IP_MTU_DISCOVER：") + strerrordesc_np(errno)));
}

// Padded ping probes on a connected UDP socket.
class udpProber : public mtuProber {
 public:
  udpProber(const measure::Canceler& cancel, int fd, base::Duration timeout)
      : cancel_(cancel), fd_(fd), timeout_(timeout) {
    const auto hello =
        proto::Hello{.Op = proto::kOpPing, .Flags = proto::kFlagMTUProbe, .TestID = measure::NewTestID()};
    const auto frame = hello.Marshal();
    // The Hello sits at the front and the rest stays zero, so a probe of any size, 40 bytes or
    // 1472, is a prefix of this one buffer.
    std::copy(frame.begin(), frame.end(), probe_.begin());
  }

  // One deadline covers both the wait for room to send and the wait for the Ack. Draining has to
  // come first: awaitAck accepts any Ack that parses, without linking it to a size, so a late one
  // for a smaller probe would pass for this one's.
  mtuTry Try(int size) override {
    drain();
    const measure::Deadline deadline = measure::Clock::now() + timeout_;
    if (!send(static_cast<size_t>(size), deadline)) return mtuTry::SendFailed;
    return awaitAck(deadline) ? mtuTry::Answered : mtuTry::Silent;
  }

 private:
  // An answer left over from an earlier try belongs to that try, not this one.
  void drain() {
    std::array<uint8_t, kAnswerBuffer> buf{};
    while (recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT) >= 0) {
    }
  }

  bool send(size_t size, measure::Deadline deadline) {
    for (;;) {
      if (::send(fd_, probe_.data(), size, MSG_DONTWAIT) == static_cast<ssize_t>(size)) return true;
      if (errno == EINTR) continue;
      // A datagram above the path MTU the kernel knows fails with EMSGSIZE and returns false at
      // once; a full send buffer (EAGAIN) is waited out until the deadline.
      if (errno != EAGAIN || !cancel_.Wait(fd_, POLLOUT, deadline)) return false;
    }
  }

  bool awaitAck(measure::Deadline deadline) {
    std::array<uint8_t, kAnswerBuffer> buf{};
    for (;;) {
      if (!cancel_.Wait(fd_, POLLIN, deadline)) return false;
      const ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // A read error (an ICMP error the kernel reports on the socket) ends the try.
      if (n < 0) return false;
      if (static_cast<size_t>(n) >= proto::kAckSize && proto::ParseAck(std::span(buf).first(n))) return true;
    }
  }

  const measure::Canceler& cancel_;
  int fd_;
  base::Duration timeout_;
  std::array<uint8_t, kMTULargestProbe> probe_{};
};

}  // namespace

int localMTU(int fd) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  // The socket has to be connected by now: connecting is what makes the kernel choose a concrete
  // source address to match against the interfaces.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  const int family = local.ss_family;
  if (family != AF_INET && family != AF_INET6) return 0;
  const auto sameAddress = [&](const sockaddr* a) {
    if (a == nullptr || a->sa_family != family) return false;
    if (family == AF_INET)
      return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
             reinterpret_cast<const sockaddr_in&>(local).sin_addr.s_addr;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(local).sin6_addr, sizeof(in6_addr)) == 0;
  };
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int mtu = 0;
  for (const ifaddrs* ifa = list; ifa != nullptr && mtu == 0; ifa = ifa->ifa_next) {
    if (!sameAddress(ifa->ifa_addr)) continue;
    ifreq req{};
    std::strncpy(req.ifr_name, ifa->ifa_name, IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFMTU, &req) == 0) mtu = req.ifr_mtu;
  }
  freeifaddrs(list);
  return mtu;
}

records::MTUResult ProbeMTU(std::stop_token ctx, const std::string& host, int port, base::Duration timeout,
                            const MTUProgressFunc& onSize) {
  if (timeout <= base::Duration::zero()) timeout = kDefaultMTUTimeout;
  records::MTUResult r;
  auto dialed = dialUDP(host, port);
  if (!dialed) {
    r.Err = dialed.error().Message();
    return r;
  }
  const auto [fd, family] = *dialed;
  r.Family = family;
  if (auto df = setDF(fd, family); !df) {
    close(fd);
    r.Unsupported = true;
    r.Err = df.error().Message();
    return r;
  }
  r.LocalMTU = localMTU(fd);
  const measure::Canceler cancel(std::move(ctx));
  udpProber prober(cancel, fd, timeout);
  // Gap sets the precision. On a 1400-byte IPv4 path the bounds 520 and 1472 close in to 1370 and
  // 1374, where a gap of 4 stops the search, and 1370 + 28 = 1398 is reported. IPv6 goes on to a
  // gap of 1 and would report 1400.
  searchMTU(cancel, prober, r, onSize, family == 6 ? kMTUSizes6 : kMTUSizes4);
  close(fd);
  return r;
}

}  // namespace korvane::path
