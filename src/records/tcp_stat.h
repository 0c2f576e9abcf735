#pragma once
// Kernel TCP counters of an upload, summed over its streams, and the texts
// that read them for the user.

#include <cstdint>
#include <expected>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace korvane::records {

struct TCPStat {
  double RTTMs = 0;     // smoothed RTT, largest over the streams
  double MinRTTMs = 0;  // smallest positive minimum RTT
  uint32_t Retrans = 0;
  uint32_t Cwnd = 0;  // segments, smallest non-zero
  uint32_t CwndBytes = 0;
  uint32_t MSS = 0;
  uint64_t BytesOut = 0;
  int Streams = 0;

  // "内核计数：重传 …" with the share of packets, window and RTT where known.
  std::string Line() const;
  // One sentence: loss, queueing, or a limit.
  std::string Note() const;
  // False for readings a sane kernel cannot give; those are discarded.
  bool plausible() const;

  friend bool operator==(const TCPStat&, const TCPStat&) = default;
};

base::Json ToJson(const TCPStat& s);
std::expected<void, base::Error> Decode(const base::Json& j, TCPStat& out);

}  // namespace korvane::records
