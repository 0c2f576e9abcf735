// A running server in this process: the lease's state as the heartbeat reads
// it, and Close from another thread.
#include <gtest/gtest.h>

#include <thread>

#include "node/server.h"
#include "support/native_client.h"
#include "support/process.h"
#include "support/sockets.h"

namespace korvane::node {
namespace {

using namespace testsupport;

TEST(ServerQueue, ReportsBusyAndWaitingThenClosesTwice) {
  const int port = FreePort();
  Config c;
  c.NodeID = "unit";
  c.Bind = "127.0.0.1";
  c.Ports = PortSet{{static_cast<uint16_t>(port)}};
  c.Logger = [](const std::string&) {};
  auto s = Server::New(c);
  ASSERT_TRUE(s.has_value());
  Server& srv = **s;
  // Written by the runner thread and read only after the join, which orders the two accesses.
  std::expected<void, base::Error> run;
  std::thread runner([&] { run = srv.Run(); });
  ASSERT_TRUE(WaitForPort(port));
  EXPECT_FALSE(srv.QueueState().Busy);

  auto a = TcpConnect("127.0.0.1", port);
  // Status 0 means the lease was granted; `a` stays in scope so that the 5000 ms download keeps
  // the server busy for the checks below.
  ASSERT_EQ(TcpHandshake(a.get(), proto::Hello{proto::kOpDownload, 0, 5000, 800, 1024, 0, 1})->Status, 0);
  // Three refused handshakes from two groups: the repeated 3 must not be counted twice, so Waiting
  // is 2. Each `b` goes out of scope before the next attempt, so waiting does not depend on the
  // test holding it.
  for (uint64_t group : {2, 3, 3}) {
    auto b = TcpConnect("127.0.0.1", port);
    EXPECT_EQ(TcpHandshake(b.get(), proto::Hello{proto::kOpUpload, 0, 1000, 0, 0, 0, group})->Status, 2);
  }
  const auto q = srv.QueueState();
  EXPECT_TRUE(q.Busy);
  EXPECT_EQ(q.Waiting, 2);

  srv.Close();
  srv.Close();
  runner.join();
  EXPECT_TRUE(run.has_value());
}

}  // namespace
}  // namespace korvane::node
