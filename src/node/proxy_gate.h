#pragma once
// Admission to the iperf3 pass-through: at most a fixed number of proxied
// connections at once, and refusals reported in the log at a limited rate, so
// that a flood can neither fill the node's memory nor its log.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace korvane::node {

class proxyGate {
 public:
  using Clock = std::chrono::steady_clock;
  // One log line about refusals at most this often.
  static constexpr auto kReportEvery = std::chrono::seconds(10);

  explicit proxyGate(int limit) : limit_(limit) {}

  // Holds one admitted connection's place until it goes out of scope.
  class Slot {
   public:
    explicit Slot(proxyGate* g) : gate_(g) {}
    Slot(Slot&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (gate_ != nullptr) gate_->open_.fetch_sub(1, std::memory_order_relaxed);
    }

   private:
    proxyGate* gate_;
  };

  // A place for one more connection, or nothing when `limit` are open.
  std::optional<Slot> Enter();
  // After a refusal: the line to log now, or empty while the last one is
  // recent; a line counts every refusal since the previous line.
  std::string RefusalReport(Clock::time_point now);

  int Open() const { return open_.load(std::memory_order_relaxed); }
  int Limit() const { return limit_; }

 private:
  const int limit_;
  std::atomic<int> open_{0};
  std::mutex mu_;  // guards the two fields below
  int refused_ = 0;
  std::optional<Clock::time_point> lastReport_;
};

}  // namespace korvane::node
