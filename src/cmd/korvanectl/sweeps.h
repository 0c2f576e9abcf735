#pragma once
// The center's background sweeps: accounts every 10 minutes, each rate
// limiter every hour. Each runs on the io_context until it stops.

#include <boost/asio/io_context.hpp>

namespace korvane::account {
class Store;
}
namespace korvane::mailer {
class RateLimiter;
}

namespace korvane::center {

void StartAccountSweep(boost::asio::io_context& io, account::Store& acct);
void StartLimiterSweep(boost::asio::io_context& io, mailer::RateLimiter& rl);

}  // namespace korvane::center
