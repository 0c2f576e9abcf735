#pragma once
// Sliding-window counters shared by report forwarding, login codes,
// publishing and report look-ups.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "mailer/limiter.h"

namespace korvane::mailer {

// Keys held at most: past it the key hit longest ago goes first, so keys an
// attacker makes up (one per address) cannot grow memory without bound.
inline constexpr size_t kDefaultMaxKeys = 100000;

class RateLimiter : public Limiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit RateLimiter(Now now = Clock::now, size_t maxKeys = kDefaultMaxKeys)
      : now_(std::move(now)), maxKeys_(maxKeys) {}

  bool Allow(const std::string& key, int limit, Clock::duration window) override;
  bool Full(const std::string& key, int limit, Clock::duration window) const override;
  // Always at hand: the counters are in memory.
  std::optional<bool> KnownFull(const std::string& key, int limit, Clock::duration window) const override {
    return Full(key, limit, window);
  }
  void Sweep(Clock::duration window) override;
  // Hits currently held for a key (tests and diagnostics).
  size_t Hits(const std::string& key) const;
  size_t Keys() const;

 private:
  struct entry {
    std::deque<Clock::time_point> hits;
    std::list<std::string>::iterator age;  // place in order_
  };
  void forget(std::map<std::string, entry, std::less<>>::iterator it);

  Now now_;
  size_t maxKeys_;
  mutable std::mutex mu_;
  std::map<std::string, entry, std::less<>> hits_;
  std::list<std::string> order_;  // keys by their last hit, the oldest first
};

}  // namespace korvane::mailer
