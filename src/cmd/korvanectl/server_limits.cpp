#include "server_limits.h"

#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "base/log.h"

namespace korvane::center {

namespace {

// Descriptors kept for everything but connections: report files, the
// directory syncs, the listener, the logs.
constexpr rlim_t kReservedFiles = 128;

rlim_t raiseFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return RLIM_INFINITY;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur;
}

// Tests shorten the window so a trickle is caught in a second; the rate a
// peer must keep stays the same.
void applyTestWindow(ProgressRule& rule) {
  const char* ms = std::getenv("KORVANE_TEST_PROGRESS_WINDOW_MS");
  if (!ms || !*ms) return;
  const long long n = std::atoll(ms);
  if (n <= 0) return;
  const auto window = std::chrono::milliseconds(n);
  rule.minBytes = static_cast<int64_t>(rule.minBytes * window / rule.window);
  rule.window = window;
}

}  // namespace

HttpLimits ServerLimits(const Options& o) {
  HttpLimits limits;
  if (o.maxConns < 1) base::Fatalf("--max-conns 必须大于 0，现在是 %d", o.maxConns);
  limits.maxConns = static_cast<size_t>(o.maxConns);
  const rlim_t files = raiseFileLimit();
  if (files != RLIM_INFINITY && limits.maxConns + kReservedFiles > files) {
    const size_t cap = files > kReservedFiles ? static_cast<size_t>(files - kReservedFiles) : 1;
    base::Logf("打开文件数上限 %llu：连接数上限从 %zu 降到 %zu", static_cast<unsigned long long>(files),
               limits.maxConns, cap);
    limits.maxConns = cap;
  }
  applyTestWindow(limits.progress);
  return limits;
}

}  // namespace korvane::center
