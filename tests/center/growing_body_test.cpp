#include <gtest/gtest.h>

#include <boost/beast/http/parser.hpp>

#include "center/growing_body.h"

namespace korvane::center {
namespace {

namespace http = boost::beast::http;

// A header that claims 8 MiB sets aside no more than the first reserve; the
// bytes that do arrive are kept whole, and the route's limit still holds.
TEST(GrowingStringBody, ReservesByWhatArrivesNotByWhatIsClaimed) {
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    size_t limit;
    bool overLimit;
    std::string want;  // the body as kept
  };
  const std::string claim8MiB = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 8388608\r\n\r\n";
  const Case cases[] = {
      {"a claimed 8 MiB trickle", claim8MiB, std::string(16, 'a'), 8 << 20, false, std::string(16, 'a')},
      {"a whole small body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", "hello", 8 << 20,
       false, "hello"},
      {"chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "5\r\nhello\r\n0\r\n\r\n", 8 << 20, false, "hello"},
      {"past the route's limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n",
       std::string(100, 'a'), 10, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::request_parser<GrowingStringBody> parser;
    parser.body_limit(c.limit);
    boost::beast::error_code ec;
    const std::string wire = c.head + c.body;
    std::string_view rest = wire;
    // The parser stops after the header; the body takes further calls.
    while (!rest.empty() && !parser.is_done() && !ec) {
      const size_t n = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
      rest.remove_prefix(n);
      if (ec == http::error::need_more) ec = {};
      if (n == 0) break;
    }
    if (c.overLimit) {
      EXPECT_EQ(ec, http::error::body_limit);
      continue;
    }
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_LE(parser.get().body().capacity(), GrowingStringBody::kFirstReserve);
    EXPECT_EQ(parser.get().body(), c.want);
  }
}

}  // namespace
}  // namespace korvane::center
