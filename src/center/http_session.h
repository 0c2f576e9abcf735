#pragma once
// State shared by the server and its connection coroutines.

#include <cstdint>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "center/http_server.h"

namespace korvane::center {

struct HttpServer::Conn {
  uint64_t id = 0;
  boost::asio::any_io_executor exec;           // the connection's strand
  boost::beast::tcp_stream* stream = nullptr;  // touched only on that strand
  bool idle = true;                            // waiting for a request
};

struct SessionIO {
  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
  bool first = true;
  bool drain = false;              // a body was left unread: drain it before closing
  std::string remoteHost, remote;  // read once per connection
};

}  // namespace korvane::center
