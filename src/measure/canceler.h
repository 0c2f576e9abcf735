#pragma once
// Cancellation of the engine's blocking waits. The caller's stop token is
// turned into a readable eventfd, so every wait is one ppoll over the socket
// and that descriptor: a stop wakes all waiting streams at once.

#include <poll.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>

#include "base/error.h"

namespace korvane::measure {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

class Canceler {
 public:
  explicit Canceler(std::stop_token token);
  ~Canceler();
  Canceler(const Canceler&) = delete;
  Canceler& operator=(const Canceler&) = delete;

  bool Canceled() const { return token_.stop_requested(); }

  // Waits until `fd` is ready for `events` (POLLIN or POLLOUT). Fails with
  // timeoutError() at the deadline, canceledError() on a stop, or the poll error.
  std::expected<void, base::Error> Wait(int fd, short events, Deadline deadline) const;

  // Waits until one of `fds` is ready (their revents filled in): true then;
  // false at the deadline, on a stop or when poll fails.
  bool WaitAny(std::span<pollfd> fds, Deadline deadline) const;

  // Sleeps until `until`; false when cancelled first.
  bool SleepUntil(Deadline until) const;

 private:
  std::stop_token token_;
  int eventFd_ = -1;
  std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

// Sets this thread's timer slack to 1 ns while alive, so paced senders wake on
// time; restores the previous slack.
class TimerSlack {
 public:
  TimerSlack();
  ~TimerSlack();
  TimerSlack(const TimerSlack&) = delete;
  TimerSlack& operator=(const TimerSlack&) = delete;

 private:
  long previous_;
};

}  // namespace korvane::measure
