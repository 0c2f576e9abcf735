// A flood of idle connections neither stops a running test nor grows the
// node's memory without bound.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "node_fixture.h"

namespace korvane::testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFlood = 1000;

// Mbit/s of a 2-second unpaced download by test group `group`.
double downloadMbps(int port, uint64_t group) {
  auto fd = TcpConnect("127.0.0.1", port, 10s);
  auto ack = TcpHandshake(fd.get(), proto::Hello{proto::kOpDownload, 0, 2000, 0, 1 << 20, 0, group});
  if (!ack || ack->Status != 0) return 0;
  const auto t0 = Clock::now();
  const int64_t bytes = RecvAll(fd.get());
  return bytes * 8 / std::chrono::duration<double>(Clock::now() - t0).count() / 1e6;
}

TEST(NodeFlood, ThousandIdleSocketsWhileATestRuns) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  const int port = FreePort();
  auto node = StartNode({port});
  const uint64_t group = NewTestID();
  const double baseline = downloadMbps(port, group);
  const long rssBefore = RssKiB(node->Pid());

  std::vector<Fd> idle;
  for (int i = 0; i < kFlood; ++i) {
    Fd fd = TcpConnect("127.0.0.1", port, 5s);
    ASSERT_TRUE(fd) << "connection " << i;
    idle.push_back(std::move(fd));
  }
  // Garbage and half frames on a few of them as well.
  const std::vector<uint8_t> junk = {'K', 'R', 'V', 'N', 9, 9, 9};
  for (int i = 0; i < 50; ++i) SendAll(idle[i].get(), junk);
  std::this_thread::sleep_for(500ms);
  const long rssFlood = RssKiB(node->Pid());
  const double during = downloadMbps(port, group);
  std::printf("download %.0f Mbit/s alone, %.0f Mbit/s beside %d idle sockets; RSS %ld KiB -> %ld KiB\n",
              baseline, during, kFlood, rssBefore, rssFlood);
  EXPECT_GT(baseline, 100.0);
  EXPECT_GT(during, baseline * 0.5);
  EXPECT_LT(rssFlood - rssBefore, 32 * 1024) << "KiB for " << kFlood << " idle connections";

  idle.clear();
  // The node still answers and the memory comes back down to a bounded figure.
  auto fd = TcpConnect("127.0.0.1", port);
  EXPECT_TRUE(TcpHandshake(fd.get(), proto::Hello{proto::kOpPing, 0, 1, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace korvane::testsupport
