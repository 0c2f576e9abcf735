#include "center/file_body.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/error.hpp>

namespace korvane::center {
namespace {
// Large reads and writes: the copy through the buffer then costs little
// against the socket writes.
constexpr size_t kBuffer = 512 << 10;
}  // namespace

boost::optional<std::pair<FileBody::writer::const_buffers_type, bool>> FileBody::writer::get(
    boost::system::error_code& ec) {
  ec = {};
  while (index_ < body_.pieces.size()) {
    const piece& p = body_.pieces[index_];
    const bool more = index_ + 1 < body_.pieces.size();
    if (p.length == 0) {
      ++index_;
      if (p.text.empty()) continue;
      return std::make_pair(boost::asio::const_buffer(p.text.data(), p.text.size()), more);
    }
    if (buf_.empty()) buf_.resize(kBuffer);
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(p.length - sent_, static_cast<int64_t>(kBuffer)));
    const ssize_t n = ::pread(body_.file->Get(), buf_.data(), want, p.offset + sent_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A file cut short while being sent cannot be finished honestly.
      ec = n < 0 ? boost::system::error_code(errno, boost::system::system_category())
                 : boost::system::error_code(boost::asio::error::eof);
      return boost::none;
    }
    sent_ += n;
    const bool pieceDone = sent_ == p.length;
    if (pieceDone) {
      ++index_;
      sent_ = 0;
    }
    return std::make_pair(boost::asio::const_buffer(buf_.data(), static_cast<size_t>(n)), more || !pieceDone);
  }
  return boost::none;
}

}  // namespace korvane::center
