/*
 * Checks how a center reads a client's address and its own public origin from a request, and which
 * headers its answers carry. Each table row gets its own server and Exchange, so settings can't
 * leak between rows. A forwarded header is set only when the row gives a value, which keeps an
 * absent header distinct from one with content.
 */
#include <gtest/gtest.h>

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
    const char* xff;
    const char* want;
  };
  const Case cases[] = {
      {"proxy off ignores the header", false, "203.0.113.7, 10.0.0.1", "198.51.100.4"},
      {"proxy on takes the first element", true, "203.0.113.7, 10.0.0.1", "203.0.113.7"},
      {"blanks are trimmed", true, "  203.0.113.8  ", "203.0.113.8"},
      {"an empty header falls back", true, "", "198.51.100.4"},
      {"a proxy on a dual-stack socket", true, "::ffff:203.0.113.7, 10.0.0.1", "203.0.113.7"},
      {"IPv6 stays as it is", true, "2001:db8::7", "2001:db8::7"},
      {"a value that is no address is kept", true, "unknown", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server s;
    s.proxy = c.proxy;
    Exchange ex = with({});
    // An empty xff leaves the header out altogether, so that row shows the fallback to remoteHost
    // with proxy on.
    if (*c.xff) ex.req.set("X-Forwarded-For", c.xff);
    EXPECT_EQ(clientIP(s, ex), c.want);
  }
}

TEST(Conventions, PublicOriginAndSecure) {
  struct Case {
    const char* name;
    const char* origin;
    const char* proto;
    const char* want;
  };
  // The forwarded scheme is matched exactly: HTTPS in capitals does not count, and the origin
  // stays http.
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
    // secure must agree with the scheme of the public origin, also where https comes from the
    // configured origin and no header is sent.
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

  // noCache works on an answer whose body is already written, adding to its headers.
  noCache(text);
  EXPECT_EQ(text.res[http::field::cache_control], "no-store, no-cache, must-revalidate");
  EXPECT_EQ(text.res[http::field::pragma], "no-cache");
}

}  // namespace
}  // namespace korvane::center
