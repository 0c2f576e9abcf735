#pragma once
// The single-test lease: one test group (all requests with one test ID) holds
// the node at a time; refused IDs are remembered to publish the queue length.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace korvane::node {

struct QueueState {
  bool Busy = false;
  int Waiting = 0;
};

class lease {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;

  // After the holder's last request ends it keeps the node this much longer.
  static constexpr auto kGrace = std::chrono::seconds(6);
  // A refused ID counts as waiting this long after its last refusal...
  static constexpr auto kWaitingWindow = std::chrono::seconds(10);
  // ...and is forgotten after this long.
  static constexpr auto kForget = std::chrono::minutes(5);
  // Refused IDs come from outside: beyond this many, the oldest is forgotten.
  static constexpr size_t kMaxTurnedAway = 4096;

  explicit lease(NowFn now = {});

  // Claims the node for group `id` for `lifetime` from now; id 0 never gets
  // it and is not counted as waiting.
  bool acquire(uint64_t id, std::chrono::nanoseconds lifetime);
  // One request of group `id` has ended.
  void done(uint64_t id);

  struct State {
    uint64_t Holder = 0;
    int Waiting = 0;
    bool Busy = false;
  };
  State state() const;

 private:
  void forgetOld(Clock::time_point now);

  NowFn now_;
  mutable std::mutex mu_;
  uint64_t holder_ = 0;
  Clock::time_point expires_{};
  int active_ = 0;
  std::unordered_map<uint64_t, Clock::time_point> turnedAway_;
};

// Releases one granted request of a group when it goes out of scope.
class LeaseHold {
 public:
  LeaseHold() = default;
  LeaseHold(lease* l, uint64_t id) : lease_(l), id_(id) {}
  LeaseHold(LeaseHold&& o) noexcept : lease_(std::exchange(o.lease_, nullptr)), id_(o.id_) {}
  LeaseHold& operator=(LeaseHold&&) = delete;
  ~LeaseHold() {
    if (lease_ != nullptr) lease_->done(id_);
  }

 private:
  lease* lease_ = nullptr;
  uint64_t id_ = 0;
};

}  // namespace korvane::node
