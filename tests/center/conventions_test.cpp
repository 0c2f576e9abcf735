/*
 * Pins down the rules that handlers share for reading requests and writing answers. The request
 * side derives the client's address, the key used for limits and the public origin from the peer
 * and the forwarding headers. The answer side fixes body formats and headers, and decides which
 * outside text may enter a header or a log line. Most tests are tables whose rows each build a new
 * Exchange, so no header carries over from one row to the next.
 */
#include <vector>

#include <gtest/gtest.h>

#include "center/handlers.h"
#include "center/header_value.h"
#include "center/respond.h"
#include "center/server.h"

namespace korvane::center {
namespace {

Exchange with(std::initializer_list<std::pair<const char*, const char*>> headers) {
  Exchange ex;
  ex.remoteHost = "198.51.100.4";
  for (const auto& [k, v] : headers) ex.req.set(k, v);
  return ex;
}

TEST(Conventions, ClientIP) {
  struct Case {
    const char* name;
    bool proxy;
    std::vector<const char*> xff;  // one element per header line
    const char* want;
  };
  const Case cases[] = {
      {"proxy off ignores the header", false, {"203.0.113.7, 10.0.0.1"}, "198.51.100.4"},
      {"proxy on takes the entry the proxy appended", true, {"203.0.113.7, 10.0.0.1"}, "10.0.0.1"},
      {"what the client wrote before it is ignored",
       true,
       {"198.18.0.66, 198.18.0.67, 203.0.113.9"},
       "203.0.113.9"},
      {"a proxy adding its own header line", true, {"198.18.0.66", "203.0.113.9"}, "203.0.113.9"},
      {"blanks are trimmed", true, {"  203.0.113.8  "}, "203.0.113.8"},
      {"an empty header falls back", true, {""}, "198.51.100.4"},
      {"an empty last entry falls back", true, {"203.0.113.7, "}, "198.51.100.4"},
      {"a proxy on a dual-stack socket", true, {"10.0.0.1, ::ffff:203.0.113.7"}, "203.0.113.7"},
      {"IPv6 stays as it is", true, {"2001:db8::7"}, "2001:db8::7"},
      {"a value that is no address is kept", true, {"unknown"}, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server s;
    s.proxy = c.proxy;
    Exchange ex = with({});
    // insert adds a further header line where set would replace the earlier one, which the
    // two-line case depends on. An empty string adds no line.
    for (const char* line : c.xff)
      if (*line) ex.req.insert("X-Forwarded-For", line);
    EXPECT_EQ(clientIP(s, ex), c.want);
  }
}

// Addresses that differ only in their last 64 bits share one key. An IPv4-mapped address is
// unwrapped first; cut to a /64, every such client would fall under the same all-zero prefix.
TEST(Conventions, LimitsCountAnIPv6ClientByItsSlash64) {
  const std::pair<const char*, const char*> cases[] = {
      {"198.51.100.4", "198.51.100.4"},
      {"2001:db8:1:2::7", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::7", "2001:db8:1:3::/64"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
  };
  for (const auto& [peer, want] : cases) {
    SCOPED_TRACE(peer);
    server s;
    s.proxy = true;
    Exchange ex = with({{"X-Forwarded-For", peer}});
    EXPECT_EQ(clientKey(s, ex), want);
  }
}

// Only the exact lower-case value https switches the scheme, and the port in Host is kept.
TEST(Conventions, PublicOriginAndSecure) {
  struct Case {
    const char* name;
    const char* origin;
    const char* proto;
    const char* want;
  };
  const Case cases[] = {
      {"configured origin loses trailing slashes", "https://korvane.example.com//", "",
       "https://korvane.example.com"},
      {"forwarded https", "", "https", "https://center.test:8080"},
      {"other forwarded proto", "", "HTTPS", "http://center.test:8080"},
      {"no header", "", "", "http://center.test:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server s;
    s.origin = c.origin;
    Exchange ex = with({{"Host", "center.test:8080"}});
    if (*c.proto) ex.req.set("X-Forwarded-Proto", c.proto);
    EXPECT_EQ(publicOrigin(s, ex), c.want);
    // Derived from the expected origin, so secure and publicOrigin cannot disagree about the
    // scheme.
    EXPECT_EQ(secure(s, ex), std::string(c.want).starts_with("https://"));
  }
}

TEST(Conventions, AnswersCarryTheirHeaders) {
  Exchange ex;
  writeJSON(ex, 201, base::Json{{"b", "<&>"}, {"a", 1}});
  EXPECT_EQ(ex.res.result_int(), 201u);
  EXPECT_EQ(ex.res[http::field::content_type], "application/json; charset=utf-8");
  EXPECT_EQ(ex.res.body(), "{\"b\":\"\\u003c\\u0026\\u003e\",\"a\":1}\n");

  Exchange text;
  writeText(text, 404, "报告不存在");
  EXPECT_EQ(text.res.body(), "报告不存在\n");
  EXPECT_EQ(text.res[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(text.res["X-Content-Type-Options"], "nosniff");

  noCache(text);
  EXPECT_EQ(text.res[http::field::cache_control], "no-store, no-cache, must-revalidate");
  EXPECT_EQ(text.res[http::field::pragma], "no-cache");
}

// A CR or LF would end the field early and let the rest be read as another header. Tabs and UTF-8
// bytes do not, so they pass.
TEST(Conventions, HeadersFromOutsideRefuseLineBreaksAndNUL) {
  struct Case {
    const char* name;
    std::string value;
    bool ok;
  };
  const Case cases[] = {
      {"a plain value", "attachment; filename=korvane.zip", true},
      {"UTF-8 and a tab", "/r/报告\tx", true},
      {"CR LF starts a header of its own", "/\r\nSet-Cookie: kv_session=EVIL", false},
      {"a bare LF", "/\nx", false},
      {"a bare CR", "/\rx", false},
      {"NUL", std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange ex;
    EXPECT_EQ(HeaderValueOK(c.value), c.ok);
    EXPECT_EQ(SetOutsideHeader(ex.res, "Location", c.value), c.ok);
    // A refused value leaves the field absent; it is not shortened or cleaned up.
    EXPECT_EQ(ex.res.count("Location"), c.ok ? 1u : 0u);
  }
}

// Control bytes become %XX, so one request stays on one log line. Spaces and UTF-8 text stay
// readable.
TEST(Conventions, LoggedPathsCannotBreakTheirLine) {
  const std::pair<std::string, const char*> cases[] = {
      {"/r/3FA9C0", "/r/3FA9C0"},
      {"/r/报告 x", "/r/报告 x"},
      {"/x\n2026/03/14 09:30:00 POST /api/nodes/register 1ms",
       "/x%0A2026/03/14 09:30:00 POST /api/nodes/register 1ms"},
      {"/a\r\tb\x7f", "/a%0D%09b%7F"},
      {std::string("/a\0b", 4), "/a%00b"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(logSafe(path), want);
  }
}

}  // namespace
}  // namespace korvane::center
