#pragma once
// A deadline for the waits of one socket that cancels them instead of closing
// the socket (what an expired tcp_stream does), so that an answer can still be
// written once the reading is over. One timer for the whole exchange, however
// many waits it makes.

#include <chrono>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace korvane::node {

class socketDeadline {
 public:
  socketDeadline(boost::asio::ip::tcp::socket& sock, std::chrono::steady_clock::time_point at)
      : state_(std::make_shared<state>(&sock)), timer_(sock.get_executor(), at) {
    // The timer runs on the socket's own thread; `armed` keeps a late firing
    // away from a socket that may be gone.
    timer_.async_wait([st = state_](const boost::system::error_code& ec) {
      if (ec || !st->armed) return;
      st->passed = true;
      boost::system::error_code ignored;
      st->sock->cancel(ignored);
    });
  }
  ~socketDeadline() {
    state_->armed = false;
    timer_.cancel();
  }
  socketDeadline(const socketDeadline&) = delete;
  socketDeadline& operator=(const socketDeadline&) = delete;

  // Start no wait once this is true: nothing would cancel it.
  bool Passed() const { return state_->passed; }

 private:
  struct state {
    explicit state(boost::asio::ip::tcp::socket* s) : sock(s) {}
    boost::asio::ip::tcp::socket* sock;
    bool armed = true;
    bool passed = false;
  };
  std::shared_ptr<state> state_;
  boost::asio::steady_timer timer_;
};

}  // namespace korvane::node
