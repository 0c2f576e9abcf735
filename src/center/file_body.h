#pragma once
// A response body streamed from an open file: pieces of text (multipart
// headers) and ranges of the file, read into one buffer as the answer is
// written, so a file of any size costs the same memory.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include "center/fd_handle.h"

namespace korvane::center {

struct FileBody {
  struct piece {
    std::string text;  // sent as it is when length is 0
    int64_t offset = 0;
    int64_t length = 0;  // bytes of the file from offset
  };

  struct value_type {
    std::shared_ptr<fdHandle> file;
    std::vector<piece> pieces;
  };

  static std::uint64_t size(const value_type& body) {
    std::uint64_t n = 0;
    for (const piece& p : body.pieces)
      n += p.length > 0 ? static_cast<std::uint64_t>(p.length) : p.text.size();
    return n;
  }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(boost::system::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec);

   private:
    const value_type& body_;
    size_t index_ = 0;  // the piece being sent
    int64_t sent_ = 0;  // of that piece
    std::vector<char> buf_;
  };
};

}  // namespace korvane::center
