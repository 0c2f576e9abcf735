/*
 * Keeps a time-ordered deque of hits per key, so expiry only pops from the front; one mutex guards
 * the map.
 */
#include "mailer/rate_limiter.h"

namespace korvane::mailer {
namespace {

void dropOld(std::deque<RateLimiter::Clock::time_point>& hits, RateLimiter::Clock::time_point cutoff) {
  while (!hits.empty() && hits.front() <= cutoff) hits.pop_front();
}

}  // namespace

bool RateLimiter::Allow(const std::string& key, int limit, Clock::duration window) {
  std::lock_guard lock(mu_);
  const auto now = now_();
  auto& hits = hits_[key];
  // Expiry uses <=, so a hit exactly one window old no longer counts against the limit.
  dropOld(hits, now - window);
  if (static_cast<int>(hits.size()) >= limit) return false;
  hits.push_back(now);
  return true;
}

// Pass at least the longest window given to Allow, or hits that still count there are forgotten
// early.
void RateLimiter::Sweep(Clock::duration window) {
  std::lock_guard lock(mu_);
  const auto cutoff = now_() - window;
  for (auto it = hits_.begin(); it != hits_.end();) {
    dropOld(it->second, cutoff);
    it = it->second.empty() ? hits_.erase(it) : std::next(it);
  }
}

size_t RateLimiter::Hits(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(key);
  return it == hits_.end() ? 0 : it->second.size();
}

size_t RateLimiter::Keys() const {
  std::lock_guard lock(mu_);
  return hits_.size();
}

}  // namespace korvane::mailer
