#pragma once
// Sliding-window limits as the center's handlers see them: counters in memory
// (RateLimiter, the default) or windows in a database that several centers
// share, so a key's count is not multiplied by the number of centers.

#include <chrono>
#include <optional>
#include <string>

namespace korvane::mailer {

class Limiter {
 public:
  using Window = std::chrono::steady_clock::duration;

  virtual ~Limiter() = default;

  // Records a hit and allows when fewer than `limit` hits lie within the
  // window; a refusal records nothing.
  virtual bool Allow(const std::string& key, int limit, Window window) = 0;
  // Whether `limit` hits already lie within the window (Allow would refuse);
  // records nothing.
  virtual bool Full(const std::string& key, int limit, Window window) const = 0;
  // Full's answer when it is at hand without waiting (counters in memory, an
  // answer kept from a moment ago), else nothing: for callers that may not wait.
  virtual std::optional<bool> KnownFull(const std::string& key, int limit, Window window) const = 0;
  // Forgets hits older than the window, and keys left without hits.
  virtual void Sweep(Window window) = 0;
};

}  // namespace korvane::mailer
