#pragma once
// A request body held as a string that grows with the bytes that arrive: a
// declared Content-Length is a claim, not a reason to set aside 8 MiB for a
// peer that may send 16 bytes a second.

#include <algorithm>
#include <cstdint>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

namespace korvane::center {

struct GrowingStringBody {
  using value_type = std::string;
  static constexpr uint64_t kFirstReserve = 64 << 10;

  static uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<uint64_t>& length, boost::beast::error_code& ec) {
      if (length) body_.reserve(static_cast<size_t>(std::min(*length, kFirstReserve)));
      ec = {};
    }

    // The parser has checked the route's body limit before handing bytes on.
    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      const size_t at = body_.size(), n = boost::asio::buffer_size(buffers);
      body_.resize(at + n);  // grows geometrically, like any string
      boost::asio::buffer_copy(boost::asio::buffer(body_.data() + at, n), buffers);
      ec = {};
      return n;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace korvane::center
