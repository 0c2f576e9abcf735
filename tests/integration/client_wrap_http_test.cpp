// HTTP and HTTPS tests against a real node's web front: download and upload
// with browser-like and client-like headers, and waiting while busy.
#include <atomic>
#include <thread>

#include "client_wrap_fixture.h"

namespace korvane::measure {
namespace {

TEST_F(WrapNode, HTTPAndHTTPSDownloadAndUpload) {
  struct Case {
    const char* dir;
    bool https;
    const char* headers;
    const char* wrap;
  };
  const Case cases[] = {
      {"down", false, "browser", "http"},   {"up", false, "browser", "http"},
      {"down", false, "tool", "http-tool"}, {"up", false, "tool", "http-tool"},
      {"down", true, "browser", "https"},   {"up", true, "browser", "https"},
      {"up", true, "tool", "https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrap + std::string(" ") + c.headers + " " + c.dir);
    Options o = test(c.dir, seconds(2), 2);
    o.HTTP = true;
    o.Headers = c.headers;
    if (c.https) o.TLS = tls();
    const records::Result r = Throughput({}, o);
    expectSound(r, 2, c.wrap);
    EXPECT_EQ(r.Proto, "tcp");
    EXPECT_EQ(r.Streams, 2);
    EXPECT_EQ(r.DurMs, 2000);
    // Downloads: the counted bytes over the duration. Uploads: what the node
    // acknowledged over the time of the last acknowledgement, within the duration.
    const double floor = static_cast<double>(r.Bytes) * 8 / 2 / 1e6;
    EXPECT_GE(r.Mbps, floor * 0.999);
    if (std::string(c.dir) == "down") {
      EXPECT_NEAR(r.Mbps, floor, floor * 1e-9);
    }
  }
}

TEST_F(WrapNode, PacedHTTPDownloadHoldsItsRate) {
  Options o = test("down", seconds(2));
  o.HTTP = true;
  o.RateKbps = 40000;
  const records::Result r = Throughput({}, o);
  expectSound(r, 2, "http");
  EXPECT_NEAR(r.Mbps, 40, 4);
}

TEST_F(WrapNode, HTTPUploadWaitsWhileAnotherGroupHoldsTheNode) {
  // Another group's native download holds the lease for 3 s.
  std::atomic<bool> started{false};
  std::jthread other([&] {
    Options o = test("down", seconds(3));
    o.TestID = NewTestID();
    o.OnProgress = [&](const records::Progress&) { started = true; };
    Throughput({}, o);
  });
  for (int i = 0; i < 1500 && !started; ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(started);
  std::vector<base::Duration> waits;
  Options o = test("up", seconds(1));
  o.HTTP = true;
  o.Headers = "tool";
  o.TestID = NewTestID();
  o.OnQueue = [&](base::Duration w) { waits.push_back(w); };
  const records::Result r = Throughput({}, o);
  expectSound(r, 1, "http-tool");
  // The holder keeps the node for its 3 s and up to 6 s of grace; retries come every 2 s.
  ASSERT_GE(waits.size(), 2u);
  EXPECT_LT(waits.back(), seconds(12));
  for (size_t i = 1; i < waits.size(); ++i)
    EXPECT_NEAR(std::chrono::duration<double>(waits[i] - waits[i - 1]).count(), 2, 0.5);
}

}  // namespace
}  // namespace korvane::measure
