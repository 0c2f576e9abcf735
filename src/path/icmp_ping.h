#pragma once
// ICMP echo round trips to the node (IPv4 only), through an unprivileged ICMP
// datagram socket where the system allows one, else a raw socket.

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "records/ping_result.h"

namespace korvane::path {

// `count` echo requests (below 1: 4), each answered within `timeout` (below
// 1: 2 s), 200 ms apart. Never fails: a machine that cannot send ICMP gives
// Unsupported, other failures Err; the missing replies count as lost.
records::PingResult PingICMP(std::stop_token ctx, const std::string& host, int count, base::Duration timeout);

// ---- shared with the traceroute, exposed for tests ----

// "measure: 本机不支持发送 ICMP": neither ICMP socket kind could be opened.
const base::Error& ErrICMPUnsupported();

// The IPv4 address of `host`: a literal (also IPv4-mapped IPv6), else the
// first IPv4 answer of a lookup.
std::expected<in_addr, base::Error> resolve4(const std::string& host);

// The round-trip times of the replies, in the order received.
std::expected<std::vector<double>, base::Error> icmpEcho(std::stop_token ctx, const std::string& host,
                                                         int count, base::Duration timeout);

// Sent, received, loss and min/avg/max/mdev of `count` requests and the
// round trips of their replies, all to 2 decimals.
records::PingResult pingStats(int count, std::span<const double> rtts);

}  // namespace korvane::path
