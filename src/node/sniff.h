#pragma once
// Reading a connection's first bytes to tell its protocol.

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/system/error_code.hpp>

#include "node/classify.h"
#include "node/net_util.h"

namespace korvane::node {

struct SniffResult {
  ConnClass Class = ConnClass::Unknown;
  Sniffed First;
  boost::system::error_code Err;
};

// Reads what the peer offers, at most 40 bytes in all, until at least 6 have
// arrived or the deadline passes.
template <class Stream>
asio::awaitable<SniffResult> sniffProtocol(Stream& stream, std::chrono::steady_clock::duration deadline) {
  boost::beast::get_lowest_layer(stream).expires_after(deadline);
  SniffResult r;
  while (r.First.Len < kSniffMin) {
    auto buf = asio::buffer(r.First.Bytes.data() + r.First.Len, r.First.Bytes.size() - r.First.Len);
    auto [ec, n] = co_await stream.async_read_some(buf, use_nothrow);
    r.First.Len += n;
    if (ec) {
      r.Err = ec;
      co_return r;
    }
  }
  r.Class = classify(r.First.View());
  co_return r;
}

}  // namespace korvane::node
