/*
 * Builds network namespaces and the veth links between them by running ip commands through the
 * shell. Commands for a namespace are wrapped by Run and end in Sh, whose exit status decides
 * success; Within enters the namespace directly instead.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace korvane::testsupport {

bool IsRoot() { return geteuid() == 0; }

int Sh(const std::string& command) {
  // A shell that could not start or was killed by a signal counts as 128, so checks against 0 see
  // a failure.
  const int st = std::system(command.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

Netns::Netns(const std::string& prefix) : name_(prefix + std::to_string(getpid())) {
  // A leftover namespace of the same name would make the add below fail.
  Sh("ip netns del " + name_ + " 2>/dev/null");
  ok_ = Sh("ip netns add " + name_) == 0 && Run("ip link set lo up") == 0;
}

Netns::~Netns() { Sh("ip netns del " + name_ + " 2>/dev/null"); }

int Netns::Run(const std::string& command) const {
  std::string quoted;
  // Each single quote closes the string, adds an escaped quote and reopens it: it's becomes
  // it'\''s. The inner shell thus gets the command unchanged.
  for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return Sh("ip netns exec " + name_ + " sh -c '" + quoted + "'");
}

std::vector<std::string> Netns::Exec(std::vector<std::string> argv) const {
  std::vector<std::string> out = {"ip", "netns", "exec", name_};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

void Netns::Within(const std::function<void()>& fn) const {
  // setns moves only the calling thread, so the caller keeps its own namespace.
  std::thread t([&] {
    const int fd = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) std::abort();
    close(fd);
    fn();
  });
  t.join();
}

// With five PID digits at most, "kv" and the side take the name to 8 bytes, leaving 7 for the tag.
std::string LinkDev(char side, const std::string& tag) {
  // Interface names are at most 15 bytes: keep them short and unique per process.
  return std::string("kv") + side + tag + std::to_string(getpid() % 100000);
}

bool AddAddress(const Netns& ns, const std::string& dev, const std::string& cidr) {
  if (cidr.find(':') == std::string::npos) return ns.Run("ip addr add " + cidr + " dev " + dev) == 0;
  // The link-local address the device gets when it comes up would wait out
  // detection too, and neighbour discovery with it.
  return ns.Run("sysctl -qw net.ipv6.conf." + dev + ".accept_dad=0 && ip addr add " + cidr + " dev " + dev +
                " nodad") == 0;
}

bool Link(const Netns& a, const std::string& addrA, const Netns& b, const std::string& addrB,
          const std::string& tag) {
  const std::string ia = LinkDev('a', tag), ib = LinkDev('b', tag);
  return Sh("ip link add " + ia + " netns " + a.Name() + " type veth peer name " + ib + " netns " +
            b.Name()) == 0 &&
         a.Run("ip addr add " + addrA + " dev " + ia + " && ip link set " + ia + " up") == 0 &&
         b.Run("ip addr add " + addrB + " dev " + ib + " && ip link set " + ib + " up") == 0;
}

}  // namespace korvane::testsupport
