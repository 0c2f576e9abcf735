/*
 * Blocking waits that end on readiness, a deadline or a stop request. The stop callback writes
 * once to an eventfd that each wait polls beside its own descriptors. Nothing here reads that
 * eventfd, so it stays readable and wakes every waiter, including later ones. Each wait loops,
 * checking the token and the clock again after a poll that ended early.
 */
#include "measure/canceler.h"

#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "measure/classify.h"

namespace korvane::measure {
namespace {

timespec remaining(Deadline deadline) {
  // One hour is only the length of one poll; the callers loop, so a wait without a deadline goes
  // on after it.
  if (deadline == kNoDeadline) return {.tv_sec = 3600, .tv_nsec = 0};
  const auto left = deadline - Clock::now();
  // A zero timeout makes ppoll check once and return, where a negative one would be rejected as
  // invalid.
  if (left <= Clock::duration::zero()) return {};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return {.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
          .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

Canceler::Canceler(std::stop_token token) : token_(std::move(token)) {
  if (!token_.stop_possible()) return;
  eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventFd_ < 0) return;  // stops are then seen between waits only
  // If the stop was already requested, the callback runs right here, so the descriptor must exist
  // first.
  onStop_.emplace(token_, [fd = eventFd_] {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(fd, &one, sizeof one);
  });
}

Canceler::~Canceler() {
  onStop_.reset();  // before closing the descriptor the callback writes to
  if (eventFd_ >= 0) close(eventFd_);
}

std::expected<void, base::Error> Canceler::Wait(int fd, short events, Deadline deadline) const {
  for (;;) {
    if (Canceled()) return std::unexpected(canceledError());
    pollfd fds[2] = {{.fd = fd, .events = events, .revents = 0},
                     {.fd = eventFd_, .events = POLLIN, .revents = 0}};
    const timespec timeout = remaining(deadline);
    const int n = ppoll(fds, eventFd_ >= 0 ? 2 : 1, &timeout, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(wrapErrno("poll", errno));
    }
    // Errors and hang-ups count as ready: the next call on the socket reports them.
    if (fds[0].revents != 0) return {};
    // Tested after the socket: when both are ready, Wait reports the socket and the stop shows at
    // the next call.
    if (fds[1].revents != 0) return std::unexpected(canceledError());
    if (deadline != kNoDeadline && Clock::now() >= deadline) return std::unexpected(timeoutError());
  }
}

bool Canceler::WaitAny(std::span<pollfd> fds, Deadline deadline) const {
  // A copy, so the eventfd can be appended; the caller's revents are written only when the result
  // is true.
  std::vector<pollfd> all(fds.begin(), fds.end());
  all.push_back({.fd = eventFd_, .events = POLLIN, .revents = 0});
  // Without an eventfd the last element is left out of the poll.
  const nfds_t n = all.size() - (eventFd_ >= 0 ? 0 : 1);
  for (;;) {
    if (Canceled() || (deadline != kNoDeadline && Clock::now() >= deadline)) return false;
    const timespec timeout = remaining(deadline);
    const int ready = ppoll(all.data(), n, &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) continue;
    // Unlike in Wait, a stop wins here even when sockets are ready too.
    if (eventFd_ >= 0 && all.back().revents != 0) return false;
    for (size_t i = 0; i < fds.size(); ++i) fds[i].revents = all[i].revents;
    return true;
  }
}

bool Canceler::SleepUntil(Deadline until) const {
  for (;;) {
    if (Canceled()) return false;
    if (Clock::now() >= until) return true;
    pollfd fd = {.fd = eventFd_, .events = POLLIN, .revents = 0};
    const timespec timeout = remaining(until);
    // Only the eventfd can make this positive; a time-out or an interrupted poll goes round and
    // checks the clock again.
    if (ppoll(&fd, eventFd_ >= 0 ? 1 : 0, &timeout, nullptr) > 0) return false;
  }
}

TimerSlack::TimerSlack() : previous_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
  prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
}

TimerSlack::~TimerSlack() {
  // A failed read left -1 in previous_, and setting a value of zero or less would select the
  // default slack instead of restoring one.
  if (previous_ > 0) prctl(PR_SET_TIMERSLACK, previous_, 0, 0, 0);
}

}  // namespace korvane::measure
