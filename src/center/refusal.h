#pragma once
// Connections beyond the cap: a short clear answer, then close, and a log
// line at a limited rate however fast they come.

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace korvane::center {

// Counts refusals; says how many to log at most once per `every`.
class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RefusalLog(Clock::duration every = std::chrono::seconds(10)) : every_(every) {}

  // Notes one refusal; the number to log now (this one included), or nothing.
  std::optional<uint64_t> Refused(Clock::time_point now);

 private:
  Clock::duration every_;
  std::optional<Clock::time_point> last_;
  uint64_t pending_ = 0;
};

// Answers 503 with Connection: close, reads what the peer already sent (so the
// close does not reset the answer away), and closes; bounded in time and bytes.
boost::asio::awaitable<void> Refuse(boost::asio::ip::tcp::socket socket);

}  // namespace korvane::center
