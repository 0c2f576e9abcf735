// The web front under "/kv/" on a real node: downloads and uploads over HTTP
// and HTTPS, admission by origin and client header, CORS, and the queue.
#include <chrono>
#include <iostream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "proto/frames.h"
#include "web_fixture.h"

namespace korvane::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// The client header that gets a request without an Origin admitted.
const HeaderList kTool = {{"X-Korvane-Client", "korvane"}};

// Both in Mbit/s, with 1 Mbit = 1e6 bits.
struct Rates {
  double down = 0, up = 0;
};

// A 2 s download and about 2 s of 8 MiB uploads on one connection.
Rates measure(Wire& w, const std::string& t) {
  // Download and uploads run on the same Wire, so this also needs the server to keep the
  // connection open between answers.
  Rates r;
  const WebAnswer down = Download(w, "/kv/down?ms=2000&t=" + t, kTool);
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.Header("content-type"), "application/octet-stream");
  // The request asks for 2000 ms. The lower bound catches a download that was cut short, the upper
  // one a server that runs well past its time.
  EXPECT_GT(down.seconds, 1.9);
  EXPECT_LT(down.seconds, 4.0);
  // For example 250000000 bytes in 2.0 s are 1000 Mbit/s.
  r.down = static_cast<double>(down.bytes) * 8 / down.seconds / 1e6;

  // A small upload first, so that admission and the byte count are checked before the timed loop.
  const WebAnswer admit = Request(w, "POST", "/kv/up?t=" + t, kTool, std::string(1024, 'x'));
  EXPECT_EQ(admit.status, 200);
  EXPECT_EQ(nlohmann::json::parse(admit.body, nullptr, false)["bytes"], 1024);
  const std::string chunk(8 << 20, 'k');
  int64_t acked = 0;
  const auto start = Clock::now();
  // The clock is read between uploads only, so the last one may run past 2 s; the rate below
  // therefore divides by the real elapsed time.
  while (Clock::now() - start < std::chrono::seconds(2)) {
    const WebAnswer a = Request(w, "POST", "/kv/up?t=" + t, kTool, chunk);
    EXPECT_EQ(a.status, 200);
    // Without this a dead connection would fail again at once and flood the log until the 2 s are
    // over.
    if (a.status != 200) break;
    const auto j = nlohmann::json::parse(a.body, nullptr, false);
    EXPECT_EQ(j["bytes"], chunk.size());
    EXPECT_TRUE(j["ms"].is_number_integer());
    // Adds what the server says it received, not what was sent.
    acked += j.value("bytes", int64_t{0});
  }
  r.up = static_cast<double>(acked) * 8 / std::chrono::duration<double>(Clock::now() - start).count() / 1e6;
  return r;
}

using WebFrontTest = WebTest;

TEST_F(WebFrontTest, DownloadAndUploadOverHTTPAndHTTPS) {
  struct Case {
    const char* name;
    bool tls;
  } cases[] = {{"http", false}, {"https", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Offers HTTP/1.1 alone, because the helpers speak no other version.
    Wire w = c.tls ? Wire::TLS(port, tls({"http/1.1"})) : Wire::Plain(port);
    ASSERT_TRUE(w.ok());
    const Rates r = measure(w, "c0ffee");
    std::cout << c.name << " loopback: down " << r.down << " Mbit/s, up " << r.up << " Mbit/s\n";
    RecordProperty(std::string(c.name) + "_down_mbps", static_cast<int>(r.down));
    RecordProperty(std::string(c.name) + "_up_mbps", static_cast<int>(r.up));
    // A low floor for loopback that catches a stalled transfer; the measured rates are kept as
    // test properties.
    EXPECT_GT(r.down, 100);
    EXPECT_GT(r.up, 100);
  }
  // Matches durations such as "2s" or "2.013s" but not "1.999s" or "2.0134s". One matching line is
  // enough, so this does not prove that both downloads were logged.
  EXPECT_TRUE(std::regex_search(node->Stderr(),
                                std::regex(R"(web down from 127\.0\.0\.1:\d+: \d+ bytes in 2(\.\d{1,3})?s)")))
      << node->Stderr();
}

// The rows pin these rules: the center's origin is admitted without a client header and gets CORS
// headers; the node's own origin also needs the client header; a foreign origin is refused even
// with it. The center's page gets CORS headers on a 400 too, so its script can read the error
// text.
TEST_F(WebFrontTest, AdmissionAndCORSByOriginHeaderAndMethod) {
  // Sent as Host and also used to build the own-page origins, so that both name the same host and
  // port.
  const std::string host = std::string(kWebHost) + ":" + std::to_string(port);
  const std::string down = "/kv/down?ms=1&t=ab12";
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    HeaderList headers;
    int status;
    bool cors;          // Access-Control-Allow-Origin for the center's page
    bool nodeHeaders;   // X-Korvane-Node and X-Korvane-Port
    std::string error;  // the JSON error text, when the answer is one
  } cases[] = {
      {"center page downloads", "GET", down, {{"Origin", kWebOrigin}}, 200, true, true, ""},
      {"tool downloads", "GET", down, {{"X-Korvane-Client", "korvane"}}, 200, false, true, ""},
      {"own page over http",
       "GET",
       down,
       {{"Origin", "http://" + host}, {"X-Korvane-Client", "korvane-web80"}},
       200,
       false,
       true,
       ""},
      {"own page over https",
       "GET",
       down,
       {{"Origin", "https://" + host}, {"X-Korvane-Client", "k"}},
       200,
       false,
       true,
       ""},
      {"own origin without client header",
       "GET",
       down,
       {{"Origin", "http://" + host}},
       403,
       false,
       true,
       "只为 korvane 测速页与客户端服务"},
      {"foreign page with client header",
       "GET",
       down,
       {{"Origin", "https://evil.example"}, {"X-Korvane-Client", "korvane"}},
       403,
       false,
       true,
       "只为 korvane 测速页与客户端服务"},
      {"anonymous upload", "POST", "/kv/up?t=ab12", {}, 403, false, true, "只为 korvane 测速页与客户端服务"},
      {"upload without t", "POST", "/kv/up", kTool, 400, false, true, "缺少测试编号 t"},
      {"upload with t=0", "POST", "/kv/up?t=0", kTool, 400, false, true, "缺少测试编号 t"},
      {"upload with bad t",
       "POST",
       "/kv/up?t=xyz",
       {{"Origin", kWebOrigin}},
       400,
       true,
       true,
       "缺少测试编号 t"},
      {"download without t", "GET", "/kv/down?ms=1", kTool, 400, false, true, "缺少测试编号 t"},
      {"center preflight", "OPTIONS", "/kv/up?t=ab12", {{"Origin", kWebOrigin}}, 204, true, false, ""},
      {"foreign preflight",
       "OPTIONS",
       "/anything",
       {{"Origin", "https://evil.example"}},
       204,
       false,
       false,
       ""},
      {"ping needs nothing", "GET", "/kv/ping?i=1&r=2", {}, 200, false, true, ""},
      {"ping answers HEAD", "HEAD", "/kv/ping", {}, 200, false, true, ""},
      {"page", "GET", "/kv/t80", {}, 200, false, true, ""},
      {"PUT upload", "PUT", "/kv/up?t=ab12", kTool, 405, false, true, ""},
      {"POST ping", "POST", "/kv/ping", {}, 405, false, true, ""},
      {"unknown path", "GET", "/kv/nope", {}, 404, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection per row, so an answer that closes its connection cannot fail the row after
    // it.
    Wire w = Wire::Plain(port);
    HeaderList headers = c.headers;
    // Replaces the default Host that Request sets, which has no port.
    headers.emplace_back("Host", host);
    // The method is a char pointer, so it is compared through std::string; comparing two pointers
    // would test addresses.
    const WebAnswer a = Request(w, c.method, c.target, headers, c.method == std::string("POST") ? "abc" : "");
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.Header("vary"), "Origin");
    // Header returns an empty string for a missing field, so the rows without CORS check that the
    // header is absent or empty.
    EXPECT_EQ(a.Header("access-control-allow-origin"), c.cors ? kWebOrigin : "");
    EXPECT_EQ(a.Header("timing-allow-origin"), c.cors ? kWebOrigin : "");
    EXPECT_EQ(a.Header("x-korvane-node"), c.nodeHeaders ? "it-node" : "");
    EXPECT_EQ(a.Header("x-korvane-port"), c.nodeHeaders ? std::to_string(port) : "");
    // The 204 rows are the preflights, and a foreign origin gets these two headers as well. What
    // it lacks is the allow-origin header, without which a browser refuses the real request.
    if (c.status == 204) {
      EXPECT_EQ(a.Header("access-control-allow-methods"), "GET, POST");
      EXPECT_EQ(a.Header("access-control-max-age"), "600");
    }
    if (!c.error.empty()) {
      EXPECT_EQ(a.Header("content-type"), "application/json; charset=utf-8");
      EXPECT_EQ(nlohmann::json::parse(a.body, nullptr, false)["error"], c.error);
    }
  }
}

TEST_F(WebFrontTest, SpecialAnswersCarryTheirHeaders) {
  // The requests below share this connection, so each answer, the 405 included, must leave it
  // open; otherwise the next request returns an empty WebAnswer and its checks fail.
  Wire w = Wire::Plain(port);
  const WebAnswer ping = Request(w, "GET", "/kv/ping", {});
  EXPECT_EQ(ping.Header("content-type"), "text/plain");
  EXPECT_EQ(ping.Header("cache-control"), "no-store");
  const WebAnswer head = Request(w, "HEAD", "/kv/ping", {});
  EXPECT_EQ(head.body, "");
  // HEAD reports the length that GET would send: the ping body is the single character ".".
  EXPECT_EQ(head.Header("content-length"), "1");
  const WebAnswer put = Request(w, "PUT", "/kv/up", {}, "x");
  EXPECT_EQ(put.Header("allow"), "POST");
  const WebAnswer page = Request(w, "GET", "/kv/t80", {});
  EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.Header("content-security-policy").find("connect-src 'self'"), std::string::npos);
  // The page must carry the configured center origin in its script, written exactly like this.
  EXPECT_NE(page.body.find(std::string("const ORIGIN = \"") + kWebOrigin + "\";"), std::string::npos);
}

TEST_F(WebFrontTest, ABusyNodeAnswers503WithTheQueue) {
  // Another group holds the node with a native download.
  Fd holder = TcpConnect("127.0.0.1", port);
  const auto ack =
      TcpHandshake(holder.get(), proto::Hello{proto::kOpDownload, 0, 3000, 0, 0, 0, NewTestID()});
  ASSERT_TRUE(ack.has_value());
  // The web requests below are expected to find the node taken, so the holder has to be accepted
  // first.
  ASSERT_EQ(ack->Status, proto::kStatusAccepted);
  // Keeps reading so the holder's download can go on. While this thread is joinable use EXPECT,
  // not ASSERT: a fatal check would return early, and destroying the unjoined thread ends the
  // process.
  std::thread drain([fd = holder.get()] { RecvAll(fd); });

  struct Case {
    const char* method;
    // The POST is sent with an empty body, so the refusal does not depend on upload data.
    const char* target;
  } cases[] = {{"GET", "/kv/down?ms=1000&t=beef"}, {"POST", "/kv/up?t=beef"}, {"GET", "/kv/down?t=cafe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Wire w = Wire::Plain(port);
    const WebAnswer a = Request(w, c.method, c.target, {{"Origin", kWebOrigin}}, "");
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.Header("retry-after"), "2");
    // Lets the center's script read Retry-After, which browsers hide from cross-origin code unless
    // it is listed here.
    EXPECT_EQ(a.Header("access-control-expose-headers"), "X-Korvane-Port, X-Korvane-Node, Retry-After");
    const auto j = nlohmann::json::parse(a.body, nullptr, false);
    EXPECT_EQ(j["error"], "busy");
    // The default of 0 makes a missing field fail as well.
    EXPECT_GE(j.value("waiting", 0), 1);
  }
  Wire w = Wire::Plain(port);
  // A ping is answered normally instead of with the 503 that downloads and uploads get.
  EXPECT_EQ(Request(w, "GET", "/kv/ping", {}).body, ".");
  // Joined before holder goes out of scope, because the thread uses its raw descriptor.
  drain.join();
}

}  // namespace
}  // namespace korvane::testsupport
