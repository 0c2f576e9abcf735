/*
 * Starts from the default deadlines and lets environment variables lower them one by one; a value
 * that does not qualify is ignored silently.
 */
#include "node/deadlines.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace korvane::node {
namespace {

void shorten(std::chrono::milliseconds& value, const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return;
  const std::string_view s(text);
  long long ms = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
  // The whole text must be a number: for a default of 15000, "500" is taken, while "500ms", "0"
  // and "20000" change nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return;
  if (ms > 0 && ms < value.count()) value = std::chrono::milliseconds(ms);
}

}  // namespace

Deadlines DeadlinesFromEnv() {
  Deadlines d;
  shorten(d.UpRead, "KORVANE_TEST_UP_READ_MS");
  shorten(d.UpGrace, "KORVANE_TEST_UP_GRACE_MS");
  shorten(d.WebWrite, "KORVANE_TEST_WEB_WRITE_MS");
  shorten(d.Sniff, "KORVANE_TEST_SNIFF_MS");
  shorten(d.TestGrace, "KORVANE_TEST_TEST_GRACE_MS");
  shorten(d.BeatGap, "KORVANE_TEST_BEAT_GAP_MS");
  return d;
}

}  // namespace korvane::node
