#pragma once
// The live status line of a running throughput test on a terminal: elapsed
// time and current rate, gone before the result row prints.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "console/console.h"
#include "records/result.h"

namespace korvane::console {

// "  测试中 3.2s · 123.4 Mbps · 已传 12.3 MB" (grey).
std::string liveText(const records::Progress& p);

class LiveProgress {
 public:
  // Shows nothing unless `enabled` (a terminal, and no --json).
  LiveProgress(Console& console, bool enabled);
  ~LiveProgress();
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;

  // The progress callback for one test; empty when disabled. A report that
  // arrives after Stop() prints nothing.
  std::function<void(const records::Progress&)> Callback();
  // Ends the current test's line and erases it.
  void Stop();

 private:
  struct State {
    std::mutex mu;
    bool armed = false;
  };
  Console& console_;
  bool enabled_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace korvane::console
