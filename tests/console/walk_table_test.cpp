// The two walks side by side, as the terminal shows them.
#include <gtest/gtest.h>

#include "console/color.h"
#include "console/walk_table.h"

namespace korvane::console {
namespace {

using records::Hop;
using records::TraceResult;

// The expected tables hold no colour sequences, so colour is off while a test runs; TearDown
// leaves it on, whatever it was before.
class WalkTable : public testing::Test {
 protected:
  void SetUp() override { SetColorEnabled(false); }
  void TearDown() override { SetColorEnabled(true); }
};

// The reference walk gets one hop further, to TTL 3. With a Path location the note stands on the
// row of LastTTL, 2; with Unknown that note is missing and the rest of the table stays the same.
TEST_F(WalkTable, MarksWhereTheBlockedWalkEnds) {
  // Times are shown to one decimal, so 0.21 and 0.33 come out as 0.2 and 0.3. The third hop has no
  // address and full loss, which prints as *.
  const TraceResult blocked{.Port = 8443,
                            .Proto = "tcp",
                            .Hops = {{.TTL = 1, .IP = "198.18.1.2", .RTTMs = 0.21},
                                     {.TTL = 2, .IP = "198.18.2.2", .RTTMs = 0.33},
                                     {.TTL = 3, .Loss = 100}}};
  const TraceResult ref{
      .Port = 443,
      .Proto = "tcp",
      .Hops = {{.TTL = 1, .IP = "198.18.1.2", .RTTMs = 0.2},
               {.TTL = 2, .IP = "198.18.2.2", .RTTMs = 0.3},
               {.TTL = 3, .IP = "198.18.3.2", .RTTMs = 0.4, .Dest = true, .Reply = "open"}}};
  struct Case {
    const char* name;
    verdict::Location where;
    std::string out;
  } cases[] = {
      {"dies behind hop 2",
       {.Kind = verdict::LocationKind::Path, .LastTTL = 2, .ContinueTTL = 3},
       "   跳  TCP/8443                    TCP/443（对照）\n"
       "    1  198.18.1.2        0.2 ms    198.18.1.2        0.2 ms\n"
       "    2  198.18.2.2        0.3 ms    198.18.2.2        0.3 ms  ← TCP/8443 在这一跳之后消失\n"
       "    3  *                           198.18.3.2        0.4 ms 握手完成  ← 目标\n"},
      {"cannot be located",
       {.Kind = verdict::LocationKind::Unknown},
       "   跳  TCP/8443                    TCP/443（对照）\n"
       "    1  198.18.1.2        0.2 ms    198.18.1.2        0.2 ms\n"
       "    2  198.18.2.2        0.3 ms    198.18.2.2        0.3 ms\n"
       "    3  *                           198.18.3.2        0.4 ms 握手完成  ← 目标\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walkTable(blocked, &ref, c.where), c.out);
  }
}

TEST_F(WalkTable, TheNodesRefusalAndAWalkAlone) {
  const TraceResult blocked{
      .Port = 53,
      .Proto = "udp",
      .Hops = {{.TTL = 1, .IP = "198.18.1.2", .RTTMs = 0.2},
               {.TTL = 2, .IP = "198.18.2.2", .RTTMs = 1.25, .Dest = true, .Reply = "refused"}}};
  // Without a reference there is one column only. For a Node location the note goes to the row of
  // EndTTL, 2, and not to LastTTL, 1. The 1.25 ms print as 1.2, a tie that goes to the even digit.
  EXPECT_EQ(walkTable(blocked, nullptr, {.Kind = verdict::LocationKind::Node, .LastTTL = 1, .EndTTL = 2}),
            "   跳  UDP/53\n"
            "    1  198.18.1.2        0.2 ms\n"
            "    2  198.18.2.2        1.2 ms 端口不可达  ← 节点拒绝\n");
}

// The duration picks the wording: zero gives the round that only changes the order, 4 s the
// interleaved one with the length of each stretch.
TEST_F(WalkTable, RoundHeaders) {
  EXPECT_EQ(roundHeader(2, "TCP/443 → TCP/8443", base::Duration::zero()),
            "  复测第 2 轮：换个顺序再测 TCP/443 → TCP/8443\n");
  EXPECT_EQ(roundHeader(3, "TCP/8443 ↔ TCP/443", std::chrono::seconds(4)),
            "  复测第 3 轮：交错测 TCP/8443 ↔ TCP/443，每段 4.0 秒\n");
}

}  // namespace
}  // namespace korvane::console
