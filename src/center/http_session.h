#pragma once
// State shared by the server and its connection coroutines.

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "center/http_server.h"

namespace korvane::center {

struct HttpServer::Conn {
  uint64_t id = 0;
  boost::asio::any_io_executor exec;           // the connection's loop or strand
  boost::beast::tcp_stream* stream = nullptr;  // touched only there
  bool idle = true;                            // waiting for a request
};

// One thread running one event loop: nothing else runs it, so it needs no
// strand and its queue no lock contention.
struct HttpServer::Loop {
  boost::asio::io_context io{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      boost::asio::make_work_guard(io)};
  std::jthread thread;
};

struct SessionIO {
  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
  bool first = true;
  bool drain = false;              // a body was left unread: drain it before closing
  std::string remoteHost, remote;  // read once per connection
};

}  // namespace korvane::center
