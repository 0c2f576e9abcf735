// korvaned's command line, start-up checks, listeners and stopping.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "node_fixture.h"

namespace korvane::testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What one finished process left behind: its exit code and everything it wrote to each stream,
// copied out before the process object goes away.
struct Run {
  int code;
  std::string out, err;
};

// Puts the binary's path in front of the arguments as argv[0], then waits up to 10 s for the
// process to end. A run without an exit code by then is reported as -1, a value no case in the
// table expects, so a node that starts up instead of refusing its options fails the check.
Run korvaned(std::vector<std::string> args) {
  args.insert(args.begin(), BinPath("korvaned"));
  Process p(args);
  auto code = p.Wait(10s);
  return {code.value_or(-1), p.Stdout(), p.Stderr()};
}

// Each row is a separate run of the binary. In this table, 2 goes with options that fail to parse,
// 1 with values that parse but are turned down by a start-up check, and 0 with runs that print and
// leave.
TEST(NodeCommandLine, ExitCodesAndMessages) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* text;  // expected in standard output (code 0) or standard error
  } cases[] = {
      {{"--version"}, 0, "korvaned v0."},
      {{"-print-rules", "--reserved", "22", "--capture-port", "7777"}, 0, "redirect to :7777"},
      {{"--print-rules", "--reserved", ""}, 0, "nft add rule ip korvane prerouting tcp dport 9999 return"},
      {{"-h"}, 0, ""},
      {{"--no-such-option"}, 2, "-capture-port"},
      {{"--max-dur", "soon"}, 2, ""},
      {{}, 1, "--id 必填（例如 --id kr-01）"},
      {{"--id", "x", "--reserved", ""},
       1,
       "--reserved 不能为空：至少要排除管理端口，否则一开捕获就把自己关在门外"},
      {{"--id", "x", "--reserved", "0"}, 1, "--reserved: bad port \"0\""},
      {{"--id", "x", "--ports", "80,9-1"}, 1, "--ports: port range \"9-1\" out of bounds"},
      {{"--id", "x", "--web-host", "w.example", "--web-port", "22"},
       1,
       "--web-port 22 在保留端口里，浏览器连不上"},
      {{"--id", "x", "--web-host", "w.example", "--web-port", "444"},
       1,
       "--web-port 444 不在 --ports 里：range 模式只监听列出的端口"},
      {{"--id", "x", "--ports", "22", "--reserved", "22"},
       1,
       "运行失败: node: every requested port is reserved"},
      // A port value does not wrap around (70000 would listen on 4464).
      {{"--id", "x", "--capture-port", "70000"}, 2, "invalid value \"70000\" for flag -capture-port"},
      {{"--print-rules", "--capture-port", "65536"}, 2, "invalid value \"65536\" for flag -capture-port"},
      {{"--id", "x", "--capture-port", "-1"}, 2, "invalid value \"-1\" for flag -capture-port"},
      {{"--id", "x", "--web-port", "70000"}, 2, "invalid value \"70000\" for flag -web-port"},
      {{"--id", "x", "--iperf3-idle", "soon"}, 2, "invalid value \"soon\" for flag -iperf3-idle"},
  };
  for (const auto& c : cases) {
    // The joined arguments name the row in a failure message, since all rows share the same two
    // checks.
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const auto r = korvaned(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
}

// The prefix is 10 characters of date, a space, 8 of time and a space: 20 in all, so the message
// starts at index 20. Comparing the rest up to the newline also proves that nothing follows it on
// standard error.
TEST(NodeCommandLine, FatalLinesCarryDateAndTime) {
  const auto r = korvaned({});
  // Must stop the test here: the indexing below needs these characters, and substr(20) throws on a
  // shorter string.
  ASSERT_GE(r.err.size(), 20u);
  // "YYYY/MM/DD HH:MM:SS message"
  EXPECT_EQ(r.err[4], '/');
  EXPECT_EQ(r.err[7], '/');
  EXPECT_EQ(r.err[10], ' ');
  EXPECT_EQ(r.err[13], ':');
  EXPECT_EQ(r.err.substr(20), "--id 必填（例如 --id kr-01）\n");
}

// Both ports are requested and the second is also reserved, so one listener of each kind must
// remain, on the first port.
TEST(NodeLifecycle, ReservedPortIsNeverServedAndSigtermStopsCleanly) {
  const auto ports = FreePorts(2);
  auto node = StartNode(ports, {"--reserved", std::to_string(ports[1])});
  const std::string want = "range mode: 1 tcp / 1 udp listeners on " + std::to_string(ports[0]);
  EXPECT_NE(node->Stderr().find(want), std::string::npos) << node->Stderr();
  EXPECT_NE(node->Stderr().find("korvaned v0."), std::string::npos);
  EXPECT_FALSE(TcpConnect("127.0.0.1", ports[1])) << "nothing listens on a reserved port";
  // Connecting a UDP socket sends nothing and succeeds even with no listener, so only the missing
  // answer to a Hello shows that the port is unserved.
  auto u = UdpConnect("127.0.0.1", ports[1], 300ms);
  EXPECT_FALSE(UdpHandshake(u.get(), proto::Hello{proto::kOpPing, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(node->Stop(), 0);
  EXPECT_NE(node->Stderr().find("已停止"), std::string::npos);
}

TEST(NodeLifecycle, PortTakenForTCPIsSkippedButServedOverUDP) {
  const auto ports = FreePorts(2);
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(ports[0]));
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  // On Linux a listening socket keeps others off the port even if they set SO_REUSEADDR. It has to
  // be in place before the node starts.
  ASSERT_EQ(listen(taken, 1), 0);
  auto node = StartNode(ports);
  EXPECT_NE(node->Stderr().find("tcp " + std::to_string(ports[0]) + ": "), std::string::npos);
  EXPECT_NE(node->Stderr().find("(skipped)"), std::string::npos);
  // TCP and UDP have separate port spaces: of two ports, one is lost for TCP and none for UDP.
  EXPECT_NE(node->Stderr().find("range mode: 1 tcp / 2 udp listeners"), std::string::npos) << node->Stderr();
  auto u = UdpConnect("127.0.0.1", ports[0]);
  auto ack = UdpHandshake(u.get(), proto::Hello{proto::kOpPing, 0, 1, 0, 0, 0, 1});
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->ObservedPort, ports[0]);
  close(taken);
}

TEST(NodeLifecycle, SilentConnectionIsClosedAfterTheSniffDeadline) {
  const int port = FreePort();
  // The 15 s sniff deadline, shortened for the test (its default is pinned in node_test).
  auto node = StartNode({port}, {}, "range mode:", {{"KORVANE_TEST_SNIFF_MS", "1500"}});
  auto fd = TcpConnect("127.0.0.1", port, 25s);
  ASSERT_TRUE(fd);
  // The client sends nothing, so RecvAll returns 0 bytes once the node hangs up. The clock starts
  // after the connect, and the tolerance accepts 0.5 s to 2.5 s.
  const auto t0 = Clock::now();
  EXPECT_EQ(RecvAll(fd.get()), 0);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_NEAR(secs, 1.5, 1.0);
  // The client's own local port is part of the expected line, which ties it to this connection.
  const std::string line = "sniff :" + std::to_string(port) +
                           " from 127.0.0.1:" + std::to_string(LocalPort(fd.get())) +
                           ": read 0 bytes: i/o timeout";
  EXPECT_TRUE(node->WaitForLog(line, 2s)) << node->Stderr();
}

TEST(NodeCapture, WithoutConntrackUDPTestsGetPortZeroAndTheLogSaysWhyOnce) {
  const auto ports = FreePorts(2);
  const int capture = ports[0];
  std::vector<std::string> argv = {BinPath("korvaned"),
                                   "--id",
                                   kNodeID,
                                   "--bind",
                                   "127.0.0.1",
                                   "--mode",
                                   "capture",
                                   "--capture-port",
                                   std::to_string(capture),
                                   "--iperf3",
                                   ""};
  // As root, the process is started without CAP_NET_ADMIN, as an unprivileged node runs.
  if (geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--bounding-set=-net_admin"});
  Process node(argv);
  // The text stops where the specific cause begins, so it matches whatever error the system gives.
  const std::string why = "capture: the original port of UDP tests cannot be read (node: conntrack: ";
  ASSERT_TRUE(node.WaitForLog(why)) << node.Stderr();
  for (int i = 0; i < 3; ++i) {
    auto u = UdpConnect("127.0.0.1", capture);
    const auto ack = UdpHandshake(u.get(), proto::Hello{proto::kOpPing, 0, 1, 0, 0, 0, NewTestID()});
    ASSERT_TRUE(ack) << node.Stderr();
    EXPECT_EQ(ack->ObservedPort, 0);
  }
  // Three answered tests with different IDs must still leave a single line, counting the one
  // waited for before the loop.
  EXPECT_EQ(CountLog(node, why), 1) << node.Stderr();
}

}  // namespace
}  // namespace korvane::testsupport
