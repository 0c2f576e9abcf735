/*
 * Checks how a hop-by-hop trace is turned into a verdict, from the small helpers up to the whole
 * decision. The helpers come first: the text for one hop, the search back for the last hop that
 * answered, and the search for the largest rise in round-trip time. DecideTrace is then run on
 * complete traces, whose expected titles and evidence show the same hop text and the same step, so
 * a change in a helper's wording or choice of hop shows up in both places.
 */
#include <gtest/gtest.h>

#include "verdict/trace_decide.h"

namespace korvane::verdict {
namespace {

records::Hop hop(int ttl, const char* ip, double rtt, int loss = 0, bool dest = false) {
  return {.TTL = ttl, .IP = ip, .RTTMs = rtt, .Loss = loss, .Dest = dest};
}
// No address or RTT is set: a silent hop still counts towards the hops walked, but it gives no
// evidence line and no RTT to measure a step from.
records::Hop silent(int ttl) { return {.TTL = ttl, .Loss = 100}; }

TEST(EngineTraceDecide, HopLineAndPrevIP) {
  // 12.25 is an exact binary tie and prints as 12.2, the even digit. The loss note appears for
  // non-zero loss, and the destination mark comes after it.
  EXPECT_EQ(hopLine(3, "198.18.3.1", 0, false, 12.25), "第 3 跳 198.18.3.1 12.2 ms");
  EXPECT_EQ(hopLine(2, "198.18.2.1", 33, false, 2), "第 2 跳 198.18.2.1 2.0 ms（丢 33%）");
  EXPECT_EQ(hopLine(8, "198.18.9.1", 66, true, 40), "第 8 跳 198.18.9.1 40.0 ms（丢 66%） ← 目标");
  const std::vector<records::Hop> hops = {hop(1, "198.18.1.1", 1), silent(2), hop(3, "198.18.3.1", 3),
                                          silent(4)};
  // The search goes backwards past silent hops: hops 4 and 2 did not answer, so the results are
  // hops 3 and 1. From 0 there is nothing earlier, which gives the "none" text, as does a path
  // with no answer at all.
  EXPECT_EQ(prevIP(hops, 4), "第 3 跳 198.18.3.1");
  EXPECT_EQ(prevIP(hops, 2), "第 1 跳 198.18.1.1");
  EXPECT_EQ(prevIP(hops, 0), "（无）");
  EXPECT_EQ(prevIP(std::vector<records::Hop>{silent(1)}, 1), "（无）");
}

TEST(EngineTraceDecide, BiggestStep) {
  struct Case {
    const char* name;
    std::vector<records::Hop> hops;
    std::optional<size_t> index;
    double step;
  };
  // The index is a position in the vector, not a TTL: the first row's 2 is the hop with TTL 3, and
  // its step is 30 - 2 = 28. Across a silent hop the last answering one is the reference, so 25 -
  // 5 = 20. In the zero-RTT row the rise from 0 to 4 is ignored though it is larger, leaving 6 - 4
  // = 2. Equal or falling times give no step.
  const Case cases[] = {
      {"the jump", {hop(1, "a", 1), hop(2, "b", 2), hop(3, "c", 30), hop(4, "d", 31)}, 2, 28},
      {"ties keep the earlier hop", {hop(1, "a", 1), hop(2, "b", 11), hop(3, "c", 21)}, 1, 10},
      {"silent hops are stepped over", {hop(1, "a", 5), silent(2), hop(3, "c", 25)}, 2, 20},
      {"a zero RTT is no reference", {hop(1, "a", 0), hop(2, "b", 4), hop(3, "c", 6)}, 2, 2},
      {"flat path", {hop(1, "a", 5), hop(2, "b", 5)}, std::nullopt, 0},
      {"only falling", {hop(1, "a", 9), hop(2, "b", 5)}, std::nullopt, 0},
      {"one hop", {hop(1, "a", 9)}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = biggestStep(c.hops);
    ASSERT_EQ(got.has_value(), c.index.has_value());
    // Rows without a step end here, so their 0 in the step column is never compared and the empty
    // index is never dereferenced.
    if (!got) continue;
    EXPECT_EQ(got->Index, *c.index);
    EXPECT_DOUBLE_EQ(got->StepMs, c.step);
  }
}

TEST(EngineTraceDecide, Decide) {
  const std::string okDetail =
      "逐跳是按 TTL 递增探测出来的：每一跳的数字是到那台设备的往返时间，相邻两跳之差就是那一段链路的代价。"
      "中间某跳丢包而后面的跳正常，说明那台设备只是不爱回 ICMP，不是故障。";
  // This text and the next differ by DestAnswers. Both are for traces cut short of the
  // destination, where missing hops alone do not prove the path is down.
  const std::string answersDetail =
      "目标本身对 ICMP 有应答，所以路径是通的 —— 中间和末段只是不回 TTL 超时包，机房里这是常态。"
      "能看的是前面几跳的延迟增量。";
  const std::string silentDetail =
      "目标本身对 ICMP 不应答，所以末段看不到。ICMP 被屏蔽和链路不通在这张表里长得一模一样 —— "
      "通不通要看端口测试的结果。前面几跳测到的延迟仍然有效。";
  // Shared by two rows: having no trace at all and having one marked Unsupported must read the
  // same to the user.
  const records::Verdict unsupported{.Kind = "inconclusive",
                                     .Title = "本机无法做逐跳归因",
                                     .Detail =
                                         "发送 TTL 递增的探测包需要系统的 ICMP 接口；这台机器上拿不到（Linux "
                                         "下通常需要 root 或 CAP_NET_RAW）。",
                                     .Confidence = "low"};
  // The largest rise is at hop 3, 30 - 2 = 28 ms, and the total of 32.0 ms in the title is the
  // destination's own RTT.
  const std::vector<records::Hop> climbing = {hop(1, "198.18.1.1", 1), hop(2, "198.18.2.1", 2),
                                              hop(3, "198.18.3.1", 30), hop(4, "198.18.4.1", 31),
                                              hop(5, "198.18.5.2", 32, 0, true)};
  const std::vector<std::string> climbingLines = {"第 1 跳 198.18.1.1 1.0 ms", "第 2 跳 198.18.2.1 2.0 ms",
                                                  "第 3 跳 198.18.3.1 30.0 ms", "第 4 跳 198.18.4.1 31.0 ms",
                                                  "第 5 跳 198.18.5.2 32.0 ms ← 目标"};
  // Rises are 1 ms at hop 2 and 12 - 2 = 10 ms at hop 3, so hop 3 is both the last to answer and
  // the costliest. The loss of 33 on hop 2 shows in its evidence line without affecting the step.
  std::vector<records::Hop> cut = {hop(1, "198.18.1.1", 1), hop(2, "198.18.2.1", 2, 33),
                                   hop(3, "198.18.3.1", 12)};
  // Five silent hops bring the title's count to 8, while the evidence stays at the three that
  // answered.
  for (int ttl = 4; ttl <= 8; ++ttl) cut.push_back(silent(ttl));
  const std::vector<std::string> cutLines = {
      "第 1 跳 198.18.1.1 1.0 ms", "第 2 跳 198.18.2.1 2.0 ms（丢 33%）", "第 3 跳 198.18.3.1 12.0 ms"};
  const std::string cutTitle =
      "走了 8 跳没到目标，最后有应答的是第 3 跳 198.18.3.1；能看到的部分里，延迟主要加在第 3 "
      "跳（198.18.3.1），"
      "这一段约 +10.0 ms";
  struct Case {
    const char* name;
    std::optional<records::TraceResult> in;
    records::Verdict want;
  };
  // With no hops, Err becomes the detail; once a hop exists, the last row shows Err left out of
  // the verdict. Of the cut traces, the one whose destination answers gets medium confidence and
  // the silent ones low. A finished trace without a step has an empty detail.
  const Case cases[] = {
      {"no trace", std::nullopt, unsupported},
      {"no raw socket", records::TraceResult{.Host = "n", .Unsupported = true}, unsupported},
      {"no hops",
       records::TraceResult{.Host = "n", .Err = "measure: 没有解析到 IPv4 地址"},
       {.Kind = "inconclusive",
        .Title = "没有测到任何一跳",
        .Detail = "measure: 没有解析到 IPv4 地址",
        .Confidence = "low"}},
      {"destination reached, one costly hop",
       records::TraceResult{.Host = "n", .Hops = climbing},
       {.Kind = "ok",
        .Title = "延迟主要加在第 3 跳（198.18.3.1）：这一段增加约 28.0 ms，总计 32.0 ms",
        .Detail = okDetail,
        .Confidence = "medium",
        .Evidence = climbingLines}},
      {"destination reached, flat",
       records::TraceResult{.Host = "n",
                            .Hops = {hop(1, "198.18.1.1", 3), silent(2), hop(3, "198.18.3.2", 3, 0, true)}},
       {.Kind = "inconclusive",
        .Title = "走了 3 跳，未发现明显的延迟增量",
        .Confidence = "low",
        .Evidence = {"第 1 跳 198.18.1.1 3.0 ms", "第 3 跳 198.18.3.2 3.0 ms ← 目标"}}},
      {"cut short, destination answers ping",
       records::TraceResult{.Host = "n", .Hops = cut, .Truncated = true, .DestAnswers = true},
       {.Kind = "inconclusive",
        .Title = cutTitle,
        .Detail = answersDetail,
        .Confidence = "medium",
        .Evidence = cutLines}},
      {"cut short, destination silent",
       records::TraceResult{.Host = "n", .Hops = cut, .Truncated = true},
       {.Kind = "inconclusive",
        .Title = cutTitle,
        .Detail = silentDetail,
        .Confidence = "low",
        .Evidence = cutLines}},
      {"cut short without a step",
       records::TraceResult{.Host = "n", .Hops = {hop(1, "198.18.1.1", 4), silent(2)}, .Truncated = true},
       {.Kind = "inconclusive",
        .Title = "走了 2 跳没到目标，最后有应答的是第 1 跳 198.18.1.1",
        .Detail = silentDetail,
        .Confidence = "low",
        .Evidence = {"第 1 跳 198.18.1.1 4.0 ms"}}},
      {"nothing answered",
       records::TraceResult{.Host = "n", .Hops = {silent(1), silent(2)}, .Truncated = true},
       {.Kind = "inconclusive",
        .Title = "走了 2 跳没到目标，最后有应答的是（无）",
        .Detail = silentDetail,
        .Confidence = "low"}},
      {"a probe error after some hops",
       records::TraceResult{
           .Host = "n", .Hops = {hop(1, "198.18.1.1", 4)}, .Err = "measure: 设不了 IP_TTL：x"},
       {.Kind = "inconclusive",
        .Title = "走了 1 跳，未发现明显的延迟增量",
        .Confidence = "low",
        .Evidence = {"第 1 跳 198.18.1.1 4.0 ms"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole verdict is compared, so rows that name no Detail or Evidence also require those to
    // be empty.
    EXPECT_EQ(DecideTrace(c.in), c.want);
  }
}

}  // namespace
}  // namespace korvane::verdict
