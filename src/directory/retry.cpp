/*
 * Decides whether a failed post is worth repeating and how long to wait first, without keeping any
 * state.
 */
#include "directory/retry.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace korvane::directory {

bool MayPass(int status) { return status == 0 || status == 408 || status == 429 || status >= 500; }

std::optional<std::chrono::milliseconds> WaitBefore(int attempt, std::string_view retryAfter) {
  const std::string_view text = base::TrimSpace(retryAfter);
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // A date or anything else unreadable counts as no advice.
  if (!text.empty() && ec == std::errc() && end == text.data() + text.size() && seconds >= 0) {
    // A value of 10 is waited out; 11 ends the retries.
    if (seconds > kMaxRetryAfter.count()) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  // Attempt 2 waits 1 s, attempt 3 waits 2 s; the clamp stops the doubling at 256 s.
  return std::chrono::milliseconds(1000) * (1 << std::clamp(attempt - 2, 0, 8));
}

}  // namespace korvane::directory
