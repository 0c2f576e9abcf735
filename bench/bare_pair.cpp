// The bare-socket limit of one or more TCP streams on this machine: a sender
// writing 1 MiB pieces of one buffer with blocking send, a receiver dropping
// them in the kernel with MSG_TRUNC, nothing else in either process.
//   bare_pair recv PORT STREAMS          prints "mbps bytes cpu_seconds"
//   bare_pair send HOST PORT SECONDS STREAMS   prints "cpu_seconds"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Serves both ends: the length of each send and the most one recv call drops.
constexpr size_t kPiece = 1 << 20;

// User and kernel time are added because blocking socket calls spend much of their time in the
// kernel. RUSAGE_SELF covers all threads of the process, so streams are summed: 1 s and 250000 us
// read as 1.25.
double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// Takes a dotted IPv4 address only. inet_pton resolves no names, so "localhost" ends the process
// with status 2.
sockaddr_in address(const char* host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1) {
    std::fprintf(stderr, "bad address %s\n", host);
    std::exit(2);
  }
  return a;
}

int receive(int port, int streams) {
  const int ln = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  // Lets a new run bind the port while connections of the last one linger in TIME_WAIT.
  setsockopt(ln, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in a = address("127.0.0.1", port);
  if (bind(ln, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(ln, streams) != 0) {
    std::perror("listen");
    return 1;
  }
  std::atomic<long long> total{0};
  std::vector<std::thread> readers;
  Clock::time_point first{};
  for (int i = 0; i < streams; ++i) {
    const int fd = accept(ln, nullptr, nullptr);
    if (fd < 0) return 1;
    // Timing starts at the first accepted stream, so the wait for a sender does not lower the
    // rate.
    if (i == 0) first = Clock::now();
    readers.emplace_back([fd, &total] {
      for (;;) {
        // On a Linux TCP socket the flag discards the bytes and returns their count, so a null
        // buffer works. Zero means the peer closed and a negative value an error; both end this
        // stream.
        const ssize_t n = recv(fd, nullptr, kPiece, MSG_TRUNC);
        if (n <= 0) break;
        // Relaxed order is enough for a plain sum, since the joins below come before the final
        // read.
        total.fetch_add(n, std::memory_order_relaxed);
      }
      close(fd);
    });
  }
  for (auto& r : readers) r.join();
  const double secs = std::chrono::duration<double>(Clock::now() - first).count();
  // Bytes to megabits per second: 1,250,000,000 bytes in 1 s print as 10000.0.
  std::printf("%.1f %lld %.3f\n", static_cast<double>(total) * 8 / secs / 1e6, total.load(), cpuSeconds());
  return 0;
}

int transmit(const char* host, int port, double seconds, int streams) {
  const std::vector<char> piece(kPiece, 'k');
  // One deadline for all streams, set before they connect, so connecting uses up part of the time.
  // It is checked between sends and does not interrupt a blocked one.
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> senders;
  for (int i = 0; i < streams; ++i) {
    senders.emplace_back([&] {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in a = address(host, port);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
      }
      while (Clock::now() < end) {
        // A short send needs no follow-up, since the receiver does the counting. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE that would kill the
        // process.
        if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) break;
      }
      close(fd);
    });
  }
  for (auto& s : senders) s.join();
  std::printf("%.3f\n", cpuSeconds());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "recv" && argc == 4) return receive(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "send" && argc == 6)
    return transmit(argv[2], std::atoi(argv[3]), std::atof(argv[4]), std::atoi(argv[5]));
  std::fprintf(stderr, "usage: bare_pair recv PORT STREAMS | bare_pair send HOST PORT SECONDS STREAMS\n");
  return 2;
}
