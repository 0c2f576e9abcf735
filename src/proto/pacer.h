#pragma once
// Sender-side rate pacing on an absolute schedule counted from the pacer's
// creation: a sender that fell behind catches up at full speed, and the bytes
// sent never run ahead of the schedule by more than the last write.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace korvane::proto {

// What one paced stream write carries at most, and the smallest piece worth a
// system call however low the rate.
inline constexpr std::chrono::milliseconds kPieceTime{2};
inline constexpr size_t kMinPiece = 512;

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  // Injected in tests; the monotonic clock otherwise.
  using NowFn = std::function<Clock::time_point()>;

  // rateKbps 0 means unpaced.
  explicit Pacer(uint32_t rateKbps, NowFn now = {});

  uint32_t RateKbps() const { return rateKbps_; }
  // The write size for a stream sender asked to write `want` bytes at a time:
  // `want` unpaced, else at most what kPieceTime carries at the rate, so each
  // write lands as an even share of every 100 ms sample instead of a lump.
  size_t PieceSize(size_t want) const;
  int64_t Accounted() const { return bytes_; }

  // Accounts `n` bytes just sent and tells how long the sender must now wait:
  // zero when on or behind schedule, and always zero when unpaced.
  std::chrono::nanoseconds Due(int64_t n);
  // Blocking form for callers on their own thread: Due, then sleep.
  void Wait(int64_t n);

 private:
  uint32_t rateKbps_;
  NowFn now_;
  Clock::time_point start_;
  int64_t bytes_ = 0;
};

Pacer NewPacer(uint32_t rateKbps);

}  // namespace korvane::proto
