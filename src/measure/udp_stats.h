#pragma once
// The receiver's account of a UDP download: bytes, packets, reordering and
// the RFC 3550 interarrival jitter, then loss against what the node sent.

#include <cstdint>
#include <optional>

#include "records/result.h"

namespace korvane::measure {

class UDPDownloadStats {
 public:
  // A data datagram of `len` bytes, sequence `seq`, in transit `transitMs`
  // (receive time minus the node's send time; the clock offset cancels out).
  void Data(uint64_t seq, int64_t len, double transitMs);
  // The node's end datagram: it sent `count` data datagrams.
  void End(uint64_t count) { endCount_ = count; }
  bool Ended() const { return endCount_.has_value(); }

  int64_t Bytes() const { return bytes_; }
  uint64_t Packets() const { return packets_; }
  // LossPct, ReorderPct and JitterMs of `r`; nothing when no data arrived.
  void Fill(records::Result& r) const;

 private:
  int64_t bytes_ = 0;
  uint64_t packets_ = 0;
  uint64_t highest_ = 0;
  uint64_t prevSeq_ = 0;
  uint64_t reordered_ = 0;
  double prevTransit_ = 0;
  double jitter_ = 0;
  bool hasPrev_ = false;
  std::optional<uint64_t> endCount_;
};

}  // namespace korvane::measure
