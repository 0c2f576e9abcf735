#pragma once
// A routed path for lab tests (root only): a client namespace, one or more
// router namespaces with forwarding on, and a node namespace, in a chain.
// Link i joins hop i and hop i+1 (hop 0 is the client) on 198.18.(i+1).0/24,
// .1 on the client's side and .2 on the node's, so router k answers from
// 198.18.k.2 and the node is 198.18.(routers+1).2.

#include <memory>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/process.h"

namespace korvane::testsupport {

struct PathLayout {
  int routers = 3;
  // Link whose two ends get `narrowMTU` (-1: none).
  int narrowLink = -1;
  int narrowMTU = 0;
  // The client's own interface MTU (0: the default 1500).
  int clientMTU = 0;
  // Link built from two TUN devices and the delay relay, holding packets
  // towards the node for `delayMs` (-1: none).
  int delayLink = -1;
  int delayMs = 0;
  // Every link also carries IPv6: fd00:18:(i+1)::/64, ::1 and ::2 as for IPv4,
  // routed and forwarded the same way.
  bool ipv6 = false;
};

class LabPath {
 public:
  explicit LabPath(const PathLayout& layout);
  // The relay stops before the namespaces go.
  ~LabPath();
  LabPath(const LabPath&) = delete;
  LabPath& operator=(const LabPath&) = delete;

  bool Ok() const { return ok_; }
  const Netns& Client() const { return *hops_.front(); }
  const Netns& Node() const { return *hops_.back(); }
  const Netns& Router(int k) const { return *hops_.at(static_cast<size_t>(k)); }
  // The address hop k (1 = first router) answers from; the node's for the last.
  static std::string HopAddr(int k) { return "198.18." + std::to_string(k) + ".2"; }
  std::string NodeAddr() const { return HopAddr(static_cast<int>(hops_.size()) - 1); }
  // The same over IPv6 (PathLayout::ipv6).
  static std::string HopAddr6(int k) { return "fd00:18:" + std::to_string(k) + "::2"; }
  std::string NodeAddr6() const { return HopAddr6(static_cast<int>(hops_.size()) - 1); }

 private:
  bool link(int i, const PathLayout& layout);
  bool route(int k, bool v6);
  std::string dev(int i, char side) const;

  std::vector<std::unique_ptr<Netns>> hops_;
  std::unique_ptr<Process> relay_;
  int id_ = 0;
  bool ok_ = false;
};

}  // namespace korvane::testsupport
