#include "proto/pacer.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace korvane::proto {
namespace {

constexpr int64_t kMaxBytes = std::numeric_limits<int64_t>::max();

// How long after the start `bytes` are due at `rateKbps` (125 bytes a second
// make 1 kbit/s), truncated to whole ns; in double so that no rate overflows.
std::chrono::nanoseconds dueAfterStart(int64_t bytes, uint32_t rateKbps) {
  const double nanos = static_cast<double>(bytes) / (125.0 * static_cast<double>(rateKbps)) * 1e9;
  // Converting a double beyond int64 is undefined; such a schedule means "never" anyway.
  constexpr double kNever = 9.2e18;
  return std::chrono::nanoseconds(static_cast<int64_t>(std::min(nanos, kNever)));
}

}  // namespace

Pacer::Pacer(uint32_t rateKbps, NowFn now)
    : rateKbps_(rateKbps), now_(now ? std::move(now) : NowFn([] { return Clock::now(); })), start_(now_()) {}

std::chrono::nanoseconds Pacer::Due(int64_t n) {
  if (rateKbps_ == 0) return std::chrono::nanoseconds::zero();
  // A failed send's -1 accounts nothing; saturate rather than wrap into the past.
  if (n > 0) bytes_ = n > kMaxBytes - bytes_ ? kMaxBytes : bytes_ + n;
  const auto due = dueAfterStart(bytes_, rateKbps_);
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now_() - start_);
  return elapsed < due ? due - elapsed : std::chrono::nanoseconds::zero();
}

void Pacer::Wait(int64_t n) {
  if (const auto wait = Due(n); wait > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(wait);
}

size_t Pacer::PieceSize(size_t want) const {
  if (rateKbps_ == 0) return want;
  // 125 bytes a second per kbit/s; in 64 bits no uint32 rate overflows.
  const auto perPiece = static_cast<uint64_t>(rateKbps_) * 125 * kPieceTime.count() / 1000;
  return static_cast<size_t>(std::min<uint64_t>(want, std::max<uint64_t>(perPiece, kMinPiece)));
}

Pacer NewPacer(uint32_t rateKbps) { return Pacer(rateKbps); }

}  // namespace korvane::proto
