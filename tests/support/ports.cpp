#include "support/ports.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace korvane::testsupport {
namespace {

constexpr const char* kClaimDir = "/tmp/korvane-test-ports";

struct portBlock {
  int low, high;  // inclusive
};

// Below the ephemeral range when there is room for a block there, else above it.
portBlock candidateBlock() {
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  if (low - 1 >= 12000 + 1024) return {low - 12000, low - 1};
  return {high + 1, 65535};
}

bool bindsOnAny(int type, int port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// A lock on the port's claim file, held until the process ends; false when
// another process holds it.
bool claim(int port) {
  mkdir(kClaimDir, 0777);
  chmod(kClaimDir, 01777);
  const std::string path = std::string(kClaimDir) + "/" + std::to_string(port);
  const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;  // the descriptor stays open: the claim lasts as long as the process
}

}  // namespace

int FreePort() {
  static std::mutex mu;
  static std::set<int> mine;
  static std::mt19937 rng(std::random_device{}());
  const std::lock_guard lock(mu);
  const portBlock block = candidateBlock();
  std::uniform_int_distribution<int> pick(block.low, block.high);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = pick(rng);
    if (mine.contains(port) || !claim(port)) continue;
    mine.insert(port);  // claimed: never handed out twice, even if busy now
    if (bindsOnAny(SOCK_STREAM, port) && bindsOnAny(SOCK_DGRAM, port)) return port;
  }
  throw std::runtime_error("no free port");
}

std::vector<int> FreePorts(int n) {
  std::vector<int> ports;
  while (static_cast<int>(ports.size()) < n) ports.push_back(FreePort());
  std::sort(ports.begin(), ports.end());  // callers write ranges "low-high" from them
  return ports;
}

}  // namespace korvane::testsupport
