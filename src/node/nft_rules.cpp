/*
 * Builds the capture script as one string: a fixed head, a pair of return rules for each exempt
 * port, then the two redirects. Rules in an nftables chain are tried in order and each line
 * appends one, so the exemptions must be written before the redirects.
 */
#include "node/nft_rules.h"

#include "base/format.h"

namespace korvane::node {
namespace {

// Flushing the table lets the script run twice without stacking old rules under new ones; with
// "set -e", a later failing command ends it.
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
    "# RESERVED PORTS ARE EXCLUDED FIRST: A WRONG RULE HERE CUTS OFF SSH ACCESS TO\n"
    "# A REMOTE MACHINE.\n"
    "\n"
    "set -e\n"
    "nft add table ip korvane 2>/dev/null || true\n"
    "nft flush table ip korvane\n"
    "nft add chain ip korvane prerouting '{ type nat hook prerouting priority dstnat; policy accept; }'\n";

// A return in a base chain falls to its policy, here accept, so the port keeps its own
// destination.
std::string exception(int port) {
  return base::Sprintf("nft add rule ip korvane prerouting tcp dport %d return\n", port) +
         base::Sprintf("nft add rule ip korvane prerouting udp dport %d return\n", port);
}

}  // namespace

std::string nftRules(int capturePort, const PortSet& reserved) {
  std::string out = kHead;
  for (uint16_t p : reserved.List) out += exception(p);
  // With 22 reserved and capture port 7000, the returns cover 22 and 7000, then the rest goes to
  // :7000.
  out += exception(capturePort);
  out += base::Sprintf("nft add rule ip korvane prerouting tcp dport 1-65535 redirect to :%d\n", capturePort);
  out += base::Sprintf("nft add rule ip korvane prerouting udp dport 1-65535 redirect to :%d\n", capturePort);
  out += "\n# Undo:  nft delete table ip korvane\n";
  return out;
}

}  // namespace korvane::node
