// The sockets of a port walk: one per probe, each with the TTL of its hop
// and the error queue switched on, read by one poll over all of them.
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "measure/options.h"
#include "path/port_walk.h"
#include "proto/frames.h"

namespace korvane::path {
namespace {

using measure::Clock;
using measure::Deadline;

// The kernel stores the offender, the address that sent the ICMP message, right behind the error
// record. For any family other than the two handled here the text is empty.
std::string offenderText(const sock_extended_err* ee) {
  const sockaddr* off = SO_EE_OFFENDER(ee);
  char buf[INET6_ADDRSTRLEN] = {};
  if (off->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(off)->sin_addr, buf, sizeof buf);
  else if (off->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(off)->sin6_addr, buf, sizeof buf);
  return buf;
}

// The ICMP error queued for a probe socket, if it is one that bears on it.
std::optional<ProbeReply> readErrorQueue(int fd) {
  std::array<uint8_t, 512> data{};
  std::array<uint8_t, 512> control{};
  iovec iov{data.data(), data.size()};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control.data();
  m.msg_controllen = control.size();
  // Takes one message off the queue. The payload is not looked at: what matters is in the control
  // messages, so a message that turns out not to bear on the probe is gone after this call.
  if (recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return std::nullopt;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
    const bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
    if (!v4 && !v6) continue;
    const auto* ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    // The queue also carries errors raised by the local kernel, which no router sent; these are
    // passed over.
    if (ee->ee_origin != SO_EE_ORIGIN_ICMP && ee->ee_origin != SO_EE_ORIGIN_ICMP6) continue;
    const auto kind = icmpReply(v4 ? AF_INET : AF_INET6, ee->ee_type, ee->ee_code);
    if (!kind) continue;
    return ProbeReply{.Kind = *kind, .IP = offenderText(ee)};
  }
  return std::nullopt;
}

// Reading SO_ERROR also clears it, so a second call would not see the same error again.
int pendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// Send opens and fires one socket per probe and adds it to probes_; Collect polls them all, then
// closes them and empties the list. The instance owns these sockets, and the destructor closes
// those of a round that was not collected, which is why copying is disabled.
class socketNet : public walkNet {
 public:
  socketNet(const measure::Canceler& cancel, const sockaddr_storage& dst, socklen_t len,
            std::span<const WalkTarget> targets)
      : cancel_(cancel), dst_(dst), len_(len), targets_(targets.begin(), targets.end()) {
    char buf[INET6_ADDRSTRLEN] = {};
    const void* a = dst.ss_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(dst).sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(dst).sin6_addr);
    inet_ntop(dst.ss_family, a, buf, sizeof buf);
    destIP_ = buf;
    // A ping Hello of its own test ID: a node listening on a UDP port answers it with an Ack.
    proto::Hello hello{.Op = proto::kOpPing, .DurMs = 1, .PayloadSize = 1200, .TestID = measure::NewTestID()};
    hello_ = hello.Marshal();
  }
  ~socketNet() override { closeAll(); }
  socketNet(const socketNet&) = delete;
  socketNet& operator=(const socketNet&) = delete;

  std::expected<void, base::Error> Send(size_t id, size_t target, int ttl) override {
    const WalkTarget& t = targets_.at(target);
    const bool udp = t.Proto == "udp";
    const int fd = socket(dst_.ss_family, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return std::unexpected(base::Error(std::string("path: 开不了探测套接字：") + strerrordesc_np(errno)));
    // Listed before it is armed, so closeAll closes the socket even when arm fails.
    probes_.push_back({fd, id, udp, Clock::now()});
    // Has to happen before connect, which for TCP already sends the SYN: a TTL set later would
    // miss it.
    if (auto ok = arm(fd, ttl); !ok) return ok;
    sockaddr_storage to = dst_;
    const uint16_t port = htons(static_cast<uint16_t>(t.Port));
    if (to.ss_family == AF_INET)
      reinterpret_cast<sockaddr_in&>(to).sin_port = port;
    else
      reinterpret_cast<sockaddr_in6&>(to).sin6_port = port;
    // Stamped again so that the socket setup does not count towards the round trip.
    probes_.back().sent = Clock::now();
    // A probe that cannot leave (no route, say) is answered by nobody; the
    // walk records the hop as silent.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), len_) != 0 && errno != EINPROGRESS) return {};
    // For UDP, connect only fixes the peer and sends nothing; this datagram is the probe.
    if (udp) (void)send(fd, hello_.data(), hello_.size(), MSG_DONTWAIT);
    return {};
  }

  std::map<size_t, ProbeReply> Collect(base::Duration wait) override {
    std::map<size_t, ProbeReply> answers;
    const Deadline deadline = Clock::now() + wait;
    std::vector<pollfd> fds;
    std::vector<probe*> waiting;
    for (;;) {
      // Both lists are rebuilt on each pass from the probes without an answer and stay parallel:
      // waiting[i] is the owner of fds[i]. The pointers hold because probes_ does not grow or
      // shrink inside the loop.
      fds.clear();
      waiting.clear();
      for (probe& p : probes_) {
        if (p.done) continue;
        // A TCP socket turns writable when its handshake ends, a UDP socket readable when a
        // datagram arrives. poll reports POLLERR without being asked, so a queued ICMP error wakes
        // either kind.
        fds.push_back({p.fd, static_cast<short>(p.udp ? POLLIN : POLLOUT), 0});
        waiting.push_back(&p);
      }
      // With all probes answered the round ends early instead of using up its wait.
      if (fds.empty()) break;
      if (!cancel_.WaitAny(fds, deadline)) break;
      // One timestamp serves all sockets that woke together, so reading the first ones does not
      // lengthen the round trips of the later ones.
      const Deadline now = Clock::now();
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        probe& p = *waiting[i];
        // A probe that woke without a usable answer is not marked done and is polled again on the
        // next pass.
        if (auto reply = answer(p)) {
          reply->RTTMs = std::chrono::duration<double, std::milli>(now - p.sent).count();
          answers.emplace(p.id, std::move(*reply));
          p.done = true;
        }
      }
    }
    // Closing the sockets ends the round: an answer that arrives later has no socket to land in
    // and cannot be mixed into the next one.
    closeAll();
    return answers;
  }

 private:
  struct probe {
    int fd;
    size_t id;
    bool udp;
    Deadline sent;
    bool done = false;
  };

  // Turns on the error queue and sets the hop's TTL, through the option names of the destination's
  // family. Without the error queue a router's ICMP message could not be read back together with
  // its sender.
  std::expected<void, base::Error> arm(int fd, int ttl) const {
    const int on = 1;
    const bool v4 = dst_.ss_family == AF_INET;
    const bool ok = v4 ? setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0 &&
                             setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0
                       : setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) == 0 &&
                             setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) == 0;
    if (!ok)
      return std::unexpected(base::Error(std::string("path: 设不了探测包的 TTL：") + strerrordesc_np(errno)));
    return {};
  }

  // What a ready probe socket says; nothing when it woke for something that
  // is not an answer (an ICMP message that bears on nothing here).
  std::optional<ProbeReply> answer(probe& p) const {
    // The queue is read before SO_ERROR because only it names the router and the ICMP type; the
    // plain error is just an errno value.
    if (auto queued = readErrorQueue(p.fd)) return queued;
    const int err = pendingError(p.fd);
    // Without a queued ICMP message, a refusal is put down to the destination itself, as with a
    // TCP reset, which comes as an ordinary segment.
    if (err == ECONNREFUSED) return ProbeReply{.Kind = ReplyKind::Refused, .IP = destIP_};
    if (err != 0) return std::nullopt;
    if (p.udp) {
      std::array<uint8_t, 64> buf{};
      // Any datagram counts as open: its content is not parsed, so one longer than the buffer may
      // be cut off without harm.
      if (recv(p.fd, buf.data(), buf.size(), MSG_DONTWAIT) < 0) return std::nullopt;
    }
    return ProbeReply{.Kind = ReplyKind::Open, .IP = destIP_};
  }

  void closeAll() {
    for (probe& p : probes_) {
      // A handshake that completed ends with a reset, not a connection the node keeps open.
      const linger hard{1, 0};
      if (!p.udp) setsockopt(p.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      close(p.fd);
    }
    probes_.clear();
  }

  // Held by reference, so the canceler has to outlive this object; the targets are copied and the
  // caller's span need not.
  const measure::Canceler& cancel_;
  sockaddr_storage dst_;
  socklen_t len_;
  std::vector<WalkTarget> targets_;
  std::string destIP_;
  std::array<uint8_t, proto::kHelloSize> hello_{};
  std::vector<probe> probes_;
};

}  // namespace

// Construction opens no socket, so socket errors come from Send and not from here.
std::expected<std::unique_ptr<walkNet>, base::Error> newWalkNet(const measure::Canceler& cancel,
                                                                const sockaddr_storage& dst, socklen_t len,
                                                                std::span<const WalkTarget> targets) {
  return std::make_unique<socketNet>(cancel, dst, len, targets);
}

}  // namespace korvane::path
