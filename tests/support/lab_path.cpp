/*
 * Builds a chain of network namespaces in a fixed order: namespaces, links, the optional delay
 * relay, routes, then the client's MTU. The constructor returns at the first step that fails and
 * leaves ok_ false, so callers must check Ok() before using the path.
 */
#include "support/lab_path.h"

#include <unistd.h>

#include <atomic>

namespace korvane::testsupport {
namespace {

// Links count from 0 but subnets from 1: link 0 gives "198.18.1.", to which callers add the host
// part.
std::string subnet(int i) { return "198.18." + std::to_string(i + 1) + "."; }

}  // namespace

LabPath::LabPath(const PathLayout& layout) {
  // Numbers the paths within this process, so that several can exist at once without sharing
  // namespace or device names.
  static std::atomic<int> next{0};
  id_ = next++;
  // With 3 routers, last is 4: hops c, r1, r2, r3 and n, joined by links 0 to 3.
  const int last = layout.routers + 1;
  for (int k = 0; k <= last; ++k) {
    const std::string role = k == 0 ? "c" : k == last ? "n" : "r" + std::to_string(k);
    hops_.push_back(std::make_unique<Netns>("kvpath" + std::to_string(id_) + role + "-"));
    if (!hops_.back()->Ok()) return;
  }
  for (int i = 0; i < last; ++i) {
    if (!link(i, layout)) return;
  }
  if (layout.delayLink >= 0) {
    const int i = layout.delayLink;
    // The relay attaches to TUN devices that link() has already made. Only packets towards the
    // node are held; the final "0" is the way back.
    relay_ = std::make_unique<Process>(
        std::vector<std::string>{BinPath("delay_relay"), hops_[i]->Name(), dev(i, 'a'), hops_[i + 1]->Name(),
                                 dev(i, 'b'), std::to_string(layout.delayMs), "0"});
    if (!relay_->WaitForLog("ready")) return;
  }
  for (int k = 0; k <= last; ++k) {
    if (!route(k)) return;
  }
  if (layout.clientMTU > 0 &&
      Client().Run("ip link set dev " + dev(0, 'a') + " mtu " + std::to_string(layout.clientMTU)) != 0) {
    return;
  }
  ok_ = true;
}

LabPath::~LabPath() {
  if (relay_) relay_->Stop();
}

// Interface names are at most 15 bytes: short, and unique per process and path.
std::string LabPath::dev(int i, char side) const {
  // With a single-digit link number the longest name is 2+5+1+2+1+1+1 = 13 bytes.
  return "kp" + std::to_string(getpid() % 100000) + "p" + std::to_string(id_ % 100) + "l" +
         std::to_string(i) + side;
}

bool LabPath::link(int i, const PathLayout& layout) {
  const Netns& a = *hops_[i];
  const Netns& b = *hops_[i + 1];
  const std::string da = dev(i, 'a'), db = dev(i, 'b');
  // The two TUN devices are not joined to each other; the relay carries packets between them.
  // Other links are veth pairs.
  if (i == layout.delayLink) {
    if (a.Run("ip tuntap add dev " + da + " mode tun") != 0 ||
        b.Run("ip tuntap add dev " + db + " mode tun") != 0) {
      return false;
    }
  } else if (Sh("ip link add " + da + " netns " + a.Name() + " type veth peer name " + db + " netns " +
                b.Name()) != 0) {
    return false;
  }
  std::string mtu;
  if (i == layout.narrowLink) mtu = " mtu " + std::to_string(layout.narrowMTU);
  return a.Run("ip addr add " + subnet(i) + "1/24 dev " + da + " && ip link set " + da + mtu + " up") == 0 &&
         b.Run("ip addr add " + subnet(i) + "2/24 dev " + db + " && ip link set " + db + mtu + " up") == 0;
}

// Towards the node: the default route to the right; towards the client: every
// subnet left of the hop's own, to the left. Routers forward and answer with
// ICMP at any rate: the default rate limit makes repeated traces lose answers.
bool LabPath::route(int k) {
  const int last = static_cast<int>(hops_.size()) - 1;
  const Netns& ns = *hops_[k];
  // A harmless first command, so that each part can be appended with "&&" and any failure fails
  // the whole.
  std::string cmd = "true";
  if (k < last) cmd += " && ip route add default via " + subnet(k) + "2";
  if (k > 0 && k < last) {
    cmd += " && sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0";
    for (int left = 0; left + 1 < k; ++left)
      cmd += " && ip route add " + subnet(left) + "0/24 via " + subnet(k - 1) + "1";
  }
  if (k == last) cmd += " && ip route add default via " + subnet(k - 1) + "1";
  return ns.Run(cmd) == 0;
}

}  // namespace korvane::testsupport
