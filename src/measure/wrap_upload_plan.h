#pragma once
// The arithmetic of HTTP uploads, apart from any socket: how big each POST
// is, how that size follows the line, and how an acknowledged byte count is
// spread over the 100 ms buckets its request spanned.

#include <cstddef>
#include <cstdint>

#include "base/time.h"
#include "measure/buckets.h"

namespace korvane::measure {

inline constexpr size_t kMinChunk = 16384;
inline constexpr size_t kFirstChunk = 256 * 1024;
inline constexpr size_t kUploadPayload = 8 << 20;

// Where a stream's chunk starts and how far it may grow.
struct ChunkPlan {
  size_t First = 0;
  size_t Limit = 0;
};

// With a rate, a quarter second of traffic (at least 16 KiB; the start at most
// 256 KiB); without one, 256 KiB growing to 8 MiB.
ChunkPlan chunkPlan(uint32_t rateKbps);

// The next chunk after a request of `chunk` bytes that took `took`: doubled
// under 250 ms while the double fits the plan's limit and the payload, halved
// over 1 s while above 16 KiB, else the same.
size_t nextChunk(size_t chunk, base::Duration took, const ChunkPlan& plan, size_t payloadSize);

// Adds `bytes` to the buckets in proportion to how much of [from, to) (times
// since the test start) each 100 ms bucket covers; an empty span counts as 0.1 ms.
void spread(Buckets& buckets, base::Duration from, base::Duration to, int64_t bytes);

}  // namespace korvane::measure
