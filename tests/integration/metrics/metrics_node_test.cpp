// The node's metrics listener: each kind of refusal moves its own reason
// and nothing else, a UDP upload's bytes are the node's own count, and the
// listener lives apart from the test ports.

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <thread>

#include "integration/metrics/metrics_fixture.h"
#include "integration/node_fixture.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;

// Each test gets a node of its own, started with one port for tests and another for metrics, so
// counters begin afresh and totals can be checked as plain numbers. The tests drive the test port
// over raw TCP, HTTP text or UDP, then read the effect from the metrics port, whose scrapes do not
// add to the connection counts they check. The first test compares refusal counters around each
// action, the second compares a byte counter with the summary the node sends back, and the last
// looks at start-up output and exit status. SetUp has to see the metrics port open first, and a
// failed ASSERT there keeps the test body from running.
class NodeMetrics : public testing::Test {
 protected:
  void SetUp() override {
    const auto ports = FreePorts(3);
    port = ports[0], metricsPort = ports[1];
    // The pass-through dials a port nothing listens on.
    node = StartNode({port}, {"--iperf3", "127.0.0.1:" + std::to_string(ports[2]), "--metrics-addr",
                              "127.0.0.1:" + std::to_string(metricsPort)});
    ASSERT_TRUE(WaitForPort(metricsPort)) << node->Stderr();
  }
  Scrape scrape() const { return ScrapeMetrics(metricsPort); }
  Fd connect() const { return TcpConnect("127.0.0.1", port); }
  // Sends a whole request to the web front and reads the answer's status line.
  std::string web(const std::string& request) const {
    const Fd fd = connect();
    EXPECT_TRUE(SendText(fd.get(), request));
    const std::string answer = RecvText(fd.get());
    return answer.substr(0, answer.find("\r\n"));
  }

  int port = 0, metricsPort = 0;
  std::unique_ptr<Process> node;
};

// A refusal can be put down to the argument a case changes, since the other fields are the same in
// every hello.
proto::Hello helloOf(uint8_t op, uint32_t durMs, uint32_t streamIdx, uint64_t id) {
  return proto::Hello{op, 0, durMs, 8000, 16384, streamIdx, id};
}

// Every refusal series of a scrape by its reason.
std::map<std::string, double> refusals(const Scrape& s) {
  // Keys keep the full series text, labels included, so they match the series strings in the
  // cases. Both refusal families go into one map, which lets a single comparison cover them.
  std::map<std::string, double> out;
  for (const auto& [series, value] : s.samples) {
    if (series.starts_with("korvane_node_refusals_total") ||
        series.starts_with("korvane_node_passthrough_refusals_total"))
      out[series] = value;
  }
  return out;
}

TEST_F(NodeMetrics, EachRefusalCountsUnderItsOwnReason) {
  const uint64_t holder = NewTestID();
  // Declared outside the cases so that the connection outlives the lambda that opens it and is
  // still open at the last scrape.
  Fd held;  // the download that holds the node for the busy case
  // The order matters at the end: the last case leaves its download running, and the gauges read
  // after the loop depend on it.
  struct Case {
    const char* name;
    // Returns void because a failing ASSERT returns from the function it is in. It ends only that
    // action, and the loop still compares the counters.
    std::function<void()> act;
    std::string series;
  } cases[] = {
      {"unknown operation",
       [&] { EXPECT_EQ(TcpHandshake(connect().get(), helloOf(7, 1000, 0, NewTestID()))->Status, 1); },
       R"(korvane_node_refusals_total{reason="bad_request"})"},
      {"no duration",
       [&] {
         // Status 3 here and status 1 above share the reason bad_request, while status 2 below is
         // split into limits and busy, so the reason cannot be worked out from the status alone.
         EXPECT_EQ(TcpHandshake(connect().get(), helloOf(proto::kOpDownload, 0, 0, NewTestID()))->Status, 3);
       },
       R"(korvane_node_refusals_total{reason="bad_request"})"},
      {"stream index past the limit",
       [&] {
         EXPECT_EQ(TcpHandshake(connect().get(), helloOf(proto::kOpUpload, 1000, 16, NewTestID()))->Status,
                   2);
       },
       R"(korvane_node_refusals_total{reason="limits"})"},
      {"a page of another origin",
       [&] {
         EXPECT_EQ(web("GET /kv/down?t=1f HTTP/1.1\r\nHost: n\r\nOrigin: https://evil.example\r\nConnection: "
                       "close\r\n\r\n"),
                   "HTTP/1.1 403 Forbidden");
       },
       R"(korvane_node_refusals_total{reason="forbidden"})"},
      {"a web test without its ID",
       [&] {
         EXPECT_EQ(web("POST /kv/up HTTP/1.1\r\nHost: n\r\nX-Korvane-Client: it\r\nContent-Length: "
                       "0\r\nConnection: close\r\n\r\n"),
                   "HTTP/1.1 400 Bad Request");
       },
       R"(korvane_node_refusals_total{reason="bad_request"})"},
      {"iperf3 cannot be reached",
       [&] {
         // Text that is neither protocol goes to the pass-through, whose dial fails. The client
         // sees only a closed connection, and the count lands in the separate pass-through family.
         const Fd fd = connect();
         ASSERT_TRUE(SendText(fd.get(), "not korvane, not http\r\n"));
         EXPECT_TRUE(PeerClosed(fd.get(), 5s));
       },
       R"(korvane_node_passthrough_refusals_total{reason="dial"})"},
      {"another group holds the node",
       [&] {
         held = connect();
         // The holder asks for 3000 ms so that it still has the node when the second hello, under
         // a new ID, is turned away and when the final gauges are read.
         ASSERT_EQ(TcpHandshake(held.get(), helloOf(proto::kOpDownload, 3000, 0, holder))->Status, 0);
         EXPECT_EQ(TcpHandshake(connect().get(), helloOf(proto::kOpDownload, 1000, 0, NewTestID()))->Status,
                   2);
       },
       R"(korvane_node_refusals_total{reason="busy"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = refusals(scrape());
    c.act();
    // Scraped once with no retry, so the node must have counted the refusal by the time the client
    // sees its answer or the close.
    auto after = refusals(scrape());
    // Differences are used because three cases share bad_request, taking it from 0 to 1, 2 and
    // then 3. The at() throws on a missing series, so the node has to list every reason before its
    // first refusal.
    EXPECT_EQ(after[c.series], before.at(c.series) + 1) << c.series;
    // Taking the expected step back out makes the two maps equal unless some other reason moved or
    // a series appeared.
    after[c.series] -= 1;
    EXPECT_EQ(after, before) << "no other reason moved";
  }
  const Scrape s = scrape();
  EXPECT_EQ(s["korvane_node_lease_busy"], 1) << "the download holds the node";
  EXPECT_EQ(s["korvane_node_lease_waiting"], 1) << "the group turned away waits";
  EXPECT_EQ(s[R"(korvane_node_connections_total{class="unknown"})"], 1);
  // One for each of the two web() calls; the text meant for iperf3 is the one unknown connection.
  EXPECT_EQ(s[R"(korvane_node_connections_total{class="http"})"], 2);
  EXPECT_EQ(s[R"(korvane_node_tests_total{kind="tcp",direction="down"})"], 1)
      << "only the download was served";
  const auto [code, said] = Promtool(s.text);
  EXPECT_EQ(code, 0) << said;
}

TEST_F(NodeMetrics, AUDPUploadCountsTheBytesTheNodeReports) {
  const Fd fd = UdpConnect("127.0.0.1", port);
  ASSERT_EQ(UdpHandshake(fd.get(), helloOf(proto::kOpUpload, 5000, 0, NewTestID()))->Status, 0);
  // Scraped before any data is sent: the flow is open and the test is already counted at its
  // start, not at its end.
  const Scrape during = scrape();
  EXPECT_EQ(during["korvane_node_udp_flows"], 1);
  EXPECT_EQ(during[R"(korvane_node_tests_total{kind="udp",direction="up"})"], 1);
  constexpr int kDatagrams = 200;
  for (uint64_t seq = 0; seq < kDatagrams; ++seq) {
    // Sizes run from 1000 to 1199 bytes, 219900 in all, and each leaves room for the header
    // written at its front.
    std::vector<uint8_t> d(1000 + seq);  // sizes differ: a count of datagrams would not do
    proto::UDPHeader{proto::kKindData, seq, 0}.PutHeader(d);
    ASSERT_EQ(::send(fd.get(), d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
  }
  std::vector<uint8_t> end(proto::kUDPHeaderSize);
  // The end datagram carries 200 in the sequence field, one past the last data datagram's 199.
  proto::UDPHeader{proto::kKindEnd, kDatagrams, 0}.PutHeader(end);
  ::send(fd.get(), end.data(), end.size(), 0);
  SetReadTimeout(fd.get(), 2000ms);
  const auto dg = RecvDatagram(fd.get());
  // A timeout leaves dg empty, so it is tested before its size is read.
  ASSERT_TRUE(dg && dg->size() == 56u);
  const auto sum = proto::ParseSummary(std::span(*dg).subspan(proto::kUDPHeaderSize));
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->Packets, kDatagrams) << "loopback lost nothing";
  // The total can be compared directly because this upload is the only one this node has received.
  EXPECT_EQ(scrape()[R"(korvane_node_received_bytes_total{kind="udp"})"], static_cast<double>(sum->Bytes));
}

TEST_F(NodeMetrics, TheListenerIsApartFromTheTestPortsAndOffByDefault) {
  // A test port's web front knows no /metrics.
  EXPECT_EQ(web("GET /metrics HTTP/1.1\r\nHost: n\r\nConnection: close\r\n\r\n"), "HTTP/1.1 404 Not Found");
  EXPECT_NE(node->Stderr().find("指标监听 127.0.0.1:" + std::to_string(metricsPort)), std::string::npos);
  const auto ports = FreePorts(2);
  auto plain = StartNode({ports[0]});
  // Without the flag, the missing log line is what shows that no listener was started.
  EXPECT_EQ(plain->Stderr().find("指标监听"), std::string::npos) << plain->Stderr();
  // An address that cannot be had is a start-up error.
  Process taken({BinPath("korvaned"), "--id", "x", "--bind", "127.0.0.1", "--ports", std::to_string(ports[1]),
                 "--iperf3", "", "--metrics-addr", "127.0.0.1:" + std::to_string(metricsPort)});
  // The fixture's node still holds this address, so the second process must give up by itself
  // within the 10 seconds.
  EXPECT_EQ(taken.Wait(10s), 1);
  EXPECT_NE(taken.Stderr().find("--metrics-addr: listen tcp 127.0.0.1:" + std::to_string(metricsPort)),
            std::string::npos)
      << taken.Stderr();
}

}  // namespace
}  // namespace korvane::testsupport
