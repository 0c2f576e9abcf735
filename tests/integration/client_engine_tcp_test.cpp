// Native TCP tests against a real node: rates, samples, kernel counters,
// pacing, and what the driver makes of refusals and silence.
#include <sys/socket.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "client_engine_fixture.h"

namespace korvane::measure {
namespace {

// A probe moves no test data, so expectSound, which demands bytes and samples, does not fit; the
// identity, the port and the round trip are checked directly.
TEST_F(EngineNode, ProbeAnswersWithTheNodesView) {
  for (const char* proto : {"tcp", "udp"}) {
    SCOPED_TRACE(proto);
    const records::Result r = Probe({}, "127.0.0.1", port, proto, seconds(2));
    EXPECT_EQ(r.Reach.Text(), "ok") << r.Err;
    EXPECT_EQ(r.Dir, "probe");
    EXPECT_EQ(r.Proto, proto);
    EXPECT_EQ(r.ObservedPort, port);
    EXPECT_EQ(r.NodeID, testsupport::kNodeID);
    EXPECT_GT(r.RTTMs, 0);
    EXPECT_LT(r.RTTMs, 2000);
  }
}

// TCP learns of the closed port from a reset, UDP from the ICMP error that loopback sends back.
// Both must end as "refused" instead of running into the 2 s timeout, with the round trip left at
// 0.
TEST_F(EngineNode, ProbeOfAClosedPortIsRefused) {
  const int closed = testsupport::FreePort();
  for (const char* proto : {"tcp", "udp"}) {
    SCOPED_TRACE(proto);
    const records::Result r = Probe({}, "127.0.0.1", closed, proto, seconds(2));
    EXPECT_EQ(r.Reach.Text(), "refused");
    EXPECT_NE(r.Err.find("connection refused"), std::string::npos) << r.Err;
    EXPECT_EQ(r.RTTMs, 0);
  }
}

TEST_F(EngineNode, DownloadOnFourStreams) {
  Options o = test("tcp", "down", 4, seconds(2));
  // Guards reports in case progress arrives on another thread. The reads after Throughput take no
  // lock, so they rely on no callback running once it has returned.
  std::mutex mu;
  std::vector<records::Progress> reports;
  o.OnProgress = [&](const records::Progress& p) {
    std::lock_guard lock(mu);
    reports.push_back(p);
  };
  const records::Result r = Throughput({}, o);
  expectSound(r, port, 2);
  EXPECT_EQ(r.Streams, 4);
  EXPECT_EQ(r.DurMs, 2000);
  EXPECT_EQ(r.Wrap, "");
  EXPECT_FALSE(r.TCP);
  EXPECT_GT(r.Mbps, 100);
  std::printf("loopback TCP download, 4 streams: %.0f Mbps\n", r.Mbps);
  // About one report per 200 ms, the total only growing.
  ASSERT_GE(reports.size(), 7u);
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].TotalMB, reports[i - 1].TotalMB);
  // TotalMB counts units of 1 << 20 bytes. The last report may come up to one 200 ms interval
  // before the end, about 10 % of a 2 s test, so 20 % leaves room for that.
  EXPECT_NEAR(reports.back().TotalMB, static_cast<double>(r.Bytes) / (1 << 20),
              static_cast<double>(r.Bytes) / (1 << 20) * 0.2);
}

TEST_F(EngineNode, UploadOnFourStreamsCarriesKernelCounters) {
  const records::Result r = Throughput({}, test("tcp", "up", 4, seconds(2)));
  expectSound(r, port, 2);
  EXPECT_GT(r.Mbps, 100);
  // Fatal, because the lines below dereference r.TCP. The download test above expects it to be
  // empty: these counters come with the sending side.
  ASSERT_TRUE(r.TCP);
  EXPECT_EQ(r.TCP->Streams, 4);
  EXPECT_GE(r.TCP->MSS, 128u);
  EXPECT_GT(r.TCP->Cwnd, 0u);
  EXPECT_EQ(r.TCP->BytesOut, static_cast<uint64_t>(r.Bytes));
  std::printf("loopback TCP upload, 4 streams: %.0f Mbps (%s)\n", r.Mbps, r.TCP->Line().c_str());
}

// The rate given to test() applies to each stream, and the result is the sum: 2 streams at 8000
// kbit/s make 16 Mbps, 1 stream at 12000 makes 12.
TEST_F(EngineNode, PacedRatesHold) {
  struct Case {
    const char* dir;
    int streams;
    uint32_t kbps;
    double wantMbps;
  };
  const Case cases[] = {{"down", 2, 8000, 16}, {"up", 1, 12000, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const records::Result r = Throughput({}, test("tcp", c.dir, c.streams, seconds(2), c.kbps));
    expectSound(r, port, 2);
    EXPECT_NEAR(r.Mbps, c.wantMbps, c.wantMbps * 0.1);
  }
}

TEST_F(EngineNode, RDPWithoutTLSIsAPlainNativeTest) {
  Options o = test("tcp", "down", 1, seconds(1), 8000);
  o.RDP = true;
  const records::Result r = Throughput({}, o);
  expectSound(r, port, 1);
  EXPECT_EQ(r.Wrap, "");
}

// A refusal for too many streams is final, unlike a busy answer: waiting would not change it.
// OnQueue must therefore stay silent and the call return early, although the node is free and the
// test itself would take only 1 s.
TEST_F(EngineNode, MoreStreamsThanTheNodeAllowsIsARefusalNotAQueue) {
  Options o = test("tcp", "down", 17, seconds(1));
  int queued = 0;
  o.OnQueue = [&](base::Duration) { ++queued; };
  const auto t0 = Clock::now();
  const records::Result r = Throughput({}, o);
  EXPECT_LT(Clock::now() - t0, seconds(5));
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(r.Reach.Text(), "error");
  EXPECT_EQ(r.Err, "measure: node refused the test (status 2)");
}

// A stopped test still counts as reached and keeps the bytes moved so far. It skips expectSound,
// whose sample count and rate assume the full duration; here about 0.5 s of 10 s has run.
TEST_F(EngineNode, StopEndsARunningTest) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(500));
    stop.request_stop();
  });
  const auto t0 = Clock::now();
  const records::Result r = Throughput(stop.get_token(), test("tcp", "down", 2, seconds(10)));
  const auto took = Clock::now() - t0;
  // Joined before stop and stopper leave scope, since the thread's lambda refers to stop.
  stopper.join();
  EXPECT_LT(took, seconds(2));
  EXPECT_EQ(r.Reach.Text(), "ok");
  EXPECT_GT(r.Bytes, 0);
}

// A port that accepts connections (the kernel's backlog) but never answers.
TEST(EngineSilentPeer, NoAckIsATimeout) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // With no accept() call, the kernel still completes the handshake for connections in the
  // backlog. The probe therefore connects and then waits for an Ack in vain, which separates this
  // case from a refused port.
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  // Binding to port 0 lets the kernel choose, so the chosen port has to be read back. It arrives
  // in network byte order, hence the ntohs below.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const records::Result r = Probe({}, "127.0.0.1", ntohs(a.sin_port), "tcp", milliseconds(300));
  close(fd);
  EXPECT_EQ(r.Reach.Text(), "timeout");
  EXPECT_NE(r.Err.find("i/o timeout"), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace korvane::measure
