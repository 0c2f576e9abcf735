/*
 * Each key maps to a deque of hit times, while a list keeps the keys by last recorded hit. Every
 * entry stores its place in that list, so map and list must change together, and one mutex guards
 * both. Allow prunes and records, Full only counts, and Sweep removes keys whose hits have all
 * aged out.
 */
#include "mailer/rate_limiter.h"

#include <algorithm>

namespace korvane::mailer {
namespace {

// Relies on hits being in time order. A hit exactly one window old is out: with a 60 s window, one
// at 0 s is gone at 60 s.
void dropOld(std::deque<RateLimiter::Clock::time_point>& hits, RateLimiter::Clock::time_point cutoff) {
  while (!hits.empty() && hits.front() <= cutoff) hits.pop_front();
}

}  // namespace

bool RateLimiter::Allow(const std::string& key, int limit, Clock::duration window) {
  std::lock_guard lock(mu_);
  const auto now = now_();
  auto it = hits_.find(key);
  if (it != hits_.end()) {
    dropOld(it->second.hits, now - window);
    if (static_cast<int>(it->second.hits.size()) >= limit) return false;
    // Splicing moves the node without invalidating the stored iterator. A refused hit returns
    // earlier, so it does not renew the key's place.
    order_.splice(order_.end(), order_, it->second.age);
  } else {
    if (limit <= 0) return false;
    // Evict before adding, so the front is an older key and not the new one.
    if (maxKeys_ > 0 && hits_.size() >= maxKeys_) forget(hits_.find(order_.front()));
    order_.push_back(key);
    it = hits_.emplace(key, entry{{}, std::prev(order_.end())}).first;
  }
  it->second.hits.push_back(now);
  return true;
}

bool RateLimiter::Full(const std::string& key, int limit, Clock::duration window) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(key);
  if (it == hits_.end()) return limit <= 0;
  const auto cutoff = now_() - window;
  const auto& hits = it->second.hits;
  // Const, so old hits are skipped rather than dropped; upper_bound excludes a hit equal to the
  // cutoff, as dropOld does.
  const auto live = hits.end() - std::upper_bound(hits.begin(), hits.end(), cutoff);
  return live >= limit;
}

void RateLimiter::forget(std::map<std::string, entry, std::less<>>::iterator it) {
  order_.erase(it->second.age);
  hits_.erase(it);
}

void RateLimiter::Sweep(Clock::duration window) {
  std::lock_guard lock(mu_);
  const auto cutoff = now_() - window;
  for (auto it = hits_.begin(); it != hits_.end();) {
    dropOld(it->second.hits, cutoff);
    // Taken first because forget erases the node `it` points to.
    auto next = std::next(it);
    if (it->second.hits.empty()) forget(it);
    it = next;
  }
}

size_t RateLimiter::Hits(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(key);
  return it == hits_.end() ? 0 : it->second.hits.size();
}

size_t RateLimiter::Keys() const {
  std::lock_guard lock(mu_);
  return hits_.size();
}

}  // namespace korvane::mailer
