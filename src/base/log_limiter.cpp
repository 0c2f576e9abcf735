#include "base/log_limiter.h"

namespace korvane::base {
namespace {

// Kinds come from the program's own error texts, so they are few; past this
// many the rest share one entry rather than grow the table.
constexpr size_t kMaxKinds = 256;
constexpr std::string_view kOther = "(other)";

}  // namespace

LogLimiter::LogLimiter(std::chrono::steady_clock::duration period, Clock now)
    : period_(period), now_(std::move(now)) {}

bool LogLimiter::Allow(std::string_view kind, uint64_t* held) {
  const auto now = now_();
  std::lock_guard lock(mu_);
  if (kinds_.size() >= kMaxKinds && !kinds_.contains(kind)) kind = kOther;
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) {
    kinds_.emplace(std::string(kind), entry{now, 0});
    if (held) *held = 0;
    return true;
  }
  if (now - it->second.last < period_) {
    ++it->second.held;
    return false;
  }
  if (held) *held = it->second.held;
  it->second = entry{now, 0};
  return true;
}

}  // namespace korvane::base
