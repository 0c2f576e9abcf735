// The center's metrics listener: requests by route pattern (never the raw
// path) and status, login codes and mail, the page cache, connections refused
// at the cap; and /metrics nowhere on the public listener.

#include <chrono>
#include <memory>
#include <thread>

#include "integration/metrics/metrics_fixture.h"
#include "support/resend_stub.h"
#include "support/sockets.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;

// A center mailing through a Resend stand-in, with at most 4 connections.
class CenterMetrics : public testing::Test {
 protected:
  void SetUp() override { start(ResendStub::Mode::Accept); }
  // The center stops before its data directory is removed, so it cannot write into a tree that is
  // being deleted.
  void TearDown() override {
    center.reset();
    if (!data.empty()) fs::remove_all(data);
  }
  // Can be called again within a test to swap the mail stub's behaviour. The old center goes
  // first, as it holds the URL of the stub being replaced. The data directory is made once and
  // kept across restarts, while the ports are new each time and the counters begin at zero with
  // the new process.
  void start(ResendStub::Mode mode) {
    center.reset();
    stub = std::make_unique<ResendStub>("re_test", mode);
    if (data.empty()) {
      // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
      // temporary or a literal.
      std::string tmpl = (fs::temp_directory_path() / "korvane-it-metrics-XXXXXX").string();
      data = ::mkdtemp(tmpl.data());
    }
    const auto ports = FreePorts(2);
    port = ports[0], metricsPort = ports[1];
    // The key in the environment matches the one the stub was built with. Both listeners must be
    // up before a test runs, because every test uses the public port and the metrics port.
    center = std::make_unique<Process>(
        std::vector<std::string>{BinPath("korvanectl"), "--addr", "127.0.0.1:" + std::to_string(port),
                                 "--data", data.string(), "--token", "it-token", "--origin", base(),
                                 "--resend-url", stub->URL(), "--max-conns", "4", "--metrics-addr",
                                 "127.0.0.1:" + std::to_string(metricsPort)},
        Env{{"RESEND_API_KEY", "re_test"}});
    ASSERT_TRUE(WaitForPort(port) && WaitForPort(metricsPort)) << center->Stderr();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  Scrape scrape() const { return ScrapeMetrics(metricsPort); }
  // The address is pasted into the JSON unescaped, so callers must pass one without quotes or
  // backslashes.
  base::HttpResponse askCode(const std::string& email) const {
    return Http("POST", base() + "/api/auth/start", R"({"email":")" + email + R"("})",
                {{"Content-Type", "application/json"}});
  }

  fs::path data;
  int port = 0, metricsPort = 0;
  std::unique_ptr<ResendStub> stub;
  std::unique_ptr<Process> center;
};

// The sixth request shows that a limited one stops short of mailing: the request counters split 5
// and 1, while the mail counter and the stub's own list both stay at 5.
TEST_F(CenterMetrics, LoginCodesAndMailCountSentRefusedAndFailed) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(askCode("a@example.com").status, 200) << i;
  EXPECT_EQ(askCode("a@example.com").status, 429) << "five codes an hour per address";
  Scrape s = scrape();
  EXPECT_EQ(s[R"(korvane_center_login_codes_total{result="sent"})"], 5);
  EXPECT_EQ(s[R"(korvane_center_login_codes_total{result="limited"})"], 1);
  EXPECT_EQ(s[R"(korvane_center_mails_total{result="sent"})"], 5);
  EXPECT_EQ(s[R"(korvane_center_mails_total{result="failed"})"], 0);
  EXPECT_EQ(s[R"(korvane_center_requests_total{route="POST /api/auth/start",code="200"})"], 5);
  EXPECT_EQ(s[R"(korvane_center_requests_total{route="POST /api/auth/start",code="429"})"], 1);
  EXPECT_EQ(stub->Mails().size(), 5u);

  // The restarted process counts from zero, so "sent" reads 0 here despite the five codes above.
  // Using another address keeps the first one's limit out of the result, whether or not that limit
  // outlives the restart.
  start(ResendStub::Mode::Fail500);
  EXPECT_EQ(askCode("b@example.com").status, 502);
  s = scrape();
  EXPECT_EQ(s[R"(korvane_center_mails_total{result="failed"})"], 1);
  EXPECT_EQ(s[R"(korvane_center_login_codes_total{result="sent"})"], 0)
      << "a code that did not go out was not sent";
  EXPECT_EQ(s[R"(korvane_center_requests_total{route="POST /api/auth/start",code="502"})"], 1);
}

// Four requests give three series. /metrics and /no/such/QXQXQX match no route and share unmatched
// 404; /r/QZQZQZ matches its pattern but names no report, so its 404 is filed under that pattern;
// POST to /reports is a 405, also unmatched. Raw paths as labels would let any caller add series
// without end.
TEST_F(CenterMetrics, RoutesArePatternsAndMetricsAreNotOnThePublicListener) {
  EXPECT_EQ(Http("GET", base() + "/metrics").status, 404);
  EXPECT_EQ(Http("GET", base() + "/r/QZQZQZ").status, 404);
  EXPECT_EQ(Http("GET", base() + "/no/such/QXQXQX").status, 404);
  EXPECT_EQ(Http("POST", base() + "/reports").status, 405);
  const Scrape s = scrape();
  EXPECT_EQ(s[R"(korvane_center_requests_total{route="unmatched",code="404"})"], 2);
  EXPECT_EQ(s[R"(korvane_center_requests_total{route="unmatched",code="405"})"], 1);
  EXPECT_EQ(s[R"(korvane_center_requests_total{route="GET /r/{short}",code="404"})"], 1);
  // The closing quote in the last entry ties the search to the end of a label value, where a raw
  // path would stand.
  for (const char* raw : {"QZQZQZ", "QXQXQX", "/metrics\""}) {
    EXPECT_EQ(s.text.find(raw), std::string::npos) << raw << " is no label: " << s.text;
  }
  const auto [code, said] = Promtool(s.text);
  EXPECT_EQ(code, 0) << said;
  EXPECT_EQ(said, "");
}

// Storing a report does not fill the cache, hence 0 entries before the first view. Of three views
// the first misses and renders, and the other two hit, leaving one entry.
TEST_F(CenterMetrics, PageCacheHitsAndSize) {
  const base::HttpResponse posted = Http("POST", base() + "/api/reports", ReportJSON(true));
  ASSERT_EQ(posted.status, 200) << posted.body;
  const std::string path = base::Json::parse(posted.body, nullptr, false).value("url", "");
  ASSERT_TRUE(path.starts_with("/r/")) << posted.body;
  const Scrape before = scrape();
  EXPECT_EQ(before["korvane_center_page_cache_entries"], 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Http("GET", base() + path).status, 200);
  const Scrape after = scrape();
  EXPECT_EQ(after["korvane_center_page_cache_misses_total"], 1) << "rendered once";
  EXPECT_EQ(after["korvane_center_page_cache_hits_total"], 2);
  EXPECT_EQ(after["korvane_center_page_cache_entries"], 1);
  EXPECT_GT(after["korvane_center_page_cache_bytes"], 1000);
  EXPECT_EQ(after[R"(korvane_center_requests_total{route="GET /r/{short}",code="200"})"], 3);
  EXPECT_EQ(after[R"(korvane_center_report_posts_total{result="stored"})"], 1);
  EXPECT_EQ(after["korvane_center_reports"], 1);
}

TEST_F(CenterMetrics, ConnectionsRefusedAtTheCap) {
  // Taken as a baseline so that only the refusals caused below are counted.
  const double refusedBefore = scrape()["korvane_center_connections_refused_total"];
  // The descriptors have to stay open until the last scrape. Closing one would free a place under
  // the cap of 4, and an extra connection could then be admitted.
  std::vector<Fd> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(AdmittedConnection(port));
    ASSERT_TRUE(held.back()) << center->Stderr();
  }
  for (int i = 0; i < 3; ++i) {
    // Each extra connection is refused with a full HTTP 503 rather than a bare close, so the
    // client can read a reason.
    Fd extra = TcpConnect("127.0.0.1", port);
    ASSERT_TRUE(SendText(extra.get(), "GET /api/web/ping HTTP/1.1\r\nHost: c\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(RecvText(extra.get()).starts_with("HTTP/1.1 503")) << i;
  }
  const Scrape s = scrape();
  EXPECT_EQ(s["korvane_center_connections_refused_total"] - refusedBefore, 3);
  // The refused connections have left no trace in this gauge, and the scrape reading it arrives on
  // the other listener.
  EXPECT_EQ(s["korvane_center_connections"], 4) << "the metrics listener holds no place of the public one";
}

}  // namespace
}  // namespace korvane::testsupport
