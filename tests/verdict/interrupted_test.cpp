/*
 * Checks what happens to a finished verdict when the run behind it was stopped early.
 * judgeInterrupted edits the verdict in place, guided by a stop token, by whether anything was
 * measured, and by a title to use when nothing was. A run that was not stopped keeps its verdict,
 * a stopped one with measurements gains an evidence line, and a stopped one without them becomes
 * inconclusive.
 */
#include "verdict/interrupted.h"

#include <gtest/gtest.h>

namespace korvane::verdict {
namespace {

// Starts from high confidence, one evidence line and a control port, so the inconclusive rows can
// show that these are reset.
records::Verdict blocked() {
  records::Verdict v;
  v.Kind = records::kKindPortBlocked;
  v.Confidence = records::kConfidenceHigh;
  v.Title = "TCP/443 不通";
  v.Evidence = {"失败形态：refused"};
  v.ControlPorts = {80};
  return v;
}

TEST(Interrupt, VerdictOfAStoppedRun) {
  std::stop_source running, stopped;
  stopped.request_stop();
  const records::Verdict base = blocked();
  struct Case {
    const char* name;
    std::stop_token ctx;
    // Matters once the token is stopped: the first row passes false and still keeps its verdict.
    bool measuredAny;
    const char* title;
    std::string kind, wantTitle;
    std::vector<std::string> evidence;
  } cases[] = {
      {"not stopped: unchanged",
       running.get_token(),
       false,
       kNothingMeasured,
       "port_blocked",
       "TCP/443 不通",
       {"失败形态：refused"}},
      {"stopped after a test: drawn from it, said so",
       stopped.get_token(),
       true,
       kNothingMeasured,
       "port_blocked",
       "TCP/443 不通",
       {"失败形态：refused", "运行被中断：判定只依据中断前测完的各项，被打断的那一项已舍弃"}},
      {"stopped before any test",
       stopped.get_token(),
       false,
       kNothingMeasured,
       "inconclusive",
       "测试被中断，没有测完任何一项",
       {}},
      {"stopped before the baseline ended",
       stopped.get_token(),
       false,
       "测试被中断，基线没有测完",
       "inconclusive",
       "测试被中断，基线没有测完",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row works on a fresh copy, because the call changes its argument and a later row would
    // otherwise start from an edited verdict.
    records::Verdict v = base;
    judgeInterrupted(c.ctx, v, c.measuredAny, c.title);
    EXPECT_EQ(v.Kind, c.kind);
    EXPECT_EQ(v.Title, c.wantTitle);
    EXPECT_EQ(v.Evidence, c.evidence);
    if (c.kind == "inconclusive") {
      EXPECT_EQ(v.Confidence, "low");
      EXPECT_TRUE(v.ControlPorts.empty());
      EXPECT_FALSE(v.Shape.has_value());
      EXPECT_EQ(v.Detail,
                "运行被中断（Ctrl-C），被打断的那一项已舍弃；中断前测完的各项照常列出，但不足以下判定。");
    }
  }
}

}  // namespace
}  // namespace korvane::verdict
