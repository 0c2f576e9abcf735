/*
 * Tables for the rules applied to web requests: who may call, how long and how fast a download
 * runs, which test numbers are accepted, and how JSON answers are written. The functions under
 * test take plain values and need no server or socket. Bad numeric text for duration or rate falls
 * back to a default instead of an error, while a bad test number yields no value.
 */
#include "node/web_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::node {
namespace {

constexpr std::string_view kOrigin = "https://korvane.example.com";

// Two questions per caller: whether its Origin is exactly the configured one, and whether it may
// call at all. The second is wider: a client header also admits a caller with no Origin, or one
// whose Origin names the request's own Host. The header does not help a foreign origin, and the
// host match includes the port, so n1:8080 does not match n1:80.
TEST(WebRules, AllowedCallers) {
  struct Case {
    const char* name;
    WebCaller caller;
    std::string_view webOrigin;
    bool originOK, allowed;
  } cases[] = {
      {"center page", {kOrigin, "n1.example.com", ""}, kOrigin, true, true},
      {"center page with client header", {kOrigin, "n1.example.com", "x"}, kOrigin, true, true},
      {"center origin with a trailing slash",
       {"https://korvane.example.com/", "h", ""},
       kOrigin,
       false,
       false},
      {"no origin configured", {"", "h", ""}, "", false, false},
      {"no origin configured, tool", {"", "h", "korvane"}, "", false, true},
      {"tool without origin", {"", "n1:80", "korvane"}, kOrigin, false, true},
      {"own page over http", {"http://n1:80", "n1:80", "korvane-web80"}, kOrigin, false, true},
      {"own page over https", {"https://n1", "n1", "korvane-web80"}, kOrigin, false, true},
      {"own origin without client header", {"http://n1:80", "n1:80", ""}, kOrigin, false, false},
      {"foreign page with client header",
       {"https://evil.example", "n1:80", "korvane"},
       kOrigin,
       false,
       false},
      {"foreign page", {"https://evil.example", "n1:80", ""}, kOrigin, false, false},
      {"host differs by port", {"http://n1:8080", "n1:80", "korvane"}, kOrigin, false, false},
      {"null origin", {"null", "n1", "korvane"}, kOrigin, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(originOK(c.caller.Origin, c.webOrigin), c.originOK);
    EXPECT_EQ(allowed(c.caller, c.webOrigin), c.allowed);
  }
}

// The ceiling is 15000 ms or the configured maximum, whichever is lower, and a maximum of 0 leaves
// 15000. With a maximum of 8000, "10000" gives 8000 and "7999" stays. Empty, zero, negative,
// malformed or overflowing text gives the ceiling itself.
TEST(WebRules, DownloadDuration) {
  struct Case {
    uint32_t maxDurMs;
    const char* ms;
    uint32_t want;
  } cases[] = {
      {60000, "5000", 5000},
      {60000, "60000", 15000},
      {60000, "", 15000},
      {60000, "15000", 15000},
      {60000, "1", 1},
      {60000, "0", 15000},
      {60000, "-5", 15000},
      {60000, "abc", 15000},
      {60000, "5s", 15000},
      {60000, "+700", 700},
      {8000, "10000", 8000},
      {8000, "", 8000},
      {8000, "7999", 7999},
      {14999, "", 14999},
      {0, "", 15000},
      {15000, "", 15000},
      {60000, "99999999999999999999", 15000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxDurMs) + " " + c.ms);
    EXPECT_EQ(webDur(c.maxDurMs, c.ms), c.want);
  }
}

// A maximum of 0 means no cap, and a result of 0 means no rate was set. With a cap of 10000,
// "50000" and unusable text both give 10000. Without one, 4294967295 still fits 32 bits, but
// 4294967296 does not and counts as unset.
TEST(WebRules, DownloadRate) {
  struct Case {
    uint32_t maxRateKbps;
    const char* kbps;
    uint32_t want;
  } cases[] = {
      {10000, "2000", 2000},
      {10000, "50000", 10000},
      {10000, "10000", 10000},
      {10000, "", 10000},
      {10000, "0", 10000},
      {10000, "-1", 10000},
      {10000, "x", 10000},
      {0, "2000", 2000},
      {0, "", 0},
      {0, "4294967295", 4294967295u},
      {0, "4294967296", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxRateKbps) + " " + c.kbps);
    EXPECT_EQ(webRate(c.maxRateKbps, c.kbps), c.want);
  }
}

// Up to 64 bits of hex in either case, without prefix or sign. Sixteen f digits give the largest
// value; a 1 followed by sixteen zeros needs 65 bits and is refused. Zero is refused as well.
TEST(WebRules, TestIDIsNonZeroHex) {
  struct Case {
    const char* t;
    std::optional<uint64_t> want;
  } cases[] = {
      {"1", 1},
      {"ff", 255},
      {"DEADbeef00000001", 0xdeadbeef00000001ull},
      {"ffffffffffffffff", UINT64_MAX},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"0x1f", std::nullopt},
      {"g1", std::nullopt},
      {"10000000000000000", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(webTestID(c.t), c.want);
  }
}

// Keys come out sorted whatever order they are given in. `<`, `>` and `&` are escaped, but Chinese
// text stays as UTF-8.
TEST(WebRules, JSONAnswersAreSortedEscapedAndEndInNewline) {
  EXPECT_EQ(webJSON({{"waiting", 3}, {"error", "busy"}}), "{\"error\":\"busy\",\"waiting\":3}\n");
  EXPECT_EQ(webJSON({{"ms", 12}, {"bytes", 1048576}}), "{\"bytes\":1048576,\"ms\":12}\n");
  EXPECT_EQ(webJSON({{"error", "<a & b>"}}), "{\"error\":\"\\u003ca \\u0026 b\\u003e\"}\n");
  EXPECT_EQ(webJSON({{"error", kErrNoTestID}}), "{\"error\":\"缺少测试编号 t\"}\n");
}

}  // namespace
}  // namespace korvane::node
