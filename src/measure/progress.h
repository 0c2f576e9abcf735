#pragma once
// Turning a test's byte buckets into live progress reports while it runs and
// into the 100 ms samples of the finished result.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "measure/buckets.h"
#include "measure/canceler.h"
#include "measure/options.h"
#include "records/result.h"

namespace korvane::measure {

inline constexpr base::Duration kProgressPeriod = std::chrono::milliseconds(200);

// The arithmetic of one reporter: the rate since the previous tick and the
// total so far. The first interval starts at the test start.
class ProgressMeter {
 public:
  explicit ProgressMeter(Deadline start) : start_(start), prev_(start) {}
  // The report for a tick at `now` with `total` bytes counted; none when the
  // interval is not positive.
  std::optional<records::Progress> Tick(Deadline now, int64_t total);

 private:
  Deadline start_;
  Deadline prev_;
  int64_t prevTotal_ = 0;
};

// The running reporter; stopping (or destroying) it waits for a report in
// flight, so no callback arrives after Stop() returns.
class ProgressWatch {
 public:
  ProgressWatch() = default;
  ProgressWatch(const Buckets& buckets, Deadline start, base::Duration dur, ProgressFunc callback);
  ~ProgressWatch() { Stop(); }
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

  void Stop();
  void operator()() { Stop(); }
  bool Running() const { return thread_.joinable(); }

 private:
  void run(std::stop_token stop, const Buckets& buckets, Deadline start, base::Duration dur,
           ProgressFunc callback);

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

// Starts a reporter ticking every 200 ms that calls `callback` on its own
// thread and ends by itself 2 s after `dur`. Without a callback no thread
// starts. The buckets must outlive the returned watch.
std::unique_ptr<ProgressWatch> watchProgress(const Buckets& buckets, Deadline start, base::Duration dur,
                                             ProgressFunc callback);

// One sample per whole 100 ms of `elapsed` (at least one when there is a
// bucket), each the bucket's rate in Mbps to 2 decimals.
std::vector<records::Sample> toSamples(std::span<const int64_t> buckets, base::Duration elapsed);

}  // namespace korvane::measure
