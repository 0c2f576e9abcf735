#include "node/reactor_reserve.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/ip/udp.hpp>
#include <vector>

namespace korvane::node {

namespace asio = boost::asio;

size_t ReserveReactorRecords(asio::io_context& io, size_t count) {
  std::vector<asio::ip::udp::socket> open;
  open.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    asio::ip::udp::socket& s = open.emplace_back(io);
    boost::system::error_code ec;
    // Opening registers the descriptor with the reactor: that makes the record.
    s.open(asio::ip::udp::v4(), ec);
    if (ec) {
      open.pop_back();
      break;
    }
  }
  const size_t made = open.size();
  open.clear();  // closed: the records go to the reactor's free list
  return made;
}

size_t ReactorRecordsPerContext(size_t contexts) {
  size_t total = kReactorRecords;
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    // Leave room for what the process already holds.
    constexpr size_t kHeadroom = 256;
    total = std::min<size_t>(total, lim.rlim_cur > kHeadroom ? lim.rlim_cur - kHeadroom : 0);
  }
  return total / std::max<size_t>(contexts, 1);
}

}  // namespace korvane::node
