#include "support/lab_path.h"

#include <unistd.h>

#include <atomic>

namespace korvane::testsupport {
namespace {

std::string subnet(int i) { return "198.18." + std::to_string(i + 1) + "."; }
std::string subnet6(int i) { return "fd00:18:" + std::to_string(i + 1) + "::"; }

}  // namespace

LabPath::LabPath(const PathLayout& layout) {
  static std::atomic<int> next{0};
  id_ = next++;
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
    relay_ = std::make_unique<Process>(
        std::vector<std::string>{BinPath("delay_relay"), hops_[i]->Name(), dev(i, 'a'), hops_[i + 1]->Name(),
                                 dev(i, 'b'), std::to_string(layout.delayMs), "0"});
    if (!relay_->WaitForLog("ready")) return;
  }
  for (int k = 0; k <= last; ++k) {
    if (!route(k, false) || (layout.ipv6 && !route(k, true))) return;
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
  if (layout.ipv6 && (!AddAddress(a, da, subnet6(i) + "1/64") || !AddAddress(b, db, subnet6(i) + "2/64")))
    return false;
  return a.Run("ip addr add " + subnet(i) + "1/24 dev " + da + " && ip link set " + da + mtu + " up") == 0 &&
         b.Run("ip addr add " + subnet(i) + "2/24 dev " + db + " && ip link set " + db + mtu + " up") == 0;
}

namespace {

// What differs between the families' routes: the ip command, a link's
// prefix ("198.18.2." or "fd00:18:2::"), its subnet text, and the sysctls
// that make a router forward and answer with ICMP at any rate (the default
// rate limit makes repeated traces lose answers).
struct familyRoutes {
  const char* ip;
  std::string (*prefix)(int);
  const char* subnet;
  const char* router;
};
const familyRoutes kRoutes4{"ip", subnet, "0/24", "net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0"};
const familyRoutes kRoutes6{"ip -6", subnet6, "/64",
                            "net.ipv6.conf.all.forwarding=1 net.ipv6.icmp.ratelimit=0"};

}  // namespace

// Towards the node: the default route to the right; towards the client: every
// subnet left of the hop's own, to the left.
bool LabPath::route(int k, bool v6) {
  const familyRoutes& f = v6 ? kRoutes6 : kRoutes4;
  const int last = static_cast<int>(hops_.size()) - 1;
  std::string cmd = "true";
  if (k < last) cmd += " && " + std::string(f.ip) + " route add default via " + f.prefix(k) + "2";
  if (k > 0 && k < last) {
    cmd += " && sysctl -qw " + std::string(f.router);
    for (int left = 0; left + 1 < k; ++left)
      cmd += " && " + std::string(f.ip) + " route add " + f.prefix(left) + f.subnet + " via " +
             f.prefix(k - 1) + "1";
  }
  if (k == last) cmd += " && " + std::string(f.ip) + " route add default via " + f.prefix(k - 1) + "1";
  return hops_[k]->Run(cmd) == 0;
}

}  // namespace korvane::testsupport
