/*
 * Exercises the client's dealings with the center: finding a node in the list, turning it into a
 * target, printing the list and publishing a report. The node tests pass a fixed time, so online
 * and offline do not depend on the clock of the machine. The publish test makes a real HTTP
 * exchange with a FakeHttp that replies with prepared bytes and records the requests it got.
 */
#include "cmd/korvane/center_client.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "console/color.h"
#include "report/registry.h"
#include "support/fake_http.h"

namespace korvane::cli {
namespace {

// This is 2027-01-15T08:00:00Z, so a node last seen 90 s earlier has the heartbeat 07:58:30Z that
// a refusal below spells out.
const base::Time kNow = base::Time::FromUnix(1'800'000'000);

// The heartbeat is counted back from kNow, so a test states an age and never a date. An empty host
// makes a node without a public address.
report::Node node(const char* id, int ageSeconds, const char* host = "198.18.0.7") {
  report::Node n;
  n.ID = id;
  n.Host = host;
  n.LastSeen = base::Time::FromUnix(kNow.UnixSeconds() - ageSeconds).UTC();
  return n;
}

TEST(FindNode, LooksUpByFoldedIDAndRefusesWhatCannotBeUsed) {
  // The order matters: kr-01 is listed twice, and the later entry has the fresher heartbeat and
  // another host, so a lookup that preferred the newest would be noticed.
  const std::vector<report::Node> nodes = {node("kr-01", 5),     node("jp-02", 89), node("us-03", 90),
                                           node("sg-04", 1, ""), node("Straße", 0), node("kr-01", 0, "x")};
  struct Case {
    const char* id;
    const char* host;   // of the node found; empty when refused
    const char* error;  // the refusal
  } cases[] = {
      {"kr-01", "198.18.0.7", ""},
      {"KR-01", "198.18.0.7", ""},  // the first match in the center's order
      {"jp-02", "198.18.0.7", ""},  // 89 s: still online
      {"us-03", "", "节点 us-03 已失联（最后心跳 2027-01-15T07:58:30Z）"},  // exactly 90 s
      {"sg-04", "", "节点 sg-04 没有对外地址"},
      {"STRASSE", "", "中心里没有节点 \"STRASSE\""},
      {"STRA\u1E9EE", "198.18.0.7", ""},
      {"xx-99", "", "中心里没有节点 \"xx-99\""},
      {"a\tb", "", "中心里没有节点 \"a\\tb\""},
  };
  // Folding works character by character: U+1E9E, the capital ß, finds Straße, but STRASSE does
  // not, as ß is not expanded to two letters. An ID that is not found is quoted in the message
  // with its tab written as an escape.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto got = findNode(nodes, c.id, kNow);
    if (*c.error != '\0') {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Host, c.host);
  }
  // An empty list is an ordinary refusal.
  EXPECT_FALSE(findNode({}, "kr-01", kNow).has_value());
}

TEST(FindNode, TargetOfAFoundNode) {
  report::Node n = node("kr-01", 0);
  n.Name = "首尔";
  n.Region = "KR";
  n.Mode = "capture";
  n.Control = 8443;
  n.WebHost = "kr-01.example";
  struct Case {
    const char* name;
    bool webReady;
    const char* reserved;
    std::set<int> wantReserved;
    const char* wantWeb;
  } cases[] = {
      {"web front ready", true, "22,3389", {22, 3389}, "kr-01.example"},
      {"web host not ready yet", false, "", {}, ""},
      {"reserved ranges and separators", true, "22; 25-27 3389", {22, 25, 26, 27, 3389}, "kr-01.example"},
      {"a malformed reserved list reserves nothing", true, "22,abc", {}, "kr-01.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // WebReady decides whether the web host reaches the target at all: the name is set in every
    // case, yet with false the target's webHost must be empty.
    n.WebReady = c.webReady;
    // Commas, semicolons and blanks all separate, and a range includes both ends: 25-27 gives 25,
    // 26 and 27. One bad word drops the whole list, so "22,abc" does not keep 22 either.
    n.Reserved = c.reserved;
    const target t = nodeTarget(n);
    EXPECT_EQ(t.dialHost, "198.18.0.7");
    EXPECT_EQ(t.node, (report::NodeInfo{"kr-01", "首尔", "KR", "198.18.0.7", "capture"}));
    EXPECT_EQ(t.control, 8443);
    EXPECT_EQ(t.webHost, c.wantWeb);
    EXPECT_EQ(t.reserved, c.wantReserved);
  }
}

TEST(NodesCommand, Output) {
  console::SetColorEnabled(false);
  report::Node a = node("kr-01", 5);
  a.Name = "首尔";
  a.Mode = "range";
  a.Ports = "1000-2000,3000-4000,50";  // 22 bytes: whole
  report::Node b = node("jp-02", 90);
  b.Name = "东京";
  b.Mode = "capture";
  b.Ports = "1000-2000,3000-4000,500";  // 23 bytes: 21 and "…"
  const std::string table = nodesOutput({a, b}, false, kNow);
  // Columns are padded by characters, not by bytes or screen width: the two-character heading of
  // the mode column and the seven letters of capture are both filled up to 11. The node aged
  // exactly 90 s is shown as offline, the same limit that findNode applies.
  EXPECT_EQ(table,
            "ID         名称           模式         端口                     状态\n"
            "kr-01      首尔           range      1000-2000,3000-4000,50 在线\n"
            "jp-02      东京           capture    1000-2000,3000-4000,5… 离线\n");
  EXPECT_EQ(nodesOutput({}, false, kNow), "中心里还没有节点。启动 korvaned 时带上 --center 即可自动注册。\n");
  EXPECT_EQ(nodesOutput({}, true, kNow), "[]\n");
  const std::string json = nodesOutput({a, b}, true, kNow);
  // The first newline being the last byte proves that there is no other.
  ASSERT_EQ(json.find('\n'), json.size() - 1) << json;  // one line
  const auto parsed = report::DecodeNodes(json);
  ASSERT_TRUE(parsed.has_value());
  // The round trip also shows that JSON carries the full port list of the second node, which the
  // table shortens.
  EXPECT_EQ(*parsed, (std::vector<report::Node>{a, b}));
}

// The center's answer is read up to 64 KiB and decoded from that: a longer
// answer is not a transport error.
TEST(Publish, AnswerReadUpTo64KiB) {
  // 102400 blanks are more than 64 KiB by themselves. After a JSON document they are harmless, so
  // a cut among them leaves it decodable; inside a string the cut loses the closing quote, and the
  // error falls back to the status line.
  const std::string blanks(100 << 10, ' ');
  struct Case {
    const char* name;
    std::string answer;
    const char* link;   // empty: refused
    const char* error;  // the refusal
  } cases[] = {
      {"a short answer", testsupport::HttpAnswer("200 OK", R"({"url":"/r/3F7A2C"})"), "/r/3F7A2C", ""},
      // A private report's link holds its secret: printed as the center gave it.
      {"a link with its secret",
       testsupport::HttpAnswer("200 OK", R"({"url":"/r/3F7A2C?k=0123456789abcdef0123456789abcdef"})"),
       "/r/3F7A2C?k=0123456789abcdef0123456789abcdef", ""},
      {"an answer padded past 64 KiB", testsupport::HttpAnswer("200 OK", R"({"url":"/r/3F7A2C"})" + blanks),
       "/r/3F7A2C", ""},
      {"a refusal padded past 64 KiB",
       testsupport::HttpAnswer("400 Bad Request", R"({"error":"报告太大"})" + blanks), "", "报告太大"},
      {"the document itself cut at 64 KiB",
       testsupport::HttpAnswer("200 OK", R"({"url":"/r/3F7A2C","x":")" + blanks + "\"}"), "",
       "中心返回 200 OK"},
      {"a streamed answer of unknown length",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(R"({"url":"/r/ABCDEF"})") + blanks,
       "/r/ABCDEF", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeHttp center(c.answer);
    report::Report r;
    // The slash added to the center's address must not be doubled, neither in the request path nor
    // in the link that is returned.
    const auto got = publishReport({}, center.URL() + "/", r, std::nullopt);
    // Checked before the cases part: the report is marked public even when the center refuses it.
    EXPECT_TRUE(r.Public);
    // Exactly one request, also after a refusal, so nothing is retried.
    EXPECT_EQ(center.Requests(), std::vector<std::string>{"POST /api/reports"});
    if (*c.error != '\0') {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->link, center.URL() + c.link);
  }
}

}  // namespace
}  // namespace korvane::cli
