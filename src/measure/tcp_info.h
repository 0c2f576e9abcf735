#pragma once
// The kernel's TCP counters of an upload stream, merged across streams.

#include <optional>
#include <span>
#include <string>

#include "measure/conn.h"
#include "records/result.h"
#include "records/tcp_stat.h"

namespace korvane::measure {

// TCP_INFO of a connected TCP descriptor (RTT, total retransmissions, cwnd,
// send MSS); none when the query fails or the reading is not plausible. The
// descriptor stays owned by its connection.
std::optional<records::TCPStat> readTCPStat(int fd);

// The counters of one stream; none for anything but plain TCP (a TLS stream's
// counters would describe the tunnel, not the test).
std::optional<records::TCPStat> tcpStat(const Conn& conn);

// Accumulates reading o into s: sums retransmissions, bytes and streams; the
// largest MSS, window bytes and RTT; the smallest non-zero cwnd and min RTT.
void merge(records::TCPStat& s, const records::TCPStat& o);

}  // namespace korvane::measure
