#pragma once
// The center's background sweeps: accounts every 10 minutes, each rate
// limiter every hour. Their timers run on the io_context until it stops; the
// sweeps themselves on `work` (the disk pool), so a slow disk or database
// never holds up the acceptor and the signals that share the io_context.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace korvane::account {
class Accounts;
}
namespace korvane::mailer {
class Limiter;
}

namespace korvane::center {

void StartAccountSweep(boost::asio::io_context& io, boost::asio::thread_pool& work, account::Accounts& acct);
void StartLimiterSweep(boost::asio::io_context& io, boost::asio::thread_pool& work, mailer::Limiter& rl);

}  // namespace korvane::center
