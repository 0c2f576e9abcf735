/*
 * Checks the text that the HTTP wrapping puts on the wire and reads back: the base URL and Host
 * header, the request targets, the header sets and the byte count in an upload's answer. The
 * pieces build on each other, as headersFor takes the result of webBase and derives Origin and
 * Referer from it. All of it runs on plain values, without a connection.
 */
#include <gtest/gtest.h>

#include <string>

#include "measure/throughput_http.h"
#include "measure/wrap_headers.h"
#include "measure/wrap_upload.h"

namespace korvane::measure {
namespace {

TEST(EngineWrapHeaders, WebAddress) {
  struct Case {
    Options opts;
    const char* base;
    const char* host;
  };
  // A port is left out only when it is the default of the scheme in use: 80 disappears for HTTP
  // but stays for HTTPS. IPv6 addresses need brackets, or their colons would run into the port.
  // With TLS but no server name, the dialled host is used.
  const Case cases[] = {
      {{.Host = "198.18.0.1", .Port = 80}, "http://198.18.0.1", "198.18.0.1"},
      {{.Host = "198.18.0.1", .Port = 8080}, "http://198.18.0.1:8080", "198.18.0.1:8080"},
      {{.Host = "::1", .Port = 8080}, "http://[::1]:8080", "[::1]:8080"},
      {{.Host = "::1", .Port = 80}, "http://[::1]", "[::1]"},
      // HTTPS names the server name, never the dialled address.
      {{.Host = "127.0.0.1", .Port = 443, .TLS = TLSConfig{.ServerName = "n1.korvane.test"}},
       "https://n1.korvane.test",
       "n1.korvane.test"},
      {{.Host = "127.0.0.1", .Port = 80, .TLS = TLSConfig{.ServerName = "n1.korvane.test"}},
       "https://n1.korvane.test:80",
       "n1.korvane.test:80"},
      {{.Host = "127.0.0.1", .Port = 443, .TLS = TLSConfig{}}, "https://127.0.0.1", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(webBase(c.opts), c.base);
    EXPECT_EQ(webHostHeader(c.opts), c.host);
  }
}

TEST(EngineWrapHeaders, TestKeyAndTargets) {
  // Hex without leading zeros, so the top 00 byte vanishes.
  EXPECT_EQ(testKey(0x00ab'cdef'0000'0001ULL), "abcdef00000001");
  EXPECT_EQ(testKey(1), "1");
  Options o{.Dur = std::chrono::milliseconds(15000), .TestID = 0x1f};
  EXPECT_EQ(downTarget(o), "/kv/down?ms=15000&t=1f");
  EXPECT_EQ(upTarget(o), "/kv/up?t=1f");
  // The rate appears in the target only when one is set; above, with none, there is no kbps
  // parameter at all.
  o.RateKbps = 2000;
  EXPECT_EQ(downTarget(o), "/kv/down?ms=15000&t=1f&kbps=2000");
}

TEST(EngineWrapHeaders, BrowserAndToolSets) {
  const uint8_t body[] = {1, 2, 3};
  struct Case {
    const char* name;
    const char* mode;
    bool withBody;
    HeaderList want;
  };
  const HeaderList browser = {
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 "
       "Safari/537.36"},
      {"Accept", "*/*"},
      {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
      {"Accept-Encoding", "gzip, deflate"},
      {"Origin", "http://198.18.0.1:8080"},
      {"Referer", "http://198.18.0.1:8080/kv/t80"},
      {"X-Korvane-Client", "korvane-web80"},
  };
  // An empty mode means the browser set. Only the tool set names a content type, and only when
  // there is a body.
  const Case cases[] = {
      {"browser, no body", "", false, browser},
      {"browser upload: no content type", "browser", true, browser},
      {"tool, no body", "tool", false, {{"X-Korvane-Client", "korvane"}}},
      {"tool upload",
       "tool",
       true,
       {{"X-Korvane-Client", "korvane"}, {"Content-Type", "application/octet-stream"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Options o{.Host = "198.18.0.1", .Port = 8080, .Headers = c.mode};
    WebRequest req{.Method = "POST", .Target = "/kv/up?t=1"};
    if (c.withBody) req.Body = body;
    headersFor(o, webBase(o))(req);
    EXPECT_EQ(req.Headers, c.want);
  }
}

TEST(EngineWrapHeaders, AcknowledgedBytes) {
  struct Case {
    const char* answer;
    std::optional<int64_t> want;
  };
  // Zero is a valid acknowledgement and differs from nullopt, which means the answer held no
  // usable count. Fractions, negatives, strings and numbers beyond int64 such as 1e300 are refused
  // rather than converted, while a count that is too high is lowered to what was sent.
  const Case cases[] = {
      {R"({"bytes": 262144, "ms": 12})", 262144},
      {R"({"ms": 12, "bytes": 0})", 0},
      {R"({"bytes": 999999999})", 262144},  // never more than was sent
      {R"({"bytes": -5})", std::nullopt},
      {R"({"bytes": 1.5})", std::nullopt},
      {R"({"bytes": 1e300})", std::nullopt},
      {R"({"bytes": "12"})", std::nullopt},
      {R"({"error": "busy"})", std::nullopt},
      {R"([262144])", std::nullopt},
      {R"({"bytes": 262)", std::nullopt},  // cut at 4096 bytes or broken
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(ackedBytes(c.answer, 262144), c.want);
  }
}

}  // namespace
}  // namespace korvane::measure
