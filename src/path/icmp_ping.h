#pragma once
// ICMP and ICMPv6 echo round trips to the node, through an unprivileged
// datagram socket where the system allows one (ping_group_range covers both
// families), else a raw socket.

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
#include "path/ip_target.h"
#include "records/ping_result.h"

namespace korvane::path {

// `count` echo requests (below 1: 4), each answered within `timeout` (below
// 1: 2 s), 200 ms apart. Never fails: a machine that cannot send ICMP gives
// Unsupported; a ping that sent nothing (no address, no usable socket, every
// send refused) has Sent 0 and Err, never a row of lost requests; the
// missing replies of one that did send count as lost.
records::PingResult PingICMP(std::stop_token ctx, const std::string& host, int count, base::Duration timeout);

// ---- shared with the traceroute, exposed for tests ----

// "measure: 本机不支持发送 ICMP": neither ICMP socket kind could be opened.
const base::Error& ErrICMPUnsupported();

// The round-trip times of the replies to `target`, in the order received; an
// error when no request could be sent at all.
std::expected<std::vector<double>, base::Error> icmpEcho(std::stop_token ctx, const IPTarget& target,
                                                         int count, base::Duration timeout);

// Sent, received, loss and min/avg/max/mdev of `count` requests and the
// round trips of their replies, all to 2 decimals.
records::PingResult pingStats(int count, std::span<const double> rtts);

}  // namespace korvane::path
