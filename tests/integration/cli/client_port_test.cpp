// korvane port against a real node on loopback.

#include <gtest/gtest.h>

#include <thread>

#include "integration/cli/client_fixture.h"

namespace korvane::testsupport {
namespace {

TEST_F(ClientTest, PortTwoPortsPrintsBothRowsAndAnOKVerdict) {
  const ClientRun r = RunClient(Quick({"port", Pair()}));
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("TCP/" + A() + " "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TCP/" + B() + " "), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.out, " 下行 "), 2u) << r.out;
  EXPECT_NE(r.out.find("判定  2 个端口均未见端口级差异"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("预计流量 3 项 × 10.0 MB ≈ 30 MB"), std::string::npos) << r.out;
  // Standard output is a file here: no colour, no live line.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find("测试中"), std::string::npos);
}

TEST_F(ClientTest, PortVariants) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::vector<std::string> want;  // lines the output must hold
  } cases[] = {
      {"upload of the first port", {"--up"}, {" 上行 ", "判定  2 个端口均未见端口级差异"}},
      // Last: a UDP claim is not released early, so a later run would queue for it.
      {"udp", {"--udp"}, {"UDP/" + A() + " ", "UDP/" + B() + " ", "判定  2 个端口均未见端口级差异"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"port", Pair()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ClientRun r = RunClient(Quick(args));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    for (const auto& line : c.want) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

TEST_F(ClientTest, PortJSONIsAReportWith100msSamples) {
  const ClientRun r = RunClient(Quick({"port", Pair(), "--json", "--control", B()}));
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const base::Json rep = ReportOf(r.out);
  ASSERT_TRUE(rep.is_object()) << r.out;
  EXPECT_EQ(rep["schema"], "korvane/v1");
  // The person at the terminal still sees the run.
  EXPECT_NE(r.err.find("TCP/" + A() + " "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("判定  "), std::string::npos) << r.err;
  EXPECT_EQ(rep["source"], "cli");
  EXPECT_EQ(rep["title"], "TCP/" + Pair() + " 深测");
  EXPECT_EQ(rep["public"], false);
  EXPECT_EQ(rep["node"]["id"], "127.0.0.1");
  EXPECT_EQ(rep["method"]["control_ports"], B());
  EXPECT_EQ(rep["method"]["bucket_ms"], 100);
  EXPECT_EQ(rep["method"]["duration_ms"], 2000);
  EXPECT_TRUE(rep["ping"].is_object());
  // The control port runs first and only once; then the listed port.
  ASSERT_EQ(rep["tests"].size(), 2u);
  EXPECT_EQ(rep["tests"][0]["port"], b);
  EXPECT_EQ(rep["tests"][1]["port"], a);
  for (const auto& test : rep["tests"]) {
    EXPECT_EQ(test["reach"], "ok");
    EXPECT_EQ(test["observed_port"], test["port"]);
    EXPECT_EQ(test["node_id"], kNodeID);
    const auto& samples = test["samples"];
    ASSERT_GE(samples.size(), 19u);
    EXPECT_LE(samples.size(), 21u);
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i]["t_ms"], 100 * i);
    EXPECT_GT(test["mbps"].get<double>(), 10);
  }
  EXPECT_EQ(rep["verdict"]["kind"], "ok");
  EXPECT_EQ(rep["verdict"]["control_ports"], base::Json::array({b}));
}

TEST_F(ClientTest, PortExitCodes) {
  std::vector<std::string> nine;
  for (int p = 1001; p <= 1009; ++p) nine.push_back(std::to_string(p));
  std::string nineList;
  for (const auto& p : nine) nineList += (nineList.empty() ? "" : ";") + p;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string errText;  // on standard error
    std::string outText;  // on standard output
  } cases[] = {
      // Refused before the node is even looked up (the ID would need the center).
      {"nine ports",
       {"port", nineList, "--to", "no-such-node"},
       5,
       "一次最多测 8 个端口（当前 9 个）—— 每个端口都是一次完整传输，节点按流量计费",
       ""},
      {"no port list",
       {"port", "--to", "127.0.0.1"},
       5,
       "用法: korvane port <端口[;端口...]> --to <节点>",
       ""},
      {"bad port list", {"port", "80-70", "--to", "127.0.0.1"}, 5, "端口段不合法: 80-70", ""},
      {"no --to", {"port", A()}, 3, "必须指定 --to（节点 ID 或 host）", ""},
      {"bad option", {"port", A(), "--bogus"}, 2, "bogus", ""},
      {"closed port", Quick({"port", A() + ";" + Closed()}), 2, "",
       "判定  2 个端口中，1 有问题：TCP/" + Closed() + " 不通"},
      {"below --min-mbps", Quick({"port", Pair(), "--min-mbps", "100000"}), 1, "",
       "判定  2 个端口均未见端口级差异"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientRun r = RunClient(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.err.find(c.errText), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.outText), std::string::npos) << r.out;
  }
}

TEST_F(ClientTest, SecondClientQueuesThenCompletes) {
  std::vector<std::string> argv = {BinPath("korvane")};
  for (const auto& w : Quick({"port", A(), "--dur", "4s"})) argv.push_back(w);
  Process first(argv);
  // The node logs nothing per test; the first client's ping and its first
  // stream are under way well within a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const ClientRun second = RunClient(Quick({"port", B()}));
  const auto firstCode = first.Wait(std::chrono::seconds(60));
  EXPECT_EQ(firstCode, 0) << first.Stdout();
  EXPECT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("\r  节点正在服务另一组测试，排队中… "), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("TCP/" + B() + " "), std::string::npos) << second.out;
}

}  // namespace
}  // namespace korvane::testsupport
