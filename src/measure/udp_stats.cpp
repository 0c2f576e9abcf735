/*
 * Folds each arriving datagram into running totals without storing it, and turns them into
 * percentages only when Fill is called.
 */
#include "measure/udp_stats.h"

#include <algorithm>
#include <cmath>

namespace korvane::measure {

void UDPDownloadStats::Data(uint64_t seq, int64_t len, double transitMs) {
  bytes_ += len;
  if (seq > highest_) {
    highest_ = seq;
  } else if (seq < prevSeq_) {
    // Compared with the previous arrival, not the highest: 5, 3, 4 counts one, because 4 follows
    // 3.
    ++reordered_;
  }
  if (hasPrev_) jitter_ += (std::abs(transitMs - prevTransit_) - jitter_) / 16;
  ++packets_;
  prevSeq_ = seq;
  prevTransit_ = transitMs;
  hasPrev_ = true;
}

void UDPDownloadStats::Fill(records::Result& r) const {
  if (packets_ == 0) return;
  // In floating point: a sequence number near 2^64 from a faulty peer must not wrap to 0.
  double expected = static_cast<double>(highest_) + 1;
  if (endCount_) expected = std::max(expected, static_cast<double>(*endCount_));
  // Duplicates count as packets too, so the difference can go negative.
  r.LossPct = std::max(0.0, (expected - static_cast<double>(packets_)) / expected * 100);
  r.ReorderPct = static_cast<double>(reordered_) / static_cast<double>(packets_) * 100;
  r.JitterMs = jitter_;
}

}  // namespace korvane::measure
