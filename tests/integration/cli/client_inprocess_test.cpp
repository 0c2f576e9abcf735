// The port command in-process against a real node, with a node record that
// only a center could give (reserved ports), and the live line on a terminal.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cmd/korvane/commands.h"
#include "cmd/korvane/common.h"
#include "cmd/korvane/target.h"
#include "console/console.h"
#include "integration/cli/client_fixture.h"

namespace korvane::testsupport {
namespace {

struct PortCase {
  const char* name;
  std::vector<int> (*ports)(int a, int b);
  int control;  // 0, or -1 for "B"
  int code;
  std::vector<std::pair<std::string, std::string>> tests;  // reach and dir of each, in order
  std::string controlPorts;
};

TEST_F(ClientTest, ReservedPortsAreNeverTested) {
  const PortCase cases[] = {
      {"reserved listed port",
       [](int a, int b) {
         return std::vector<int>{a, b};
       },
       0,
       0,
       {{"ok", "down"}, {"reserved", "probe"}},
       ""},
      {"reserved control port is dropped",
       [](int a, int) { return std::vector<int>{a}; },
       -1,
       0,
       {{"ok", "down"}},
       ""},
  };
  for (const auto& pc : cases) {
    SCOPED_TRACE(pc.name);
    base::FlagSet fs("port");
    cli::common c;
    c.bind(fs);
    const std::vector<std::string> words = {"--dur", "1s", "--rate-mbps", "20", "--json"};
    ASSERT_TRUE(fs.Parse(words).has_value());
    cli::target t = cli::hostTarget("127.0.0.1");
    t.reserved = {b};
    console::setReportOnly(true);  // as `port` does for --json
    testing::internal::CaptureStdout();
    const int code = cli::runPort({}, c, t, pc.ports(a, b), pc.control < 0 ? b : pc.control, false);
    const std::string out = testing::internal::GetCapturedStdout();
    console::setReportOnly(false);
    EXPECT_EQ(code, pc.code) << out;
    const base::Json rep = ReportOf(out);
    ASSERT_EQ(rep["tests"].size(), pc.tests.size()) << out;
    for (size_t i = 0; i < pc.tests.size(); ++i) {
      EXPECT_EQ(rep["tests"][i]["reach"], pc.tests[i].first);
      EXPECT_EQ(rep["tests"][i]["dir"], pc.tests[i].second);
    }
    EXPECT_EQ(rep["method"]["control_ports"], pc.controlPorts);
    // Only the measured port is judged: one port alone is not enough to compare.
    EXPECT_EQ(rep["verdict"]["title"], "只测了一个端口，不下限速判定");
  }
}

// Runs korvane on a pseudo-terminal and returns everything it wrote.
std::string RunOnTerminal(const std::vector<std::string>& args) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv;
    static std::string bin = BinPath("korvane");
    argv.push_back(bin.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    unsetenv("NO_COLOR");
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child closed the terminal
    out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return out;
}

TEST_F(ClientTest, LiveLineOnATerminalOnly) {
  const std::string live = RunOnTerminal(Quick({"port", A()}));
  const size_t lastLive = live.rfind("测试中 ");
  ASSERT_NE(lastLive, std::string::npos) << live;
  EXPECT_NE(live.find(" Mbps · 已传 "), std::string::npos);
  // Blanked out (no erase sequence) before the row takes its place.
  const size_t row = live.find("TCP/" + A() + " ", lastLive);
  ASSERT_NE(row, std::string::npos) << live;
  const std::string between = live.substr(lastLive, row - lastLive);
  EXPECT_NE(between.find("      \r"), std::string::npos) << between;
  EXPECT_EQ(between.find("\x1b[K"), std::string::npos);

  const std::string json = RunOnTerminal(Quick({"port", A(), "--json"}));
  EXPECT_NE(json.find("\"schema\": \"korvane/v1\""), std::string::npos) << json;
  EXPECT_EQ(json.find("测试中"), std::string::npos);
}

}  // namespace
}  // namespace korvane::testsupport
