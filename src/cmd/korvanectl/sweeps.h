#pragma once
// The center's background sweeps: accounts every 10 minutes, each rate
// limiter every hour. Each runs on the io_context until it stops.

#include <boost/asio/io_context.hpp>

namespace korvane::account {
class Accounts;
}
namespace korvane::mailer {
class Limiter;
}

namespace korvane::center {

void StartAccountSweep(boost::asio::io_context& io, account::Accounts& acct);
void StartLimiterSweep(boost::asio::io_context& io, mailer::Limiter& rl);

}  // namespace korvane::center
