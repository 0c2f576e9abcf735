/*
 * Sizes upload requests and distributes their bytes over time.
 */
#include "measure/wrap_upload_plan.h"

#include <algorithm>
#include <cmath>

namespace korvane::measure {

ChunkPlan chunkPlan(uint32_t rateKbps) {
  if (rateKbps == 0) return {.First = kFirstChunk, .Limit = kUploadPayload};
  // 1 kbit/s is 125 bytes/s, so this is a quarter second of traffic: 8000 gives 250000 bytes.
  const size_t quarter = static_cast<size_t>(rateKbps) * 125 / 4;
  return {.First = std::clamp(quarter, kMinChunk, kFirstChunk), .Limit = std::max(quarter, kMinChunk)};
}

size_t nextChunk(size_t chunk, base::Duration took, const ChunkPlan& plan, size_t payloadSize) {
  using std::chrono::milliseconds;
  // Between 250 ms and 1 s the size stays, which keeps it from swinging on every request.
  if (took < milliseconds(250) && chunk * 2 <= plan.Limit && chunk * 2 <= payloadSize) return chunk * 2;
  if (took > milliseconds(1000) && chunk > kMinChunk) return chunk / 2;
  return chunk;
}

void spread(Buckets& buckets, base::Duration from, base::Duration to, int64_t bytes) {
  // Whole nanoseconds over the bucket's: exact for the times a test sees.
  const auto inUnits = [](base::Duration d) {
    return static_cast<double>(d.count()) / static_cast<double>(base::Duration(kBucketPeriod).count());
  };
  const double a = inUnits(from);
  double b = inUnits(to);
  // Avoids dividing by zero when both times are equal.
  if (a >= b) b = a + 0.001;
  for (double i = std::floor(a); i < b; i += 1) {
    const double overlap = std::min(i + 1, b) - std::max(i, a);
    // With 100 ms buckets, 1000 bytes from 150 to 350 ms give 250, 500 and 250. Fractions of a
    // byte are dropped.
    const auto share = static_cast<int64_t>(overlap / (b - a) * static_cast<double>(bytes));
    buckets.Add(static_cast<int64_t>(i) * kBucketPeriod, share);
  }
}

}  // namespace korvane::measure
