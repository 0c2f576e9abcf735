// A real test against a real node and its publish to a real center, with
// both programs' metrics read before and after: the counters move by what
// happened, and nothing else moves.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include "integration/metrics/metrics_fixture.h"
#include "support/ports.h"

namespace korvane::testsupport {
namespace {

// Puts a real node beside the center of CenterTest, both with a metrics port. A test body starts
// only when the node is listed online, so a client can find it through the center by its id.
class MetricsEndToEnd : public CenterTest {
 protected:
  // Reads centerMetrics, which therefore must have its port before CenterTest::SetUp starts the
  // center.
  std::vector<std::string> centerArgs() const override {
    return {"--token", token, "--metrics-addr", "127.0.0.1:" + std::to_string(centerMetrics)};
  }
  void SetUp() override {
    // All three ports are drawn in one call, before any of the programs starts, and the base SetUp
    // comes only after they are assigned.
    const auto ports = FreePorts(3);
    centerMetrics = ports[0], nodePort = ports[1], nodeMetrics = ports[2];
    CenterTest::SetUp();
    // Read before the process starts, so no heartbeat of this node can be older, apart from the
    // rounding to whole seconds.
    nodeStarted = static_cast<double>(std::time(nullptr));
    node = std::make_unique<Process>(
        std::vector<std::string>{BinPath("korvaned"), "--id", "it-node", "--bind", "127.0.0.1", "--ports",
                                 std::to_string(nodePort), "--iperf3", "", "--center", base(), "--token",
                                 token, "--metrics-addr", "127.0.0.1:" + std::to_string(nodeMetrics)});
    ASSERT_TRUE(node->WaitForLog("range mode:")) << node->Stderr();
    ASSERT_TRUE(WaitForPort(nodeMetrics)) << node->Stderr();
    // Registered: the center lists the node online.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // An open port does not mean the node has registered, so the center's own gauge is polled
    // every 50 ms. The fatal assertion inside the loop ends the wait after 10 s.
    while (ScrapeMetrics(centerMetrics)["korvane_center_nodes_online"] != 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << node->Stderr();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Serves as the client's XDG_CONFIG_HOME, which keeps the configuration of whoever runs the
    // test out of the result.
    fs::create_directories(data / "home");
  }
  // The node goes first, while the center it reports to is still running; the base fixture then
  // takes down the rest.
  void TearDown() override {
    node.reset();
    CenterTest::TearDown();
  }

  int centerMetrics = 0, nodePort = 0, nodeMetrics = 0;
  double nodeStarted = 0;
  std::unique_ptr<Process> node;
};

// The test of the report with `dir` ("down", "up").
base::Json testOf(const base::Json& report, const std::string& dir) {
  // Returns the first match. Without one it records a failure and hands back an empty object, on
  // which value("bytes", 0.0) still works and gives 0, so the caller's check for more than 0 bytes
  // stops the test.
  for (const auto& t : report["tests"]) {
    if (t.value("dir", "") == dir) return t;
  }
  ADD_FAILURE() << "no " << dir << " test in " << report.dump();
  return base::Json::object();
}

TEST_F(MetricsEndToEnd, ATestAndItsPublishMoveTheCountersByWhatHappened) {
  // Both snapshots are taken before the client starts. Registration and earlier heartbeats are
  // already in them and drop out of the differences below.
  const Scrape node0 = ScrapeMetrics(nodeMetrics), center0 = ScrapeMetrics(centerMetrics);
  // One stream each way for 1 s at 40 Mbit/s is about 5,000,000 bytes per direction. With a single
  // stream per direction, the node should see exactly two native connections.
  Process client({BinPath("korvane"), "port", std::to_string(nodePort), "--to", "it-node", "--center", base(),
                  "--dur", "1s", "--streams", "1", "--rate-mbps", "40", "--up", "--publish", "--json"},
                 {{"XDG_CONFIG_HOME", (data / "home").string()}, {"NO_COLOR", "1"}});
  ASSERT_EQ(client.Wait(std::chrono::seconds(60)), 0) << client.Stderr();
  const base::Json report = base::Json::parse(client.Stdout(), nullptr, false);
  ASSERT_TRUE(report.is_object()) << client.Stdout();
  const double down = testOf(report, "down").value("bytes", 0.0),
               up = testOf(report, "up").value("bytes", 0.0);
  ASSERT_GT(down, 0);
  ASSERT_GT(up, 0);

  const Scrape node1 = ScrapeMetrics(nodeMetrics), center1 = ScrapeMetrics(centerMetrics);
  const auto moved = [](const Scrape& a, const Scrape& b, const std::string& series) {
    return b[series] - a[series];
  };

  // The node: one download and one upload stream, no refusal, and their bytes.
  for (const auto& [series, by] : std::vector<std::pair<std::string, double>>{
           {R"(korvane_node_tests_total{kind="tcp",direction="down"})", 1},
           {R"(korvane_node_tests_total{kind="tcp",direction="up"})", 1},
           {R"(korvane_node_connections_total{class="native"})", 2},
       }) {
    EXPECT_EQ(moved(node0, node1, series), by) << series;
  }
  double tests = 0, refusals = 0;
  // Summing by name prefix takes in every combination of labels, so a test or refusal of a kind
  // not listed above would still show up in the totals.
  for (const auto& [series, value] : node1.samples) {
    if (series.starts_with("korvane_node_tests_total")) tests += value - node0[series];
    if (series.starts_with("korvane_node_refusals_total")) refusals += value - node0[series];
  }
  EXPECT_EQ(tests, 2) << "no other test was served";
  EXPECT_EQ(refusals, 0);
  // An upload's bytes are what the node counted and reported to the client.
  EXPECT_EQ(moved(node0, node1, R"(korvane_node_received_bytes_total{kind="tcp"})"), up);
  // A download's: at least what the client received, and only what was still
  // on its way when the client stopped reading besides.
  const double sent = moved(node0, node1, R"(korvane_node_sent_bytes_total{kind="tcp"})");
  std::printf("download: node sent %.0f bytes, client received %.0f; upload: %.0f bytes\n", sent, down, up);
  EXPECT_GE(sent, down);
  // The slack is the larger of 1 MiB and a tenth of the download. At about 5,000,000 bytes a tenth
  // is 500,000, so the 1,048,576 bytes apply.
  EXPECT_LE(sent, down + std::max(1 << 20, static_cast<int>(down / 10)));
  EXPECT_EQ(node1["korvane_node_udp_flows"], 0);
  const double beat = node1["korvane_node_heartbeat_last_success_timestamp_seconds"];
  // Both clocks are cut to whole seconds, so each end of the window gets one second of tolerance.
  EXPECT_GE(beat, nodeStarted - 1);
  EXPECT_LE(beat, static_cast<double>(std::time(nullptr)) + 1);

  // The center: one post stored, answered 200 on its route, and timed.
  EXPECT_EQ(moved(center0, center1, R"(korvane_center_report_posts_total{result="stored"})"), 1);
  // The remaining outcomes must stay still, which shows the post was counted once and under one
  // result only.
  for (const char* other : {"invalid", "limited", "failed"}) {
    const std::string series = std::string(R"(korvane_center_report_posts_total{result=")") + other + "\"}";
    EXPECT_EQ(moved(center0, center1, series), 0) << series;
  }
  EXPECT_EQ(center1["korvane_center_reports"], 1);
  EXPECT_EQ(moved(center0, center1, R"(korvane_center_requests_total{route="POST /api/reports",code="200"})"),
            1);
  EXPECT_EQ(
      moved(center0, center1, R"(korvane_center_request_duration_seconds_count{route="POST /api/reports"})"),
      1);
  // Histogram buckets are cumulative, so the +Inf bucket holds every observation and has to agree
  // with the count above.
  EXPECT_EQ(moved(center0, center1,
                  R"(korvane_center_request_duration_seconds_bucket{route="POST /api/reports",le="+Inf"})"),
            1);
  EXPECT_GE(moved(center0, center1, R"(korvane_center_requests_total{route="GET /api/nodes",code="200"})"), 1)
      << "the client looked the node up";
  // Checked as an absolute value: SetUp waited for the registration, so it happened before center0
  // was read and a difference could be 0.
  EXPECT_GE(center1[R"(korvane_center_requests_total{route="POST /api/nodes/register",code="200"})"], 1);
  EXPECT_EQ(center1["korvane_center_nodes"], 1);
  EXPECT_EQ(center1["korvane_center_nodes_online"], 1);

  // The snapshots from before the test are checked as well, since the output has to be valid while
  // the counters are still idle.
  for (const auto* text : {&node0.text, &node1.text, &center0.text, &center1.text}) {
    const auto [code, said] = Promtool(*text);
    EXPECT_EQ(code, 0) << said << *text;
    EXPECT_EQ(said, "") << "no lint either";
  }
}

}  // namespace
}  // namespace korvane::testsupport
