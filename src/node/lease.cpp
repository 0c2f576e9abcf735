/*
 * Grants the node to one group until a deadline that acquire sets and done may shorten. Both track
 * the holder's open requests, while refusals are kept with their times, from which state derives
 * the queue length. One mutex guards it all.
 */
#include "node/lease.h"

#include <algorithm>

namespace korvane::node {

lease::lease(NowFn now) : now_(now ? std::move(now) : NowFn([] { return Clock::now(); })) {}

bool lease::acquire(uint64_t id, std::chrono::nanoseconds lifetime) {
  // No client sends test ID 0; taken as a group it would run beside any other.
  if (id == 0) return false;
  std::lock_guard lock(mu_);
  const auto now = now_();
  if (id == holder_ || now > expires_) {
    // A new holder starts from zero: requests still open from the old group must not hold off its
    // grace period.
    if (id != holder_) {
      turnedAway_.clear();
      active_ = 0;
    }
    holder_ = id;
    expires_ = now + lifetime;
    ++active_;
    turnedAway_.erase(id);
    return true;
  }
  turnedAway_[id] = now;
  forgetOld(now);
  return false;
}

void lease::forgetOld(Clock::time_point now) {
  std::erase_if(turnedAway_, [&](const auto& e) { return now - e.second > kForget; });
  if (turnedAway_.size() <= kMaxTurnedAway) return;
  auto oldest = std::min_element(turnedAway_.begin(), turnedAway_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
  // Each refusal adds at most one ID, so dropping one restores the bound.
  turnedAway_.erase(oldest);
}

void lease::done(uint64_t id) {
  std::lock_guard lock(mu_);
  if (id == 0 || id != holder_) return;
  if (active_ > 0) --active_;
  const auto now = now_();
  // Only ever shortens: 20 s left become 6 s, 3 s left stay 3 s.
  if (active_ == 0 && now + kGrace < expires_) expires_ = now + kGrace;
}

lease::State lease::state() const {
  std::lock_guard lock(mu_);
  const auto now = now_();
  State s{holder_, 0, holder_ != 0 && now < expires_};
  if (s.Busy) {
    s.Waiting = static_cast<int>(std::count_if(turnedAway_.begin(), turnedAway_.end(), [&](const auto& e) {
      return now - e.second < kWaitingWindow;
    }));
  }
  return s;
}

}  // namespace korvane::node
