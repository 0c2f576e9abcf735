/*
 * Caps open connections with an atomic counter that needs no lock, and batches refusals under a
 * mutex.
 */
#include "node/proxy_gate.h"

#include "base/format.h"

namespace korvane::node {

std::optional<proxyGate::Slot> proxyGate::Enter() {
  int open = open_.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads `open`, so the limit is tested again before each attempt and
    // cannot be overshot.
    if (open >= limit_) return std::nullopt;
  } while (!open_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
  return Slot(this);
}

std::string proxyGate::RefusalReport(Clock::time_point now) {
  std::lock_guard lock(mu_);
  ++refused_;
  if (lastReport_ && now - *lastReport_ < kReportEvery) return {};
  lastReport_ = now;
  const int n = std::exchange(refused_, 0);
  return base::Sprintf("iperf3 passthrough: limit of %d connections reached, %d refused", limit_, n);
}

}  // namespace korvane::node
