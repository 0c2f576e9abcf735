#include "measure/progress.h"

#include <algorithm>

#include "records/round2.h"

namespace korvane::measure {

std::optional<records::Progress> ProgressMeter::Tick(Deadline now, int64_t total) {
  const auto interval = std::chrono::duration<double>(now - prev_).count();
  if (interval <= 0) return std::nullopt;
  records::Progress p;
  p.TMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count());
  p.Mbps = records::Round2(static_cast<double>(total - prevTotal_) * 8 / interval / 1e6);
  p.TotalMB = records::Round2(static_cast<double>(total) / (1 << 20));
  prev_ = now;
  prevTotal_ = total;
  return p;
}

ProgressWatch::ProgressWatch(const Buckets& buckets, Deadline start, base::Duration dur,
                             ProgressFunc callback)
    : thread_([this, &buckets, start, dur, cb = std::move(callback)](std::stop_token stop) mutable {
        run(std::move(stop), buckets, start, dur, std::move(cb));
      }) {}

void ProgressWatch::Stop() {
  // Covers a watch that never had a thread and a repeated Stop.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void ProgressWatch::run(std::stop_token stop, const Buckets& buckets, Deadline start, base::Duration dur,
                        ProgressFunc callback) {
  ProgressMeter meter(start);
  const Deadline last = start + dur + std::chrono::seconds(2);
  Deadline next = Clock::now() + kProgressPeriod;
  std::unique_lock lock(mu_);
  for (;;) {
    // The stop token wakes this wait; there is no other condition.
    if (wake_.wait_until(lock, stop, next, [] { return false; }) || stop.stop_requested()) return;
    const Deadline now = Clock::now();
    // Advancing from the planned time, not from now, keeps callback delays from adding up.
    next += kProgressPeriod;
    if (next <= now) next = now + kProgressPeriod;  // a slow callback drops ticks
    if (auto p = meter.Tick(now, buckets.Sum())) callback(*p);
    // Checked after the report, so the tick that passes the end is still delivered.
    if (now - start > last - start) return;
  }
}

std::unique_ptr<ProgressWatch> watchProgress(const Buckets& buckets, Deadline start, base::Duration dur,
                                             ProgressFunc callback) {
  if (!callback) return std::make_unique<ProgressWatch>();
  return std::make_unique<ProgressWatch>(buckets, start, dur, std::move(callback));
}

std::vector<records::Sample> toSamples(std::span<const int64_t> buckets, base::Duration elapsed) {
  size_t n = std::min(buckets.size(), static_cast<size_t>(std::max<int64_t>(elapsed / kBucketPeriod, 0)));
  if (n == 0 && !buckets.empty()) n = 1;
  std::vector<records::Sample> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i].TMs = static_cast<int>(i) * 100;
    out[i].Mbps = records::Round2(static_cast<double>(buckets[i]) * 8 / 0.1 / 1e6);
  }
  return out;
}

}  // namespace korvane::measure
