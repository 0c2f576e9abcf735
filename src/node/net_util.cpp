/*
 * Gives timeouts and end of stream fixed wording, and leaves other codes to their category's own
 * message.
 */
#include "node/net_util.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>

namespace korvane::node {

std::string ioErrorText(const boost::system::error_code& ec) {
  if (ec == boost::beast::error::timeout) return "i/o timeout";
  if (ec == asio::error::eof) return "EOF";
  return ec.message();
}

}  // namespace korvane::node
