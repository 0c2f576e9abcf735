// delay_relay: a lab link that holds every packet for a fixed time.
//
//   delay_relay <netns A> <tun A> <netns B> <tun B> <ms A→B> <ms B→A>
//
// Attaches to two existing TUN devices (ip tuntap add ... mode tun), each in
// its own network namespace, and copies every packet read from one into the
// other once its delay has passed. The kernels of these machines have no
// netem, so a lab link with latency is built this way. Prints "ready" to
// standard error once both devices are attached; runs until SIGTERM/SIGINT.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopping = 0;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "delay_relay: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// The TUN device `dev` of namespace `netns`, opened non-blocking.
int attach(const std::string& netns, const std::string& dev) {
  const int ns = open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) die("enter " + netns);
  close(ns);
  const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) die("open /dev/net/tun");
  ifreq req{};
  req.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(req.ifr_name, dev.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &req) != 0) die("attach " + dev);
  return fd;
}

struct Held {
  Clock::time_point due;
  std::vector<uint8_t> packet;
};

// One direction: packets read from `from`, written to `to` after `delay`.
// The delay is fixed, so the queue stays in order of due time.
struct Lane {
  int from, to;
  Clock::duration delay;
  std::deque<Held> queue;

  void readAll() {
    std::array<uint8_t, 65536> buf{};
    for (;;) {
      const ssize_t n = read(from, buf.data(), buf.size());
      if (n <= 0) return;
      queue.push_back({Clock::now() + delay, std::vector<uint8_t>(buf.begin(), buf.begin() + n)});
    }
  }
  void writeDue(Clock::time_point now) {
    while (!queue.empty() && queue.front().due <= now) {
      // A full device queue drops the packet, as a congested link would.
      [[maybe_unused]] const ssize_t n = write(to, queue.front().packet.data(), queue.front().packet.size());
      queue.pop_front();
    }
  }
  Clock::time_point next() const { return queue.empty() ? Clock::time_point::max() : queue.front().due; }
};

// How long poll may sleep before `due`; null = until a packet comes.
const timespec* waitFor(Clock::time_point due, timespec& ts) {
  if (due == Clock::time_point::max()) return nullptr;
  const auto left = std::max<Clock::duration>(due - Clock::now(), Clock::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  ts = {.tv_sec = static_cast<time_t>(ns / 1'000'000'000), .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
  return &ts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: delay_relay <netns A> <tun A> <netns B> <tun B> <ms A->B> <ms B->A>\n");
    return 2;
  }
  std::signal(SIGTERM, [](int) { stopping = 1; });
  std::signal(SIGINT, [](int) { stopping = 1; });
  // The delay is what the lab measures: wake on time, not up to 50 us late,
  // and ahead of the ordinary tasks of a busy machine (best effort).
  prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
  const sched_param realtime{.sched_priority = 10};
  sched_setscheduler(0, SCHED_FIFO, &realtime);
  const int a = attach(argv[1], argv[2]);
  const int b = attach(argv[3], argv[4]);
  Lane lanes[2] = {{a, b, std::chrono::milliseconds(std::atoi(argv[5])), {}},
                   {b, a, std::chrono::milliseconds(std::atoi(argv[6])), {}}};
  std::fprintf(stderr, "ready\n");
  while (stopping == 0) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    timespec ts{};
    const int n = ppoll(fds, 2, waitFor(std::min(lanes[0].next(), lanes[1].next()), ts), nullptr);
    if (n < 0 && errno != EINTR) die("poll");
    if (n > 0 && (fds[0].revents & POLLIN) != 0) lanes[0].readAll();
    if (n > 0 && (fds[1].revents & POLLIN) != 0) lanes[1].readAll();
    const auto now = Clock::now();
    for (Lane& lane : lanes) lane.writeDue(now);
  }
  return 0;
}
