// The verdict on a trace and its text pieces.
#include "verdict/trace_decide.h"

#include <algorithm>

#include "base/format.h"

namespace korvane::verdict {

// Each usable hop is measured against the usable hop before it, so RTTs of 1.0, none, 5.0, 3.0 and
// 12.0 ms give steps of 4.0, -2.0 and 9.0, and the result is Index 4 with StepMs 9.0. Index is the
// position in `hops`, not the TTL, and fewer than two usable hops give none.
std::optional<HopStep> biggestStep(std::span<const records::Hop> hops) {
  std::optional<HopStep> best;
  const records::Hop* prev = nullptr;
  for (size_t i = 0; i < hops.size(); ++i) {
    const records::Hop& h = hops[i];
    if (h.IP.empty() || h.RTTMs <= 0) continue;
    if (prev != nullptr) {
      const double step = h.RTTMs - prev->RTTMs;
      if (step > 0 && (!best || step > best->StepMs)) best = HopStep{i, step};
    }
    // Moves on after a fall as well: the next step counts from the last usable hop, not from the
    // lowest RTT so far.
    prev = &h;
  }
  return best;
}

std::string hopLine(int ttl, const std::string& ip, int loss, bool dest, double rtt) {
  std::string line = base::Sprintf("第 %d 跳 %s %.1f ms", ttl, ip.c_str(), rtt);
  if (loss >= 1) line += base::Sprintf("（丢 %d%%）", loss);
  if (dest) line += " ← 目标";
  return line;
}

std::string prevIP(std::span<const records::Hop> hops, size_t n) {
  // Counting down from the clamped n and reading i - 1 keeps the unsigned index from wrapping
  // below zero; n = 0 goes straight to the fallback.
  for (size_t i = std::min(n, hops.size()); i > 0; --i) {
    const records::Hop& h = hops[i - 1];
    if (!h.IP.empty()) return base::Sprintf("第 %d 跳 %s", h.TTL, h.IP.c_str());
  }
  return "（无）";
}

namespace {

// `step` has to come from the same t.Hops, since its Index is looked up there. v arrives with
// kind, confidence and evidence set; the kind stays as it is, and an answering target only raises
// the confidence.
records::Verdict truncatedVerdict(const records::TraceResult& t, const std::optional<HopStep>& step,
                                  records::Verdict v) {
  v.Title = base::Sprintf("走了 %zu 跳没到目标，最后有应答的是%s", t.Hops.size(),
                          prevIP(t.Hops, t.Hops.size()).c_str());
  if (step) {
    const records::Hop& h = t.Hops[step->Index];
    v.Title = base::Sprintf("%s；能看到的部分里，延迟主要加在第 %d 跳（%s），这一段约 +%.1f ms",
                            v.Title.c_str(), h.TTL, h.IP.c_str(), step->StepMs);
  }
  if (t.DestAnswers) {
    v.Confidence = records::kConfidenceMedium;
    v.Detail =
        "目标本身对 ICMP 有应答，所以路径是通的 —— 中间和末段只是不回 TTL "
        "超时包，机房里这是常态。能看的是前面几跳的延迟增量。";
  } else {
    v.Detail =
        "目标本身对 ICMP 不应答，所以末段看不到。ICMP 被屏蔽和链路不通在这张表里长得一模一样 —— "
        "通不通要看端口测试的结果。前面几跳测到的延迟仍然有效。";
  }
  return v;
}

}  // namespace

records::Verdict DecideTrace(const std::optional<records::TraceResult>& t) {
  records::Verdict v{.Kind = std::string(records::kKindInconclusive),
                     .Confidence = std::string(records::kConfidenceLow)};
  if (!t || t->Unsupported) {
    v.Title = "本机无法做逐跳归因";
    v.Detail =
        "发送 TTL 递增的探测包需要系统的 ICMP 接口；这台机器上拿不到（Linux 下通常需要 root 或 "
        "CAP_NET_RAW）。";
    return v;
  }
  if (t->Hops.empty()) {
    v.Title = "没有测到任何一跳";
    v.Detail = t->Err;
    return v;
  }
  for (const records::Hop& h : t->Hops) {
    if (!h.IP.empty()) v.Evidence.push_back(hopLine(h.TTL, h.IP, h.Loss, h.Dest, h.RTTMs));
  }
  const std::optional<HopStep> step = biggestStep(t->Hops);
  // Comes before the test for a missing step, so a truncated trace without one still gets the
  // truncated wording. The evidence has to be in v by now, because v is moved into the result.
  if (t->Truncated) return truncatedVerdict(*t, step, std::move(v));
  // Also taken when only one hop was usable; the verdict then keeps the inconclusive kind and low
  // confidence set at the start.
  if (!step) {
    v.Title = base::Sprintf("走了 %zu 跳，未发现明显的延迟增量", t->Hops.size());
    return v;
  }
  const records::Hop& h = t->Hops[step->Index];
  v.Kind = records::kKindOK;
  v.Confidence = records::kConfidenceMedium;
  v.Title = base::Sprintf("延迟主要加在第 %d 跳（%s）：这一段增加约 %.1f ms，总计 %.1f ms", h.TTL,
                          h.IP.c_str(), step->StepMs, t->Hops.back().RTTMs);
  v.Detail =
      "逐跳是按 TTL 递增探测出来的：每一跳的数字是到那台设备的往返时间，相邻两跳之差就是那一段链路的代价。"
      "中间某跳丢包而后面的跳正常，说明那台设备只是不爱回 ICMP，不是故障。";
  return v;
}

}  // namespace korvane::verdict
