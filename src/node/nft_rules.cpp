#include "node/nft_rules.h"

#include "base/format.h"

namespace korvane::node {
namespace {

constexpr const char* kHead =
    "#!/bin/sh\n"
    "# korvane capture mode - nftables rules\n"
    "#\n"
    "# Every TCP and UDP port is redirected to the single capture socket, so one\n"
    "# process can answer on all 65535 ports.\n"
    "#\n"
    "# REDIRECT (not TPROXY) is used because it is a NAT rule: conntrack rewrites\n"
    "# the source port of every reply back to the port the client aimed at, and\n"
    "# the node needs no IP_TRANSPARENT handling.\n"
    "#\n"
    "# The node reads the original destination back with SO_ORIGINAL_DST (TCP) and\n"
    "# IP_ORIGDSTADDR (UDP) and reports it in every ack, so the client can verify\n"
    "# the redirect.\n"
    "#\n"
    "# IPv6 gets the same rules in a table of its own (ip6): the node reads its\n"
    "# original destinations with IP6T_SO_ORIGINAL_DST and IPV6_ORIGDSTADDR.\n"
    "#\n"
    "# RESERVED PORTS ARE EXCLUDED FIRST: A WRONG RULE HERE CUTS OFF SSH ACCESS TO\n"
    "# A REMOTE MACHINE.\n"
    "\n"
    "set -e\n";

// The rules of one family's table: exceptions first, then the redirect.
std::string table(const char* family, int capturePort, const PortSet& reserved) {
  std::string out = base::Sprintf("nft add table %s korvane 2>/dev/null || true\n", family);
  out += base::Sprintf("nft flush table %s korvane\n", family);
  out += base::Sprintf(
      "nft add chain %s korvane prerouting '{ type nat hook prerouting priority dstnat; policy accept; }'\n",
      family);
  const auto exception = [&](int port) {
    out += base::Sprintf("nft add rule %s korvane prerouting tcp dport %d return\n", family, port);
    out += base::Sprintf("nft add rule %s korvane prerouting udp dport %d return\n", family, port);
  };
  for (uint16_t p : reserved.List) exception(p);
  exception(capturePort);
  for (const char* proto : {"tcp", "udp"})
    out += base::Sprintf("nft add rule %s korvane prerouting %s dport 1-65535 redirect to :%d\n", family,
                         proto, capturePort);
  return out;
}

}  // namespace

std::string nftRules(int capturePort, const PortSet& reserved) {
  std::string out = kHead;
  out += table("ip", capturePort, reserved);
  out += table("ip6", capturePort, reserved);
  out += "\n# Undo:  nft delete table ip korvane\n";
  out += "#        nft delete table ip6 korvane\n";
  return out;
}

}  // namespace korvane::node
