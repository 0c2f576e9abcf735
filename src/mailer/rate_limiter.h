#pragma once
// Sliding-window counters shared by report forwarding and login codes.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace korvane::mailer {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit RateLimiter(Now now = Clock::now) : now_(std::move(now)) {}

  // Records a hit and allows when fewer than `limit` hits lie within the
  // window; a refusal records nothing.
  bool Allow(const std::string& key, int limit, Clock::duration window);
  // Forgets hits older than the window, and keys left without hits.
  void Sweep(Clock::duration window);
  // Hits currently held for a key (tests and diagnostics).
  size_t Hits(const std::string& key) const;
  size_t Keys() const;

 private:
  Now now_;
  mutable std::mutex mu_;
  std::map<std::string, std::deque<Clock::time_point>, std::less<>> hits_;
};

}  // namespace korvane::mailer
