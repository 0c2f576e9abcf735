/*
 * Logs a server-side failure under a rate-limited key and answers 503 with Retry-After as JSON or
 * plain text; the answer goes out whether or not the log line was held back.
 */
#include "center/center_failed.h"

#include "base/format.h"
#include "base/log.h"
#include "base/log_limiter.h"
#include "center/respond.h"
#include "center/server.h"

namespace korvane::center {

std::string FaultKind(std::string_view area, const base::Error& err) {
  std::string_view reason = err.Message();
  // Cutting at the last separator drops any path: "open /x: No space left" becomes "No space
  // left". Text without one stays whole.
  if (const size_t colon = reason.rfind(": "); colon != std::string_view::npos) reason.remove_prefix(colon + 2);
  return std::string(area) + ": " + std::string(reason);
}

void centerFailed(const server& s, Exchange& ex, std::string_view area, const base::Error& err,
                  std::string_view message, FailedAs as) {
  uint64_t held = 0;
  if (!s.faultLog || s.faultLog->Allow(FaultKind(area, err), &held)) {
    const std::string prefix = std::string(area) + ": ";
    // An error that already starts with its area is not prefixed twice.
    const std::string line = err.Message().starts_with(prefix) ? err.Message() : prefix + err.Message();
    if (held == 0) {
      base::Log(line);
    } else {
      base::Logf("%s（上次记下之后同类故障又有 %llu 次）", line.c_str(), static_cast<unsigned long long>(held));
    }
  }
  ex.res.set(http::field::retry_after, std::to_string(kRetryAfterSeconds));
  if (as == FailedAs::text) return writeText(ex, 503, message);
  writeJSONError(ex, 503, message);
}

}  // namespace korvane::center
