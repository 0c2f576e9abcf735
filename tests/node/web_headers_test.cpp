/*
 * Checks the response headers that depend on the request's method and Origin. Each case builds a
 * bare request, lets `applyCommonHeaders` fill a response, and compares both the headers and the
 * returned preflight flag. An absent header reads as an empty string, so one comparison covers
 * presence and absence.
 */
#include "node/web_headers.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::node {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kCenterOrigin = "https://korvane.example.com";

// Looking up a missing field gives an empty value, so this can't tell an absent header from an
// empty one; the last test uses `count` for that reason.
std::string get(const http::response_header<>& h, std::string_view name) {
  const auto v = h[name];
  return std::string(v.data(), v.size());
}

// An OPTIONS request counts as a preflight whatever its origin. A foreign one still gets the
// methods and max age, but no allowed origin, so a browser refuses it. Preflights carry no node
// headers.
TEST(WebHeaders, CommonHeadersByOriginAndMethod) {
  struct Case {
    const char* name;
    http::verb method;
    std::string_view origin;  // empty: no Origin header
    uint16_t port;
    bool preflight, cors, node;
  } cases[] = {
      {"center GET", http::verb::get, kCenterOrigin, 443, false, true, true},
      {"foreign GET", http::verb::get, "https://evil.example", 443, false, false, true},
      {"no origin POST", http::verb::post, "", 80, false, false, true},
      {"center preflight", http::verb::options, kCenterOrigin, 443, true, true, false},
      {"foreign preflight", http::verb::options, "https://evil.example", 443, true, false, false},
      {"no port", http::verb::get, "", 0, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::request_header<> req;
    req.method(c.method);
    if (!c.origin.empty()) req.set(http::field::origin, c.origin);
    http::response_header<> res;
    // A value already present has to be replaced, not joined by a second one.
    res.set(http::field::vary, "stale");
    EXPECT_EQ(applyCommonHeaders(req, res, {kCenterOrigin, "kr-01", c.port}), c.preflight);
    EXPECT_EQ(get(res, "Vary"), "Origin");
    EXPECT_EQ(get(res, "Access-Control-Allow-Origin"), c.cors ? std::string(kCenterOrigin) : "");
    EXPECT_EQ(get(res, "Timing-Allow-Origin"), c.cors ? std::string(kCenterOrigin) : "");
    EXPECT_EQ(get(res, "Access-Control-Expose-Headers"),
              c.cors ? "X-Korvane-Port, X-Korvane-Node, Retry-After" : "");
    EXPECT_EQ(get(res, "Access-Control-Allow-Methods"), c.preflight ? "GET, POST" : "");
    EXPECT_EQ(get(res, "Access-Control-Max-Age"), c.preflight ? "600" : "");
    EXPECT_EQ(get(res, "X-Korvane-Node"), c.node ? "kr-01" : "");
    EXPECT_EQ(get(res, "Cache-Control"), c.node ? "no-store" : "");
    // Port 0 stands for an unknown port and leaves the header out.
    EXPECT_EQ(get(res, "X-Korvane-Port"), c.node && c.port ? std::to_string(c.port) : "");
  }
}

TEST(WebHeaders, NoOriginConfiguredMeansNoCORS) {
  http::request_header<> req;
  req.method(http::verb::get);
  // The empty Origin equals the empty configured one, so a plain comparison would match and allow
  // it.
  req.set(http::field::origin, "");
  http::response_header<> res;
  applyCommonHeaders(req, res, {"", "kr-01", 80});
  EXPECT_EQ(res.count(http::field::access_control_allow_origin), 0u);
}

}  // namespace
}  // namespace korvane::node
