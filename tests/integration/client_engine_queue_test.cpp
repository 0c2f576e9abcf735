// Waiting in line at a real node held by another test group, and ICMP ping.
#include <cstdio>
#include <thread>

#include "base/format.h"
#include "client_engine_fixture.h"
#include "path/icmp_ping.h"

namespace korvane::measure {
namespace {

// Another group's download of `durMs`, read to its end on its own thread.
class Holder {
 public:
  // The handshake runs here, so the node has answered by the time the constructor returns and
  // admitted() is final. Tests assert it before timing anything, because a refused holder would
  // leave the node free and nothing would queue.
  Holder(int port, uint32_t durMs) : fd_(testsupport::TcpConnect("127.0.0.1", port, seconds(30))) {
    auto ack = testsupport::TcpHandshake(
        fd_.get(), proto::Hello{proto::kOpDownload, 0, durMs, 8000, 16384, 0, testsupport::NewTestID()});
    admitted_ = ack && ack->Status == proto::kStatusAccepted;
    // Started last, once fd_ and admitted_ are set. Reading on a separate thread keeps the
    // download draining while the test runs its own client.
    reader_ = std::thread([this] { testsupport::RecvAll(fd_.get()); });
  }
  // Blocks until RecvAll returns, and joins before fd_ is destroyed, so the reader never touches a
  // closed descriptor. A std::thread still joinable at destruction would terminate the program.
  ~Holder() { reader_.join(); }
  bool admitted() const { return admitted_; }

 private:
  testsupport::Fd fd_;
  bool admitted_ = false;
  std::thread reader_;
};

TEST_F(EngineNode, WaitsInLineWhileAnotherGroupHoldsTheNode) {
  Holder other(port, 1000);
  ASSERT_TRUE(other.admitted());
  Options o = test("tcp", "down", 2, seconds(1));
  std::vector<base::Duration> waits;
  o.OnQueue = [&](base::Duration w) { waits.push_back(w); };
  o.QueueWait = seconds(30);
  const records::Result r = Throughput({}, o);
  expectSound(r, port, 1);
  EXPECT_EQ(r.Err, "");
  // 1 s of the other test plus its 6 s of grace, retried every 2 s.
  ASSERT_GE(waits.size(), 3u);
  // OnQueue gets the time waited so far, not the length of the next pause: the first value is near
  // zero and neighbours differ by the retry interval of about 2 s.
  EXPECT_LT(waits.front(), milliseconds(500));
  for (size_t i = 1; i < waits.size(); ++i) {
    EXPECT_NEAR(std::chrono::duration<double>(waits[i] - waits[i - 1]).count(), 2.0, 0.5);
  }
  std::printf("admitted after %zu busy answers\n", waits.size());
}

TEST_F(EngineNode, GivesUpAfterQueueWait) {
  Holder other(port, 4000);
  ASSERT_TRUE(other.admitted());
  Options o = test("udp", "down", 1, seconds(1));
  o.QueueWait = seconds(3);
  int queued = 0;
  o.OnQueue = [&](base::Duration) { ++queued; };
  const records::Result r = Throughput({}, o);
  // Busy answers at about 0 s and 2 s each give a notice. The next try, near 4 s, is past the 3 s
  // limit and ends the test, hence two notices and a text naming 4 or 5 seconds.
  EXPECT_TRUE(r.Err == "节点忙，排队 4 秒仍未拿到测试位" || r.Err == "节点忙，排队 5 秒仍未拿到测试位")
      << r.Err;
  EXPECT_EQ(queued, 2);
  EXPECT_EQ(r.Reach.Text(), "error");
  EXPECT_EQ(r.Bytes, 0);
}

TEST(EngineICMP, PingLoopback) {
  const records::PingResult p = path::PingICMP({}, "127.0.0.1", 3, seconds(1));
  ASSERT_FALSE(p.Unsupported) << "neither an ICMP datagram nor a raw socket could be opened";
  EXPECT_EQ(p.Err, "");
  EXPECT_EQ(p.Sent, 3);
  EXPECT_EQ(p.Recv, 3);
  EXPECT_EQ(p.LossPct, 0);
  EXPECT_GT(p.MaxMs, 0);
  EXPECT_LE(p.MinMs, p.AvgMs);
  EXPECT_LE(p.AvgMs, p.MaxMs);
  EXPECT_EQ(p.Explain(), base::Sprintf("3/3 回包，平均 %.1f ms", p.AvgMs));
}

// Sent stays at the requested 10 even though the stop comes after 300 ms. With at most 3 replies
// the loss is at least 70 %, well over the 50 checked here.
TEST(EngineICMP, StopCountsTheRestAsLost) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(300));
    stop.request_stop();
  });
  const records::PingResult p = path::PingICMP(stop.get_token(), "127.0.0.1", 10, seconds(1));
  stopper.join();
  EXPECT_EQ(p.Sent, 10);
  EXPECT_GE(p.Recv, 1);
  EXPECT_LE(p.Recv, 3);
  EXPECT_GT(p.LossPct, 50);
}

}  // namespace
}  // namespace korvane::measure
